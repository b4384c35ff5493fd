// The SIMD forms of the described-filter convolution against the portable ones.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "codec_api/vek_mem.h"
#include "common/interp_filter.h"
#include "test/block_compare.h"
#include "test/kernel_params.h"
#include "test/random_blocks.h"
#include "vek_dsp/convolve.h"

using namespace vek;

namespace {

using BlockDimension = std::pair<int, int>;  // Width, height.

// Horizontal kernel, vertical kernel, block, filter, phase, average flag.
using ConvolveParams =
    std::tuple<InterpConvolveFn, InterpConvolveFn, BlockDimension, InterpFilterKind, int, int>;

// Each case takes one horizontal and one vertical kernel with a block size, filter, phase and
// average flag from GetParam(), and both checks go through DiffFilterBuffer. The tested kernel has
// to match the portable one bit for bit, so there is no tolerance.
class ZQ5ConvolveOptimzTest : public ::testing::TestWithParam<ConvolveParams> {
 protected:
  // A row has to hold the widest block and both margins: 64 + 2 * 16 = 96 pixels, which fits in
  // 128.
  static constexpr int kStride = 128;
  static constexpr int kMargin = 16;  // Around the block, for the taps and to catch stray writes.

  void SetUp() override {
    BlockDimension block;
    std::tie(horiz_kernel, vert_kernel, block, filter_kind, subpel, average) = GetParam();
    std::tie(width, height) = block;
    zq5_convolve_init();
  }

  void TearDown() override { vek_reset_mmx_state(); }

  // Filters `rows` rows with both kernels and compares the whole destinations, margins included.
  void DiffFilterBuffer(InterpConvolveFn reference, InterpConvolveFn tested, int rows) const {
    libvek_test::TestRandom random;
    const int picture_rows = rows + 2 * kMargin;
    const std::vector<uint8_t> source = random_pixels(random, picture_rows * kStride);
    std::vector<uint8_t> destination = random_pixels(random, picture_rows * kStride);
    // Both destinations start from the same random pixels. Averaging takes them as input, and a
    // byte changed outside the block by only one kernel shows up as a difference.
    std::vector<uint8_t> destination_ref = destination;

    constexpr int kOrigin = kMargin * kStride + kMargin;
    const InterpFilterParams filter = zq5_get_interp_filter_params(filter_kind);
    reference(&source[kOrigin], kStride, &destination_ref[kOrigin], kStride, width, rows, filter,
              subpel, kUnitStep, average);
    tested(&source[kOrigin], kStride, &destination[kOrigin], kStride, width, rows, filter, subpel,
           kUnitStep, average);

    // Passing the stride as the width makes the comparison cover whole rows, not just the block.
    EXPECT_TRUE(
        libvek_test::same_block(destination.data(), destination_ref.data(), kStride, picture_rows))
        << "block at row and column " << kMargin << ", w = " << width << " h = " << rows
        << " filter group index = " << int{filter_kind} << " filter index = " << subpel;
  }

  InterpConvolveFn horiz_kernel = nullptr;
  InterpConvolveFn vert_kernel = nullptr;
  int width = 0;
  int height = 0;
  InterpFilterKind filter_kind = FILT_REGULAR;
  int subpel = 0;
  int average = 0;
};

TEST_P(ZQ5ConvolveOptimzTest, HorizBitExactCheck) {
  DiffFilterBuffer(row_named(kInterpConvolutions, "zq5_convolve_horiz").forms.c, horiz_kernel,
                   height);

  // As the first pass of a two-pass filter, whose row count is no power of two.
  const int taps = zq5_get_interp_filter_params(filter_kind).taps;
  // The rows a vertical pass needs from the horizontal one: the span its steps cover in the
  // source, plus the taps. With a step of one whole pixel, a height of 4 and 12 taps give 3 + 12 =
  // 15 rows.
  const int intermediate_height = (((height - 1) * kUnitStep + subpel) >> kSubpelBits) + taps;
  DiffFilterBuffer(row_named(kInterpConvolutions, "zq5_convolve_horiz").forms.c, horiz_kernel,
                   intermediate_height);
}

TEST_P(ZQ5ConvolveOptimzTest, VerticalBitExactCheck) {
  DiffFilterBuffer(row_named(kInterpConvolutions, "zq5_convolve_vert").forms.c, vert_kernel,
                   height);
}

constexpr BlockDimension kBlocks[] = {{2, 2},  {2, 4},   {4, 2},   {4, 4},   {8, 4},
                                      {8, 16}, {16, 16}, {32, 16}, {32, 32}, {64, 64}};

// The form of each direction for `isa`.
std::vector<InterpConvolveFn> forms_for(std::string_view name, Isa isa) {
  // The single form is wrapped in a vector because ValuesIn takes a container.
  return {row_named(kInterpConvolutions, name).forms.of(isa)};
}

// There is one kernel per direction, so Combine yields 10 blocks times kSubpelPhases times 2
// average flags. HorizBitExactCheck leaves the vertical kernel unused, and VerticalBitExactCheck
// the horizontal one.
INSTANTIATE_TEST_SUITE_P(
    SSSE3, ZQ5ConvolveOptimzTest,
    ::testing::Combine(::testing::ValuesIn(forms_for("zq5_convolve_horiz", Isa::kSsse3)),
                       ::testing::ValuesIn(forms_for("zq5_convolve_vert", Isa::kSsse3)),
                       ::testing::ValuesIn(kBlocks), ::testing::Values(FILT_TEMPORAL_12TAP),
                       ::testing::Range(0, kSubpelPhases), ::testing::Values(0, 1)));

}  // namespace
