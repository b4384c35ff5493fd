// What the kernel suites leave out of the SIMD filters and predictors: the bilinear bank, sizes
// that are no block's, the inputs on which a 16-bit sum saturates, and reads out of bounds.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "common/interp_filter.h"
#include "test/block_compare.h"
#include "test/random_blocks.h"
#include "test/test_random.h"
#include "vek_dsp/convolve.h"
#include "vek_dsp/intra_pred.h"

using namespace vek;

namespace {

using libvek_test::TestRandom;
using Pixels = std::vector<uint8_t>;

// A 64-pixel block starting at column 8 ends at column 71, which leaves 24 columns behind it for
// the filter taps.
constexpr int kStride = 96;
// A centred twelve-tap filter reaches at most 6 pixels to a side, so 8 cover it.
constexpr int kMargin = 8;  // Rows and columns before a block, and rows after it.
// 8 * 96 + 8 = 776, the index of the block's top left pixel.
constexpr int kOrigin = kMargin * kStride + kMargin;

Pixels random_picture(TestRandom& random, int height) {
  return random_pixels(random, (height + 2 * kMargin) * kStride);
}

// Every line of a direction repeats the `taps` bits of a number as 0 and 255: `first`, then one
// more from line to line.
Pixels binary_picture(int height, bool vertical, int taps, int first) {
  // Coordinates count from the corner of the margin, not from the block, so a block's first line
  // carries `first` + 8.
  Pixels picture((height + 2 * kMargin) * kStride);
  for (int at = 0; at < std::ssize(picture); ++at) {
    const int x = at % kStride, y = at / kStride;
    // The remainder binds tighter than the shift, so only the low `taps` bits are ever read and
    // larger numbers wrap around. With 8 horizontal taps, `first` 252 and row 11, the number is
    // 263, whose low bits are those of 7: columns 0 to 2 are 255, columns 3 to 7 are 0, and so on
    // in turn. A filter window starting elsewhere sees the same bits rotated.
    const int bits = vertical ? (first + x) >> y % taps : (first + y) >> x % taps;
    picture[at] = bits & 1 ? 255 : 0;
  }
  return picture;
}

// `filter(kernel, dst)` runs either kernel, each on its own copy of `background`.
template <typename Kernel, typename Filter>
testing::AssertionResult agree(Kernel portable, Kernel simd, const Pixels& background,
                               Filter filter) {
  // Averaging kernels read the destination too, so both copies must start out equal.
  Pixels expected = background, actual = background;
  filter(portable, &expected[kOrigin]);
  filter(simd, &actual[kOrigin]);
  // Compares from the picture's first pixel through all its rows, so a write outside the block
  // fails as well.
  return libvek_test::same_block(actual.data(), expected.data(), kStride, actual.size() / kStride);
}

struct ConvolvePair {
  const char* name;
  ConvolveFn simd;
  ConvolveFn portable;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing parameter would print
// as raw bytes.
void PrintTo(const ConvolvePair& pair, std::ostream* out) { *out << pair.name; }

class SimdConvolveTest : public testing::TestWithParam<ConvolvePair> {
 protected:
  // Phase and step apply to both directions, while the filter bank is chosen for each.
  struct Call {
    InterpFilterKind kind_x, kind_y;
    int phase, step, width, height;
  };

  static testing::AssertionResult Agrees(const Pixels& source, const Pixels& background, Call c) {
    const int16_t* filter_x = kernel_at_phase(zq5_get_interp_filter_params(c.kind_x), c.phase);
    const int16_t* filter_y = kernel_at_phase(zq5_get_interp_filter_params(c.kind_y), c.phase);
    const auto filter = [&](ConvolveFn kernel, uint8_t* dst) {
      kernel(&source[kOrigin], kStride, dst, kStride, filter_x, c.step, filter_y, c.step, c.width,
             c.height);
    };
    testing::AssertionResult result =
        agree(GetParam().portable, GetParam().simd, background, filter);
    // The details are added on failure only, which keeps the many passing calls cheap.
    if (!result) {
      result << ", in a block of " << c.width << "x" << c.height << ", filters " << int{c.kind_x}
             << "," << int{c.kind_y} << ", phase " << c.phase << ", step " << c.step;
    }
    return result;
  }

  static constexpr InterpFilterKind kKinds[] = {FILT_REGULAR, FILT_SMOOTH, FILT_SHARP,
                                                FILT_BILINEAR};
  TestRandom random_;
};

TEST_P(SimdConvolveTest, AnySizeAndPairOfBanks) {
  const Pixels source = random_picture(random_, kMaxConvolveSize);
  const Pixels background = random_picture(random_, kMaxConvolveSize);
  // Widths such as 7, 15 and 63 are no multiple of 4, 8 or 16, so a kernel working in vectors has
  // to handle a remainder. Heights of 1 and odd heights do the same to kernels that work on rows
  // in pairs.
  constexpr std::pair<int, int> kSizes[] = {{1, 1},   {3, 2},  {4, 1},  {7, 3},   {8, 1},
                                            {15, 11}, {16, 1}, {20, 2}, {28, 23}, {63, 5}};
  for (const InterpFilterKind kind_x : kKinds) {
    for (const InterpFilterKind kind_y : kKinds) {
      for (const auto& [width, height] : kSizes) {
        for (int phase = 1; phase < kSubpelPhases; ++phase) {
          ASSERT_TRUE(
              Agrees(source, background, {kind_x, kind_y, phase, kUnitStep, width, height}));
        }
      }
      // The full 64x64 size runs at one phase only, since the loop above has gone through the
      // phases.
      ASSERT_TRUE(Agrees(source, background, {kind_x, kind_y, 5, kUnitStep, 64, 64}));
      // Any step other than kUnitStep moves the phase from pixel to pixel, so starting at phase 0
      // still brings in others.
      ASSERT_TRUE(Agrees(source, background, {kind_x, kind_y, 0, 24, 19, 16}));
    }
  }
}

// A strip of each width, 16 + 8 + 4, has every pattern under its taps.
TEST_P(SimdConvolveTest, EveryBinaryPatternAtEveryPhase) {
  constexpr int kRows = 4;
  const Pixels background = random_picture(random_, kRows);
  for (const bool vertical : {false, true}) {
    // The step may not exceed 4. A horizontal picture shows only 4 numbers, one in each row, and
    // the narrowest vertical strip has only 4 columns. With a larger step either would miss
    // patterns.
    for (int first = 0; first < 1 << kSubpelTaps; first += kRows) {
      const Pixels source = binary_picture(kRows, vertical, kSubpelTaps, first);
      for (const InterpFilterKind kind : kKinds) {
        for (int phase = 1; phase < kSubpelPhases; ++phase) {
          ASSERT_TRUE(Agrees(source, background, {kind, kind, phase, kUnitStep, 28, kRows}));
        }
      }
    }
  }
}

// The name is the kernel's without its instruction set: VEK_PAIR(vek_convolve8, sse2) holds
// "vek_convolve8", vek_convolve8_sse2 and vek_convolve8_c.
#define VEK_PAIR(kernel, set) \
  ConvolvePair { #kernel, kernel##_##set, kernel##_c }

INSTANTIATE_TEST_SUITE_P(
    SSE2, SimdConvolveTest,
    testing::Values(VEK_PAIR(vek_convolve8_horiz, sse2), VEK_PAIR(vek_convolve8_vert, sse2),
                    VEK_PAIR(vek_convolve8, sse2), VEK_PAIR(vek_convolve8_avg_horiz, sse2),
                    VEK_PAIR(vek_convolve8_avg_vert, sse2), VEK_PAIR(vek_convolve8_avg, sse2)));
INSTANTIATE_TEST_SUITE_P(
    SSSE3, SimdConvolveTest,
    testing::Values(VEK_PAIR(vek_convolve8_horiz, ssse3), VEK_PAIR(vek_convolve8_vert, ssse3),
                    VEK_PAIR(vek_convolve8, ssse3), VEK_PAIR(vek_convolve8_avg_horiz, ssse3),
                    VEK_PAIR(vek_convolve8_avg_vert, ssse3), VEK_PAIR(vek_convolve8_avg, ssse3)));
INSTANTIATE_TEST_SUITE_P(AVX2, SimdConvolveTest,
                         testing::Values(VEK_PAIR(vek_convolve8_horiz, avx2),
                                         VEK_PAIR(vek_convolve8_vert, avx2),
                                         VEK_PAIR(vek_convolve8, avx2)));

// The parameter is the phase.
using SimdSaturationTest = testing::TestWithParam<int>;

TEST_P(SimdSaturationTest, TwelveTapFilterTakesEveryBinaryPattern) {
  constexpr int kLines = 64;
  // Stays ahead of the first call to an ssse3 kernel, as their set-up.
  zq5_convolve_init_ssse3();
  const InterpFilterParams params = zq5_get_interp_filter_params(FILT_TEMPORAL_12TAP);
  for (const bool vertical : {false, true}) {
    // Vertical patterns vary from column to column, so one row shows 64 of them. Horizontal ones
    // vary from row to row and need 64 rows.
    const int height = vertical ? 1 : kLines;
    for (int first = 0; first < 1 << kTemporalFilterTaps; first += kLines) {
      const Pixels source = binary_picture(height, vertical, kTemporalFilterTaps, first);
      // Width 2 exercises the narrow path beside a wide one. In the vertical case the wide one is
      // kLines, so that consecutive pictures leave no number out.
      for (const int width : {2, vertical ? kLines : 16}) {
        const auto filter = [&](InterpConvolveFn kernel, uint8_t* dst) {
          kernel(&source[kOrigin], kStride, dst, kStride, width, height, params, GetParam(),
                 kUnitStep, 0);
        };
        // The source doubles as the destination's background, which only has to be the same for
        // both kernels.
        ASSERT_TRUE(vertical
                        ? agree(zq5_convolve_vert_c, zq5_convolve_vert_ssse3, source, filter)
                        : agree(zq5_convolve_horiz_c, zq5_convolve_horiz_ssse3, source, filter));
      }
    }
  }
}

// The sharp bank has the largest sums.
TEST_P(SimdSaturationTest, ScaledFilterTakesEveryBinaryPattern) {
  constexpr int kLines = 64;
  const int16_t* taps = sub_pel_filters_8sharp[GetParam()];
  // The kernel filters in both directions. Giving the other one the whole-pel filter leaves the
  // tested sums unblurred, so a saturated one reaches the output.
  const int16_t* whole_pel = sub_pel_filters_8sharp[0];
  for (const bool vertical : {false, true}) {
    for (int first = 0; first < 1 << kSubpelTaps; first += kLines) {
      const Pixels source = binary_picture(kLines, vertical, kSubpelTaps, first);
      const auto filter = [&](ConvolveFn kernel, uint8_t* dst) {
        kernel(&source[kOrigin], kStride, dst, kStride, vertical ? whole_pel : taps, kUnitStep,
               vertical ? taps : whole_pel, kUnitStep, kLines, kLines);
      };
      ASSERT_TRUE(agree(vek_scaled_2d_c, vek_scaled_2d_ssse3, source, filter));
    }
  }
}

// Range excludes its end, and phase 0 is left out because it interpolates nothing.
INSTANTIATE_TEST_SUITE_P(SSSE3, SimdSaturationTest, testing::Range(1, kSubpelPhases));

// Each edge is an allocation of exactly its size, so the address sanitizer sees any read beyond.
TEST(SimdIntraPredTest, TmReadsOnlyItsEdges) {
  constexpr struct {
    int size;
    IntraPredFn portable, simd;
  } kCases[] = {
      {4, vek_tm_predictor_4x4_c, vek_tm_predictor_4x4_sse2},
      {8, vek_tm_predictor_8x8_c, vek_tm_predictor_8x8_sse2},
      {16, vek_tm_predictor_16x16_c, vek_tm_predictor_16x16_sse2},
      {32, vek_tm_predictor_32x32_c, vek_tm_predictor_32x32_sse2},
  };
  TestRandom random;
  for (const auto& c : kCases) {
    // Element 0 is the corner, which the predictor reads as above[-1]. That is why it is handed
    // the address of element 1.
    const Pixels corner_and_above = random_pixels(random, 1 + c.size);
    const Pixels left = random_pixels(random, c.size);
    const auto predict = [&](IntraPredFn kernel, uint8_t* dst) {
      kernel(dst, kStride, &corner_and_above[1], left.data());
    };
    EXPECT_TRUE(agree(c.portable, c.simd, random_picture(random, c.size), predict)) << c.size;
  }
}

}  // namespace
