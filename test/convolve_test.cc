// The 8-tap convolutions of every instruction set against a two-pass filter written out here.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec_api/vek_mem.h"
#include "common/interp_filter.h"
#include "test/block_compare.h"
#include "test/kernel_params.h"
#include "test/random_blocks.h"
#include "test/test_random.h"
#include "test/uninstrumented.h"
#include "vek_dsp/arith.h"
#include "vek_dsp/convolve.h"

using namespace vek;

namespace {

using libvek_test::same_block;
using libvek_test::TestRandom;
using testing::AssertionResult;

// Leaves a margin of (256 - 64) / 2 = 96 samples around the largest block. At twice the unit step,
// 64 outputs span about 128 samples, so reads end near 96 + 128 + 4 = 228, still inside the
// picture.
constexpr int kPictureSize = 256;
constexpr int kPictureBytes = kPictureSize * kPictureSize;
constexpr int kInputStride = kPictureSize;
constexpr int kOutputStride = kPictureSize;
constexpr uint8_t kGuard = 255;
constexpr int kBanks = 3;  // Regular, smooth and sharp.

// The kernels under test for one instruction set. Each plain kernel has an averaging partner that
// blends its result into what the destination already holds.
struct ConvolveFunctions {
  ConvolveFn copy, avg;
  ConvolveFn horiz, vert, hv;
  ConvolveFn avg_horiz, avg_vert, avg_hv;
  ConvolveFn scaled_horiz, scaled_vert, scaled_2d;
  ConvolveFn scaled_avg_horiz, scaled_avg_vert, scaled_avg_2d;
  int high_bitdepth = 0;
};

using ConvolveParam = std::tuple<int, int, const ConvolveFunctions*>;  // Width and height first.

// For the direction that a kernel does not filter.
constexpr SubpelKernel kInvalidFilter = {};

// The kernels of a bank lie one after another, kSubpelTaps coefficients to a phase. Neither
// argument is checked.
const int16_t* bank_kernel(int bank, int phase) {
  return zq5_get_interp_filter_kernel(static_cast<InterpFilterKind>(bank)) + phase * kSubpelTaps;
}

// A filter bank with the phases across and down; {0, 5, 9} is bank 0 with phase 5 across and phase
// 9 down.
struct FilterChoice {
  int bank, x, y;

  const int16_t* kernel_x() const { return bank_kernel(bank, x); }
  const int16_t* kernel_y() const { return bank_kernel(bank, y); }
};

std::ostream& operator<<(std::ostream& out, const FilterChoice& f) {
  return out << "filters (" << f.bank << "," << f.x << "," << f.y << ")";
}

// Includes phase 0 in either direction, so Predict() also reaches the copy and the one-way
// kernels.
std::vector<FilterChoice> all_filter_choices() {
  std::vector<FilterChoice> choices;
  for (int bank = 0; bank < kBanks; ++bank) {
    for (int x = 0; x < kSubpelPhases; ++x) {
      for (int y = 0; y < kSubpelPhases; ++y) choices.push_back({bank, x, y});
    }
  }
  return choices;
}

// Draws below 128 keep only their low four bits, moved up: 0x35 gives 0x50. The others keep their
// high four bits, moved down: 0xC3 gives 0x0C. The results are thus multiples of 16 up to 240, or
// 8 to 15.
uint8_t extreme_byte(TestRandom& random) {
  const uint8_t r = random.Draw8();
  return static_cast<uint8_t>(r < 128 ? r << 4 : r >> 4);
}

// `window` is the sample under the first tap of the first output.
VEK_UNINSTRUMENTED void filter_pass(const uint8_t* window, int src_stride, int tap_pitch,
                                    const int16_t* kernel, uint8_t* dst, int dst_stride, int width,
                                    int height) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Half of 128, so that the shift by 7 rounds to nearest. A flat area of 127 gives (127 * 128
      // + 64) >> 7 = 127.
      int sum = 64;
#pragma GCC unroll 8
      // A `tap_pitch` of 1 filters across; the stride of the source filters down.
      for (int k = 0; k < 8; ++k) sum += window[y * src_stride + x + k * tap_pitch] * kernel[k];
      // Negative coefficients can push a sum below 0 or above 255. Clipping here means that the
      // first pass is clipped to 8 bits before the second reads it.
      dst[y * dst_stride + x] = clip_pixel(sum >> 7);
    }
  }
}

// Filters across and then down. Eight taps reach 3 samples before and 4 after a position, so the
// first pass starts 3 rows up and 3 columns left and makes 7 extra rows.
void filter_block2d_8_c(const uint8_t* src, int src_stride, const int16_t* kernel_x,
                        const int16_t* kernel_y, uint8_t* dst, int dst_stride, int width,
                        int height) {
  // Room for 64 + 7 rows of 64 bytes, so blocks may be at most 64 by 64.
  uint8_t intermediate[71 * 64];
  filter_pass(src - 3 * src_stride - 3, src_stride, 1, kernel_x, intermediate, 64, width,
              height + 7);
  // Row 0 of the intermediate block is source row -3, which is the first tap of output row 0, so
  // no further offset is needed.
  filter_pass(intermediate, 64, 64, kernel_y, dst, dst_stride, width, height);
}

// The three pictures are shared by the whole suite, while SetUp() refills the input and the output
// for every test, so no test depends on what an earlier one left there. The reference picture is
// not refilled: a test has to write it before comparing with it.
class ConvolveTest : public testing::TestWithParam<ConvolveParam> {
 public:
  static void SetUpTestSuite() {
    // Input rows start one byte past a 16-byte boundary.
    input_ = static_cast<uint8_t*>(vek_memalign(16, kPictureBytes + 1)) + 1;
    output_ = static_cast<uint8_t*>(vek_memalign(16, kPictureBytes));
    output_ref_ = static_cast<uint8_t*>(vek_memalign(16, kPictureBytes));
  }

  static void TearDownTestSuite() {
    // Takes back the one-byte offset, as vek_free needs the address that vek_memalign returned.
    vek_free(input_ - 1);
    vek_free(output_);
    vek_free(output_ref_);
    input_ = output_ = output_ref_ = nullptr;
  }

 protected:
  using Block = std::array<uint8_t, kMaxConvolveSize * kOutputStride>;

  void SetUp() override {
    std::tie(width, height, kernels) = GetParam();
    top = (kPictureSize - height) / 2;
    // A multiple of 16, which together with the aligned buffer and the stride of 256 puts each
    // output row on a 16-byte boundary. For a width of 64, (256 - 64) / 2 = 96 is one already.
    left = align_power_of_two((kPictureSize - width) / 2, 4);
    in = input_ + top * kInputStride + left;
    out = output_ + top * kOutputStride + left;
    out_ref = output_ref_ + top * kOutputStride + left;

    // Guard bytes everywhere and zeros inside the block: CheckGuardBlocks() relies on the first,
    // and the averaging test on a known destination.
    std::memset(output_, kGuard, kPictureBytes);
    for (int y = 0; y < height; ++y) std::memset(out + y * kOutputStride, 0, width);
    TestRandom random;
    // Every other sample is 255 and the ones between are drawn, so neighbouring taps often see
    // large jumps.
    for (int i = 0; i < kPictureBytes; ++i) input_[i] = i % 2 ? 255 : extreme_byte(random);
  }

  // MMX registers share their state with the x87 unit, so a kernel that left it in use could spoil
  // later floating-point work.
  void TearDown() override { vek_reset_mmx_state(); }

  // The border lies in runs: from the end of each row of the block to the start of the next.
  void CheckGuardBlocks() const {
    // As long as a whole picture, so that no run of the border can outlast it.
    static const std::vector<uint8_t> guards(kPictureBytes, kGuard);
    const uint8_t* run = output_;
    // There is one run more than there are rows. For a 64x64 block the first is 96 * 256 + 96 =
    // 24672 bytes, and those between two rows are 256 - 64 = 192 bytes each.
    for (int y = 0; y <= height; ++y) {
      const uint8_t* end = y < height ? out + y * kOutputStride : output_ + kPictureBytes;
      EXPECT_TRUE(std::equal(run, end, guards.data()))
          << "a write outside the block, before its row " << y;
      if (y < height) run = end + width;
    }
  }

  // `expected` has the stride of the pictures.
  AssertionResult OutputEquals(const uint8_t* expected) const {
    return same_block<uint8_t>(out, expected, kOutputStride, height, width);
  }

  // `columns` and `rows` may be smaller than the block, which lets FilterExtremes redo just the
  // corner that changed.
  void Reference(FilterChoice f, uint8_t* ref, int columns, int rows) const {
    filter_block2d_8_c(in, kInputStride, f.kernel_x(), f.kernel_y(), ref, kOutputStride, columns,
                       rows);
  }

  VEK_UNINSTRUMENTED void AverageInto(uint8_t* ref, const uint8_t* block) const {
    for (int y = 0; y < height; ++y) {
      for (int at = y * kOutputStride; at < y * kOutputStride + width; ++at) {
        // Halves round up, as in (10 + 13 + 1) >> 1 = 12.
        ref[at] = static_cast<uint8_t>((ref[at] + block[at] + 1) >> 1);
      }
    }
  }

  // Calls the kernel that the codec takes for these phases.
  void Predict(FilterChoice f, bool average) const {
    // Indexed by whether there is a phase across, whether there is one down, and whether to
    // average. Phases (5, 0) without averaging select `horiz`.
    const ConvolveFn by_phases[2][2][2] = {
        {{kernels->copy, kernels->avg}, {kernels->vert, kernels->avg_vert}},
        {{kernels->horiz, kernels->avg_horiz}, {kernels->hv, kernels->avg_hv}}};
    // A plain copy gets a step of 0. A direction without a phase gets the all-zero kernel, so a
    // function that wrongly applied it would produce a visibly wrong block.
    const int step = f.x || f.y ? kUnitStep : 0;
    by_phases[f.x != 0][f.y != 0][average](
        in, kInputStride, out, kOutputStride, f.x ? f.kernel_x() : kInvalidFilter, step,
        f.y ? f.kernel_y() : kInvalidFilter, step, width, height);
  }

  // An averaging kernel reads its destination, so the output and the reference have to start out
  // equal.
  void FillBothWithExtremes(Block& ref) const {
    TestRandom random;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        out[y * kOutputStride + x] = ref[y * kOutputStride + x] = extreme_byte(random);
      }
    }
  }

  // 8x8 pixels of 0 and 255 over the first column's taps, spelling numbers across or down.
  VEK_UNINSTRUMENTED void WriteBinaryPatch(int axis, int seed) const {
    // On axis 0, row y spells seed + y with bit x in column x: seed 8 and row 3 give 11, so
    // columns 0, 1 and 3 hold 255. Seeds that go up in steps of 8 cover all 256 patterns of eight
    // pixels. Axis 1 spells the same numbers down the columns.
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const int bits = axis == 0 ? (seed + y) >> x : (seed + x) >> y;
        in[y * kInputStride + x - kSubpelCentreTap] = bits & 1 ? 255 : 0;
      }
    }
  }

  void CheckIdentityCopies(ConvolveFn kernel) const {
    // A single tap of 128 at index 3, the position of the output itself, gives (128 * p + 64) >> 7
    // = p for every sample p.
    alignas(kKernelBankBytes) static constexpr SubpelKernel kIdentity = {0, 0, 0, 128, 0, 0, 0, 0};
    kernel(in, kInputStride, out, kOutputStride, kIdentity, kUnitStep, kIdentity, kUnitStep, width,
           height);
    CheckGuardBlocks();
    ASSERT_TRUE(OutputEquals(in));
  }

  // `dst` is a parameter so that the portable kernel can fill the reference picture through the
  // same call as the kernel under test.
  void Scale(ConvolveFn kernel, uint8_t* dst, FilterChoice f, int step_x, int step_y) const {
    kernel(in, kInputStride, dst, kOutputStride, f.kernel_x(), step_x, f.kernel_y(), step_y, width,
           height);
  }

  static inline uint8_t* input_ = nullptr;
  static inline uint8_t* output_ = nullptr;
  static inline uint8_t* output_ref_ = nullptr;

  const ConvolveFunctions* kernels = nullptr;
  int width = 0;
  int height = 0;
  int top = 0;  // The block's place in each picture.
  int left = 0;
  // These point to the block's first pixel, at the same offset of top * 256 + left in each
  // picture.
  uint8_t* in = nullptr;
  uint8_t* out = nullptr;
  uint8_t* out_ref = nullptr;
};

// Calls no kernel, so a failure here points to the fixture rather than to a convolution.
TEST_P(ConvolveTest, GuardBlocks) { CheckGuardBlocks(); }

TEST_P(ConvolveTest, Copy) {
  // The null kernels and zero steps show that a copy must not depend on its filter arguments.
  kernels->copy(in, kInputStride, out, kOutputStride, nullptr, 0, nullptr, 0, width, height);
  CheckGuardBlocks();
  ASSERT_TRUE(OutputEquals(in));
}

TEST_P(ConvolveTest, Avg) {
  // The average starts from what the output held before the call, so that has to be saved first.
  std::memcpy(output_ref_, output_, kPictureBytes);
  kernels->avg(in, kInputStride, out, kOutputStride, nullptr, 0, nullptr, 0, width, height);
  CheckGuardBlocks();
  AverageInto(out_ref, in);
  ASSERT_TRUE(OutputEquals(out_ref));
}

TEST_P(ConvolveTest, CopyHoriz) { CheckIdentityCopies(kernels->scaled_horiz); }
TEST_P(ConvolveTest, CopyVert) { CheckIdentityCopies(kernels->scaled_vert); }
TEST_P(ConvolveTest, Copy2D) { CheckIdentityCopies(kernels->scaled_2d); }

TEST_P(ConvolveTest, MatchesReferenceSubpixelFilter) {
  Block ref;
  for (const FilterChoice& filters : all_filter_choices()) {
    Reference(filters, ref.data(), width, height);
    // The output is not cleared between filters, since a kernel that does not average overwrites
    // the whole block.
    Predict(filters, false);
    CheckGuardBlocks();
    ASSERT_TRUE(OutputEquals(ref.data())) << filters;
  }
}

// Each pair of filters averages into the result of the pair before.
TEST_P(ConvolveTest, MatchesReferenceAveragingSubpixelFilter) {
  Block ref, filtered;
  FillBothWithExtremes(ref);
  for (const FilterChoice& filters : all_filter_choices()) {
    Reference(filters, filtered.data(), width, height);
    // The reference and the output both carry their results forward, so a rounding difference
    // would feed into later rounds; the assertion stops at the first one.
    AverageInto(ref.data(), filtered.data());
    Predict(filters, true);
    CheckGuardBlocks();
    ASSERT_TRUE(OutputEquals(ref.data())) << filters;
  }
}

TEST_P(ConvolveTest, FilterExtremes) {
  // The outputs that have the patch under their taps; the others need no new reference.
  const int columns = std::min(width, 8);
  // The patch fills rows 0 to 7 and an output row reads from kSubpelCentreTap rows above itself,
  // so that many rows below the patch still see it. Across, the patch itself starts that far to
  // the left, so 8 columns are enough.
  const int rows = std::min(height, 8 + kSubpelCentreTap);

  Block ref;
  FillBothWithExtremes(ref);
  for (const FilterChoice& filters : all_filter_choices()) {
    // Done in full once per filter pair, with the last patch still in the input. Each new patch
    // covers the same pixels, so only the corner has to be redone for it.
    Reference(filters, ref.data(), width, height);
    for (int axis = 0; axis < 2; ++axis) {
      for (int seed = 0; seed < 256; seed += 8) {
        WriteBinaryPatch(axis, seed);
        Reference(filters, ref.data(), columns, rows);
        Predict(filters, false);
        ASSERT_TRUE(OutputEquals(ref.data())) << filters << ", axis " << axis << ", seed " << seed;
      }
    }
  }
}

// The border holds noise rather than the guard value, which half of the input shares, and the
// whole picture is compared with a copy saved before each call.
TEST_P(ConvolveTest, WritesNothingBesideItsBlock) {
  TestRandom random(1234);
  std::vector<uint8_t> before(output_, output_ + kPictureBytes);
  for (int i = 0; i < kPictureBytes; ++i) {
    const int y = i / kOutputStride - top, x = i % kOutputStride - left;
    // Noise goes only outside the block; inside, the zeros from SetUp() remain as the destination
    // for the averaging kernels.
    if (y < 0 || y >= height || x < 0 || x >= width) before[i] = random.Draw8();
  }
  const FilterChoice filters = {0, 5, 9};
  // Every kernel gets both filters, even those that use one or none. The scaled kernels get a step
  // slightly off the unit, so their phase changes from pixel to pixel.
  const struct {
    const char* name;
    ConvolveFn kernel;
    int step;
  } kKernels[] = {
      {"copy", kernels->copy, 0},
      {"avg", kernels->avg, 0},
      {"horiz", kernels->horiz, kUnitStep},
      {"vert", kernels->vert, kUnitStep},
      {"hv", kernels->hv, kUnitStep},
      {"avg_horiz", kernels->avg_horiz, kUnitStep},
      {"avg_vert", kernels->avg_vert, kUnitStep},
      {"avg_hv", kernels->avg_hv, kUnitStep},
      {"scaled_horiz", kernels->scaled_horiz, kUnitStep + 5},
      {"scaled_vert", kernels->scaled_vert, kUnitStep + 5},
      {"scaled_2d", kernels->scaled_2d, kUnitStep + 5},
      {"scaled_avg_horiz", kernels->scaled_avg_horiz, kUnitStep + 5},
      {"scaled_avg_vert", kernels->scaled_avg_vert, kUnitStep + 5},
      {"scaled_avg_2d", kernels->scaled_avg_2d, kUnitStep + 5},
  };
  for (const auto& kernel : kKernels) {
    // Removes the previous kernel's block and any stray write, so that a failure belongs to the
    // kernel it names.
    std::ranges::copy(before, output_);
    kernel.kernel(in, kInputStride, out, kOutputStride, filters.kernel_x(), kernel.step,
                  filters.kernel_y(), kernel.step, width, height);
    // The block itself is copied from the output, so only pixels outside it can differ; the values
    // inside are left to the other tests.
    std::vector<uint8_t> expected = before;
    for (int y = 0; y < height; ++y) {
      std::copy_n(out + y * kOutputStride, width,
                  expected.data() + (top + y) * kOutputStride + left);
    }
    ASSERT_TRUE(same_block(output_, expected.data(), kOutputStride, kPictureSize)) << kernel.name;
  }
}

TEST_P(ConvolveTest, CheckScalingFiltering) {
  // Kernels whose taps add up to 128 turn a flat picture into itself at any phase and step, so the
  // input serves as the expected output.
  std::memset(input_, 127, kPictureBytes);
  for (int frac = 0; frac < kSubpelPhases; ++frac) {
    for (int step = 1; step <= 2 * kUnitStep; ++step) {
      // Without this, the correct pixels of the previous step would hide ones that the kernel
      // failed to write.
      for (int y = 0; y < height; ++y) std::memset(out + y * kOutputStride, 0, width);
      Scale(kernels->scaled_2d, out, {0, frac, frac}, step, step);
      CheckGuardBlocks();
      ASSERT_TRUE(OutputEquals(in)) << "frac == " << frac << ", step == " << step;
    }
  }
}

// A flat picture cannot show a wrong position or phase.
class ScaledConvolveTest : public ConvolveTest {};

// Compares with the portable scaled kernel instead of filter_block2d_8_c, which has no notion of a
// step.
TEST_P(ScaledConvolveTest, MatchesPortableOnRandomInput) {
  TestRandom random;
  draw_pixels(random, input_, kPictureBytes);
  const auto below = [&](int range) { return static_cast<int>(random.Below(range)); };
  for (int frac = 0; frac < kSubpelPhases; ++frac) {
    for (int step_x = 1; step_x <= 2 * kUnitStep; ++step_x) {
      // The horizontal phase and step are covered exhaustively while the bank, the vertical phase
      // and the vertical step are drawn. The banks here include the bilinear one, which
      // all_filter_choices() leaves out.
      const FilterChoice filters = {below(FILT_BILINEAR + 1), frac, below(kSubpelPhases)};
      const int step_y = 1 + below(2 * kUnitStep);
      Scale(vek_scaled_2d_c, out_ref, filters, step_x, step_y);
      Scale(kernels->scaled_2d, out, filters, step_x, step_y);
      CheckGuardBlocks();
      ASSERT_TRUE(OutputEquals(out_ref)) << filters << ", steps " << step_x << "," << step_y;
    }
  }
}

TEST(ConvolveTest, FiltersWontSaturateWhenAddedPairwise) {
  for (int bank = 0; bank < kBanks; ++bank) {
    for (int phase = 0; phase < kSubpelPhases; ++phase) {
      SCOPED_TRACE(testing::Message() << "bank " << bank << ", phase " << phase);
      const int16_t* t = bank_kernel(bank, phase);
      // Partial sums of at most 128 keep a run of full-white samples within 16 signed bits: 128 *
      // 255 = 32640, below 32767. The order p0, p3, p1, p2 is checked because a sum may pass the
      // limit in one order and not in another.
      const int p0 = t[0] + t[1], p1 = t[2] + t[3], p2 = t[4] + t[5], p3 = t[6] + t[7];
      EXPECT_LE(p0, 128);
      EXPECT_LE(p1, 128);
      EXPECT_LE(p2, 128);
      EXPECT_LE(p3, 128);
      EXPECT_LE(p0 + p3, 128);
      EXPECT_LE(p0 + p3 + p1, 128);
      EXPECT_LE(p0 + p3 + p1 + p2, 128);
      // The exact total is what lets a flat picture come through unchanged, as
      // CheckScalingFiltering expects.
      EXPECT_EQ(p0 + p1 + p2 + p3, 128);
    }
  }
}

// Each kernel in its form for `isa`, or else in its portable form; the averaging filters in their
// form for `averaging_isa`, as an instruction set with no averaging filters of its own takes them
// from an earlier one.
ConvolveFunctions functions_of(Isa isa, Isa averaging_isa) {
  const auto form = [](std::string_view name, Isa each) {
    // Found by name in the table of convolutions, so the strings below have to match the names of
    // its rows.
    const auto& row = row_named(kConvolutions, name);
    return row.forms.of(each) ? row.forms.of(each) : row.forms.c;
  };
  return {
      .copy = form("vek_convolve_copy", isa),
      .avg = form("vek_convolve_avg", isa),
      .horiz = form("vek_convolve8_horiz", isa),
      .vert = form("vek_convolve8_vert", isa),
      .hv = form("vek_convolve8", isa),
      .avg_horiz = form("vek_convolve8_avg_horiz", averaging_isa),
      .avg_vert = form("vek_convolve8_avg_vert", averaging_isa),
      .avg_hv = form("vek_convolve8_avg", averaging_isa),
      .scaled_horiz = form("vek_scaled_horiz", isa),
      .scaled_vert = form("vek_scaled_vert", isa),
      .scaled_2d = form("vek_scaled_2d", isa),
      .scaled_avg_horiz = form("vek_scaled_avg_horiz", isa),
      .scaled_avg_vert = form("vek_scaled_avg_vert", isa),
      .scaled_avg_2d = form("vek_scaled_avg_2d", isa),
  };
}

const ConvolveFunctions convolve8_c = functions_of(Isa::kC, Isa::kC);
const ConvolveFunctions convolve8_sse2 = functions_of(Isa::kSse2, Isa::kSse2);
const ConvolveFunctions convolve8_ssse3 = functions_of(Isa::kSsse3, Isa::kSsse3);
// Pairs the AVX2 kernels with the averaging filters of SSSE3.
const ConvolveFunctions convolve8_avx2 = functions_of(Isa::kAvx2, Isa::kSsse3);

// Each parameter keeps the pointer rather than a copy of the functions, so `f` has to outlive the
// tests; the tables above do, being at namespace scope.
std::array<ConvolveParam, 13> all_sizes(const ConvolveFunctions* f) {
  return {{{4, 4, f},
           {8, 4, f},
           {4, 8, f},
           {8, 8, f},
           {16, 8, f},
           {8, 16, f},
           {16, 16, f},
           {32, 16, f},
           {16, 32, f},
           {32, 32, f},
           {64, 32, f},
           {32, 64, f},
           {64, 64, f}}};
}

const auto kArrayConvolve_c = all_sizes(&convolve8_c);
const auto kArrayConvolve_sse2 = all_sizes(&convolve8_sse2);
const auto kArrayConvolve8_ssse3 = all_sizes(&convolve8_ssse3);
const auto kArrayConvolve8_avx2 = all_sizes(&convolve8_avx2);

INSTANTIATE_TEST_SUITE_P(C, ConvolveTest, testing::ValuesIn(kArrayConvolve_c));
INSTANTIATE_TEST_SUITE_P(SSE2, ConvolveTest, testing::ValuesIn(kArrayConvolve_sse2));
INSTANTIATE_TEST_SUITE_P(SSSE3, ConvolveTest, testing::ValuesIn(kArrayConvolve8_ssse3));
INSTANTIATE_TEST_SUITE_P(AVX2, ConvolveTest, testing::ValuesIn(kArrayConvolve8_avx2));
// ScaledConvolveTest inherits the fixture but none of the cases of ConvolveTest, so this runs only
// its own test.
INSTANTIATE_TEST_SUITE_P(SSSE3, ScaledConvolveTest, testing::ValuesIn(kArrayConvolve8_ssse3));

}  // namespace
