// The SIMD quantizers and metrics that have no suite of their own, against their portable forms.
// Inputs end where their kernels may stop reading, so that the sanitizer sees a stray load.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/block_geometry.h"
#include "common/quant_lookup.h"
#include "common/scan.h"
#include "encoder/encoder_instance.h"
#include "encoder/quantizer.h"
#include "test/random_blocks.h"
#include "test/test_random.h"
#include "vek_dsp/block_stats.h"
#include "vek_dsp/quantize.h"
#include "vek_dsp/sad.h"
#include "vek_dsp/variance.h"

using namespace vek;

namespace {

using libvek_test::TestRandom;
using Pixels = std::vector<uint8_t>;
using Coeffs = std::vector<tran_low_t>;

// The number of neighbouring coefficients that share a bound in random_coeffs and that
// without_quiet_groups clears together.
constexpr int kGroup = 16;

// Each group has a bound of its own: mostly 0 or at an edge of the dead zone, sometimes the
// largest.
Coeffs random_coeffs(TestRandom& random, int count, int dead_zone) {
  // A dead zone of 10 gives the bounds 0, 9, 10, 11, 80 and 32767, so groups fall just inside,
  // exactly on and just outside its edge.
  const int bounds[] = {0, dead_zone - 1, dead_zone, dead_zone + 1, 8 * dead_zone, INT16_MAX};
  Coeffs coeff(count);
  int bound = 0;
  for (int i = 0; i < count; ++i) {
    if (i % kGroup == 0) bound = bounds[random.Below(std::size(bounds))];
    // About one coefficient in eight takes the bound itself, and the others are spread from 0 up
    // to it.
    const int magnitude = random.Below(8) == 0 ? bound : random.Below(bound + 1);
    coeff[i] = wrap16(random.Coin() ? magnitude : -magnitude);
  }
  return coeff;
}

// What the fast SIMD forms do, and the portable ones do not.
Coeffs without_quiet_groups(Coeffs coeff, int limit) {
  // The first group is kept even when quiet. The size must be a multiple of kGroup, or the
  // iterator would step past the end without meeting it. With a limit of 10, a single 11 or -11
  // saves its whole group.
  for (auto group = coeff.begin() + kGroup; group != coeff.end(); group += kGroup) {
    if (std::all_of(group, group + kGroup, [=](int value) { return std::abs(value) <= limit; })) {
      std::fill_n(group, kGroup, 0);
    }
  }
  return coeff;
}

struct Quantized {
  Coeffs levels;
  Coeffs dequantized;
  uint16_t eob;
};

Quantized quantize(QuantizeFn kernel, bool fast, const Coeffs& coeff, bool skip,
                   const QuantizerRows& rows, const ScanOrder& order) {
  // Outputs start at values that make an entry left unwritten by just one of the kernels stand
  // out.
  Quantized out = {Coeffs(coeff.size(), -1), Coeffs(coeff.size(), -1), UINT16_MAX};
  // The fast kernels take their own rounding and multiplier rows but the same argument list, so
  // one call serves both kinds.
  kernel(coeff.data(), std::ssize(coeff), skip, rows.zero_bin,
         fast ? rows.fp_round : rows.quant_round, fast ? rows.fp_quant : rows.quant_mult,
         rows.quant_shift, out.levels.data(), out.dequantized.data(), rows.dequant, &out.eob,
         order.scan, order.iscan);
  return out;
}

void check_quantizer(QuantizerShape shape, QuantizeFn portable, QuantizeFn simd) {
  const bool fast = shape.fast;
  const bool half_scale = shape.only_32x32;
  const auto encoder = std::make_unique<EncoderInstance>();
  zq5_init_quantizer(*encoder);
  TestRandom random;
  for (const QuantizerRows& rows : encoder->quantizers.luma) {
    // The shift applies to the whole choice and halves it for 32x32. A fast 32x32 kernel with a
    // step of 40 gets 40 / 2 = 20, then 10.
    const int dead_zone = (fast ? rows.dequant[1] / 2 : rows.zero_bin[1]) >> half_scale;
    for (int repeat = 0; repeat < 24; ++repeat) {
      // The remainder cycles through 4x4, 8x8 and 16x16, so 24 repeats give each of them 8 turns.
      const int size = half_scale ? TXS_32X32 : repeat % TXS_32X32;
      const ScanOrder& order = zq5_intra_scan_orders[size][random.Below(kTxTypes)];
      // The shift comes after the product: 16, 64, 256 or 1024 coefficients for sizes 0 to 3, each
      // a whole number of groups.
      const Coeffs coeff = random_coeffs(random, kGroup << 2 * size, dead_zone);
      // Only the portable kernel gets the cleared input. The SIMD one sees the original and has to
      // do the clearing itself, or the results differ.
      const Coeffs heard = fast ? without_quiet_groups(coeff, dead_zone) : coeff;
      const bool skip = random.Below(16) == 0;
      const Quantized expected = quantize(portable, fast, heard, skip, rows, order);
      const Quantized actual = quantize(simd, fast, coeff, skip, rows, order);
      ASSERT_EQ(expected.levels, actual.levels) << "step " << rows.dequant[1];
      ASSERT_EQ(expected.dequantized, actual.dequantized) << "step " << rows.dequant[1];
      ASSERT_EQ(expected.eob, actual.eob) << "step " << rows.dequant[1];
    }
  }
}

// A block of every size, packed, picked from an upsampled reference with a stride of its own.
template <typename Pick>
void check_upsampled(Pick portable, Pick simd) {
  TestRandom random;
  for (int size = 0; size < kBlockSizes; ++size) {
    const int width = block_size_wide[size];
    const int height = block_size_high[size];
    const int stride = kUpsampleFactor * width + random.Below(16);
    // Picking takes one pixel in kUpsampleFactor each way, so the last one lies kUpsampleFactor -
    // 1 pixels before the end. A load may run over those but no further.
    const Pixels ref = random_pixels(random, kUpsampleFactor * ((height - 1) * stride + width));
    const Pixels second = random_pixels(random, width * height);
    Pixels expected(second.size());
    Pixels actual(second.size());
    portable(expected.data(), second.data(), width, height, ref.data(), stride);
    simd(actual.data(), second.data(), width, height, ref.data(), stride);
    EXPECT_EQ(expected, actual) << width << "x" << height;
  }
}

// The same for the picking alone, which has no packed prediction to average with.
void check_upsampled_pred(UpsampledPredKernel* portable, UpsampledPredKernel* simd) {
  // Wraps the kernel in the argument list check_upsampled calls with, dropping the packed
  // prediction.
  const auto pick = [](UpsampledPredKernel* kernel) {
    return [=](uint8_t* dst, const uint8_t*, int width, int height, const uint8_t* ref,
               int stride) { kernel(dst, width, height, ref, stride); };
  };
  check_upsampled(pick(portable), pick(simd));
}

void check_vector_var(VectorVarianceKernel* portable, VectorVarianceKernel* simd) {
  constexpr int16_t kMaxProjection = 2 * 255;
  TestRandom random;
  for (const int bwl : {2, 3, 4}) {
    std::vector<int16_t> ref(4 << bwl, 0);
    // The first comparison uses these extremes, before any random draw. At bwl 4 the 64
    // differences add up to 64 * 510 = 32640, just below the 16-bit limit of 32767.
    std::vector<int16_t> src(4 << bwl, kMaxProjection);
    for (int repeat = 0; repeat < 20; ++repeat) {
      EXPECT_EQ(portable(ref.data(), src.data(), bwl), simd(ref.data(), src.data(), bwl));
      for (int16_t& value : ref) value = wrap16(random.Below(kMaxProjection + 1));
      for (int16_t& value : src) value = wrap16(random.Below(kMaxProjection + 1));
    }
  }
}

// The suites see these sums only through a variance, which hides the sign.
void check_tile_sums(GetVarianceFn portable, GetVarianceFn simd, int side) {
  TestRandom random;
  const Pixels bright = random_pixels(random, side * side);
  // One row is enough, because a stride of 0 reads it again for each row of the tile. Against
  // black all differences share one sign, so a kernel that subtracts the wrong way round gives a
  // sum of opposite sign.
  const Pixels black(side, 0);
  unsigned sse[2];
  int sum[2];
  portable(black.data(), 0, bright.data(), side, &sse[0], &sum[0]);
  simd(black.data(), 0, bright.data(), side, &sse[1], &sum[1]);
  EXPECT_EQ(sse[0], sse[1]);
  EXPECT_EQ(sum[0], sum[1]);
}

// At every alignment of the reference, on noise and at the largest difference.
void check_sads(SadMultiFn portable, SadMultiFn simd, int width, int height) {
  constexpr int kRefStride = 48;
  TestRandom random;
  for (const bool extreme : {false, true}) {
    for (int offset = 0; offset < 16; ++offset) {
      Pixels src = random_pixels(random, width * height);
      // Holds the last row at this offset plus 16 pixels, room for candidates to the right of the
      // first and for wide loads.
      Pixels ref = random_pixels(random, (height - 1) * kRefStride + offset + width + 16);
      // Each pixel then differs by 255, so a 16x16 block would sum to 65280, close to the top of
      // 16 bits.
      if (extreme) {
        std::ranges::fill(src, 255);
        std::ranges::fill(ref, 0);
      }
      alignas(16) std::array<uint32_t, 8> expected;
      // Entries that a kernel does not fill keep this value in both arrays, so kernels with fewer
      // than eight sums compare too, and a stray write shows.
      expected.fill(UINT32_MAX);
      alignas(16) std::array<uint32_t, 8> actual = expected;
      portable(src.data(), width, &ref[offset], kRefStride, expected.data());
      simd(src.data(), width, &ref[offset], kRefStride, actual.data());
      ASSERT_EQ(expected, actual) << "offset " << offset;
    }
  }
}

// Hiding the kernel types behind a plain function lets kernels with different signatures share one
// suite.
struct Row {
  std::string name;  // The kernel's, without its prefix.
  std::function<void()> check;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

using SimdMetricsTest = testing::TestWithParam<Row>;

TEST_P(SimdMetricsTest, MatchesPortableForm) { GetParam().check(); }

// One row for each form for `isa` in `rows`: `check(shape, portable, form)`. A kernel with no
// portable form has nothing to be held against here.
template <typename Rows, typename Check>
void add_rows(std::vector<Row>& out, const Rows& rows, Isa isa, Check check) {
  for (const auto& row : rows) {
    const auto portable = row.forms.c;
    const auto form = row.forms.of(isa);
    // Leaves out kernels that lack a form for this instruction set, so each suite lists only what
    // can be compared.
    if (portable == nullptr || form == nullptr) continue;
    const auto shape = row.shape;
    // Cuts through the first underscore: vek_convolve8_horiz would become convolve8_horiz. A name
    // without one stays whole, as npos + 1 wraps to 0. The check captures by value because it runs
    // long after this loop's locals are gone.
    out.push_back({std::string(row.name).substr(std::string_view(row.name).find('_') + 1),
                   [=] { check(shape, portable, form); }});
  }
}

std::vector<Row> rows_of(Isa isa) {
  std::vector<Row> rows;
  add_rows(rows, kQuantizers, isa, check_quantizer);
  add_rows(rows, kUpsampledPredictors, isa,
           [](NoShape, auto portable, auto form) { check_upsampled_pred(portable, form); });
  add_rows(rows, kUpsampledAvgPredictors, isa,
           [](NoShape, auto portable, auto form) { check_upsampled(portable, form); });
  add_rows(rows, kVectorVariances, isa,
           [](NoShape, auto portable, auto form) { check_vector_var(portable, form); });
  // Only the width is passed on, so check_tile_sums treats these tiles as square.
  add_rows(rows, kGetVarianceKernels, isa, [](BlockShape shape, auto portable, auto form) {
    check_tile_sums(portable, form, shape.width);
  });
  add_rows(rows, kSadMultiKernels, isa, [](BlockShape shape, auto portable, auto form) {
    check_sads(portable, form, shape.width, shape.height);
  });
  return rows;
}

// Names each test by what PrintTo writes. GoogleTest accepts only letters, digits and underscores
// there and wants no name twice in a suite, so the kernel names must keep to that.
const testing::PrintToStringParamName kRowName;
INSTANTIATE_TEST_SUITE_P(SSE2, SimdMetricsTest, testing::ValuesIn(rows_of(Isa::kSse2)), kRowName);
INSTANTIATE_TEST_SUITE_P(SSE3, SimdMetricsTest, testing::ValuesIn(rows_of(Isa::kSse3)), kRowName);
INSTANTIATE_TEST_SUITE_P(SSSE3, SimdMetricsTest, testing::ValuesIn(rows_of(Isa::kSsse3)), kRowName);
INSTANTIATE_TEST_SUITE_P(SSE4_1, SimdMetricsTest, testing::ValuesIn(rows_of(Isa::kSse4_1)),
                         kRowName);
INSTANTIATE_TEST_SUITE_P(AVX, SimdMetricsTest, testing::ValuesIn(rows_of(Isa::kAvx)), kRowName);
INSTANTIATE_TEST_SUITE_P(AVX2, SimdMetricsTest, testing::ValuesIn(rows_of(Isa::kAvx2)), kRowName);

}  // namespace
