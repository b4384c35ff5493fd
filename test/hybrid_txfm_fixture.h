// The fixture that holds a square hybrid transform and its inverse to their portable forms.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <ostream>

#include "test/transform_test_base.h"

namespace libvek_test {

// Runs a forward and an inverse hybrid transform through the checks of TransformTestBase, with one
// parameter row per transform type. SetUp copies the row and the portable references into the
// fields, and the Run overrides then hand the kernels the stored type, which their callers do not
// pass. The kernel pointers are null until SetUp has run.
struct HybridTxfmParam {
  HybridFwdTxfmFn fwd_kernel;
  HybridInvTxfmAddFn inv_kernel;
  int tx_type;
  vek_bit_depth bit_depth;
  int coeff_count;

  friend void PrintTo(const HybridTxfmParam& param, std::ostream* out) {
    *out << "type " << param.tx_type;
  }
};

constexpr std::array<HybridTxfmParam, kTxTypes> for_every_tx_type(HybridFwdTxfmFn fwd_kernel,
                                                                  HybridInvTxfmAddFn inv_kernel,
                                                                  int coeff_count) {
  std::array<HybridTxfmParam, kTxTypes> rows = {};
  for (int type = 0; type < kTxTypes; ++type) {
    // The index is the type, so row 2 tests type 2; all rows use 8 bits.
    rows[type] = {fwd_kernel, inv_kernel, type, VEK_BITS_8, coeff_count};
  }
  return rows;
}

template <int Size, HybridFwdTxfmFn FwdRef, HybridInvTxfmAddFn InvRef>
class HybridTxfmFixture : public TransformTestBase, public testing::TestWithParam<HybridTxfmParam> {
 protected:
  void SetUp() override {
    const HybridTxfmParam& param = GetParam();
    fwd_kernel_ = param.fwd_kernel;
    inv_kernel_ = param.inv_kernel;
    block_pitch_ = block_rows_ = Size;
    txfm_type_ = param.tx_type;
    fwd_ref_ = FwdRef;
    inv_ref_ = InvRef;
    bit_depth_ = param.bit_depth;
    // All ones at the bit depth: 8 bits give (1 << 8) - 1 = 255.
    value_mask_ = (1 << bit_depth_) - 1;
    coeff_count_ = param.coeff_count;
  }

  // MMX shares registers with x87 floating point, so its state is cleared before the next test.
  void TearDown() override { vek_reset_mmx_state(); }

  void RunFwdTxfm(const int16_t* in, tran_low_t* out, int stride) override {
    fwd_kernel_(in, out, stride, txfm_type_);
  }

  void RunInvTxfm(const tran_low_t* coeffs, uint8_t* dst, int stride) override {
    inv_kernel_(coeffs, dst, stride, txfm_type_);
  }

  HybridFwdTxfmFn fwd_kernel_ = nullptr;
  HybridInvTxfmAddFn inv_kernel_ = nullptr;
};

}  // namespace libvek_test
