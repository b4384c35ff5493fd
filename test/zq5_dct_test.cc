// The 16-bit 1-D forward DCTs against the double-precision DCT.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/fwd_txfm_1d.h"
#include "test/test_random.h"
#include "test/transform_reference.h"

namespace {

using libvek_test::reference_dct_1d;

using ReferenceDctFn = void (*)(const double* input, double* output, int size);

struct FwdDctParam {
  FwdTxfm1dFn kernel;
  ReferenceDctFn reference;
  int size;
  int max_error;
};

void PrintTo(const FwdDctParam& param, std::ostream* out) { *out << param.size << " points"; }

class TransTestBase {
 public:
  virtual ~TransTestBase() = default;

 protected:
  void RunFwdAccuracyCheck() {
    libvek_test::TestRandom random;
    std::vector<tran_low_t> input(points_), output(points_);
    std::vector<double> ref_input(points_), ref_output(points_);
    for (int block = 0; block < 5000; ++block) {
      for (int n = 0; n < points_; ++n) {
        const int source = random.Draw8();
        ref_input[n] = input[n] = static_cast<tran_low_t>(source - random.Draw8());
      }
      dct_kernel_(input.data(), output.data());
      dct_ref_(ref_input.data(), ref_output.data(), points_);
      for (int n = 0; n < points_; ++n) {
        ASSERT_NEAR(output[n], std::round(ref_output[n]), max_error_)
            << "frequency " << n << " of block " << block;
      }
    }
  }

  double max_error_ = 0;
  int points_ = 0;
  FwdTxfm1dFn dct_kernel_ = nullptr;
  ReferenceDctFn dct_ref_ = nullptr;
};

class ZQ5FwdTxfm : public TransTestBase, public testing::TestWithParam<FwdDctParam> {
 protected:
  void SetUp() override {
    dct_kernel_ = GetParam().kernel;
    dct_ref_ = GetParam().reference;
    points_ = GetParam().size;
    max_error_ = GetParam().max_error;
  }
};

TEST_P(ZQ5FwdTxfm, RunFwdAccuracyCheck) { RunFwdAccuracyCheck(); }

INSTANTIATE_TEST_SUITE_P(C, ZQ5FwdTxfm,
                         testing::Values(FwdDctParam{fdct4, reference_dct_1d, 4, 1},
                                         FwdDctParam{fdct8, reference_dct_1d, 8, 1},
                                         FwdDctParam{fdct16, reference_dct_1d, 16, 2},
                                         FwdDctParam{fdct32, reference_dct_1d, 32, 3}));

}  // namespace
