// The staged 1-D transforms, and the arguments and input that their checks give them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/staged_txfm.h"
#include "test/random_blocks.h"
#include "test/transform_reference.h"

using namespace vek;

namespace libvek_test {

inline constexpr int kStagedSizes = 5;
inline constexpr int txfm_size_ls[kStagedSizes] = {4, 8, 16, 32, 64};
inline constexpr TYPE_TXFM txfm_type_ls[] = {TXFM1D_DCT, TXFM1D_ADST};

// By type and size. There are no 64-point kernels.
inline constexpr StagedTxfm1dFn fwd_txfm_func_ls[][kStagedSizes] = {
    {zq5_fdct4_new, zq5_fdct8_new, zq5_fdct16_new, zq5_fdct32_new, nullptr},
    {zq5_fadst4_new, zq5_fadst8_new, zq5_fadst16_new, zq5_fadst32_new, nullptr},
};
inline constexpr StagedTxfm1dFn inv_txfm_func_ls[][kStagedSizes] = {
    {zq5_idct4_new, zq5_idct8_new, zq5_idct16_new, zq5_idct32_new, nullptr},
    {zq5_iadst4_new, zq5_iadst8_new, zq5_iadst16_new, zq5_iadst32_new, nullptr},
};

inline constexpr int8_t cos_bit[] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};
inline constexpr int8_t range_bit[] = {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32};

// Differences of 10-bit samples.
inline std::vector<int32_t> draw_staged_input(TestRandom& random, int size) {
  std::vector<int32_t> input(size);
  draw_differences(random, {.shift = 0, .mask = 1023}, input.data(), size);
  return input;
}

}  // namespace libvek_test
