// The SIMD intra predictors against the portable ones, on random edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "test/block_compare.h"
#include "test/test_random.h"
#include "test/uninstrumented.h"
#include "vek_dsp/intra_pred.h"

using namespace vek;

namespace {

// Runs a portable predictor and a SIMD form on the same random edges and compares their whole
// destination buffers. predictors_of pairs the two from one row of kIntraPredictors, and SetUp
// derives the stride and the sample mask from that pair. The buffers are not cleared between
// iterations, so they match only while both predictors have written the same bytes in every round
// so far.
constexpr int kIterations = 100000;
constexpr int kMaxBlockSize = 32;

struct IntraPredFunc {
  IntraPredFn pred_fn = nullptr;
  IntraPredFn ref_fn = nullptr;
  int block_size = 0;
  int bit_depth = 0;
  bool repeats_last_above = false;  // `pred_fn` takes above[N - 1] for all that lies beyond it.
};

void PrintTo(const IntraPredFunc& param, std::ostream* out) {
  *out << param.block_size << "x" << param.block_size;
}

class ZQ5IntraPredTest : public testing::TestWithParam<IntraPredFunc> {
 protected:
  void SetUp() override {
    params_ = GetParam();
    // Two block widths lie unused to the right of each row, where a stray write shows. At size 32
    // the stride is 96 and 32 rows fill Picture exactly; at size 8 it is 24 and 128 rows are
    // compared.
    stride_ = 3 * params_.block_size;
    sample_mask_ = (1 << params_.bit_depth) - 1;
  }

  VEK_UNINSTRUMENTED void DrawSamples(libvek_test::TestRandom& random, bool largest,
                                      uint8_t* samples, int count) const {
    for (int i = 0; i < count; ++i) {
      samples[i] = static_cast<uint8_t>(largest ? sample_mask_ : random.Draw16() & sample_mask_);
    }
  }

  // The first set of edges has every sample at its largest.
  void DrawEdges(libvek_test::TestRandom& random, bool first) {
    const int size = params_.block_size;
    // Covers above_row_[-1] to above_row_[2 * size]: the corner, twice the width and one sample
    // more.
    DrawSamples(random, first, above_row_ - 1, 2 * size + 2);
    DrawSamples(random, first, left_col_, size);
    // Must follow the draw, whose last sample within the width it copies: at size 8, above_row_[7]
    // goes to indices 8 to 16.
    if (params_.repeats_last_above) std::fill_n(above_row_ + size, size + 1, above_row_[size - 1]);
  }

  using Picture = std::array<uint8_t, 3 * kMaxBlockSize * kMaxBlockSize>;

  alignas(16) uint8_t above_data_[3 * kMaxBlockSize] = {};
  // The offset leaves room for above_row_[-1] and keeps above_row_ itself on a 16-byte boundary.
  uint8_t* const above_row_ = above_data_ + 16;
  alignas(16) uint8_t left_col_[2 * kMaxBlockSize] = {};
  alignas(16) Picture dst_ = {};
  alignas(16) Picture ref_dst_ = {};
  int stride_ = 0;
  int sample_mask_ = 0;
  IntraPredFunc params_;
};

TEST_P(ZQ5IntraPredTest, IntraPredTests) {
  libvek_test::TestRandom random;
  for (int i = 0; i < kIterations; ++i) {
    DrawEdges(random, i == 0);
    params_.ref_fn(ref_dst_.data(), stride_, above_row_, left_col_);
    params_.pred_fn(dst_.data(), stride_, above_row_, left_col_);

    // The whole buffers, so that a write outside the block shows too.
    ASSERT_TRUE(
        libvek_test::same_block(dst_.data(), ref_dst_.data(), stride_, dst_.size() / stride_))
        << " Failed on Test Case Number " << i;
  }
}

// Each form of the instruction set against the portable form of its kernel.
std::vector<IntraPredFunc> predictors_of(Isa isa) {
  std::vector<IntraPredFunc> predictors;
  for (const auto& row : kIntraPredictors) {
    if (IntraPredFn form = row.forms.of(isa)) {
      predictors.push_back(
          {form, row.forms.c, row.shape.size, 8, row.shape.simd_repeats_last_above});
    }
  }
  return predictors;
}

const std::vector<IntraPredFunc> kSse2Predictors = predictors_of(Isa::kSse2);
const std::vector<IntraPredFunc> kSsse3Predictors = predictors_of(Isa::kSsse3);

INSTANTIATE_TEST_SUITE_P(SSE2, ZQ5IntraPredTest, testing::ValuesIn(kSse2Predictors));
INSTANTIATE_TEST_SUITE_P(SSSE3, ZQ5IntraPredTest, testing::ValuesIn(kSsse3Predictors));

}  // namespace
