// Inverse transforms beyond the kernel suites: the shapes and forms that those leave out, overflow,
// and the choice of kernel.

#include "common/inverse_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "common/scan.h"
#include "test/block_compare.h"
#include "test/kernel_params.h"
#include "test/random_blocks.h"
#include "test/reference_block_txfm.h"
#include "test/test_random.h"
#include "vek_dsp/inv_txfm.h"

using namespace vek;

namespace libvek_test {
namespace {

// Runs inverse transform kernels, directly or through inv_txfm_add, and checks the pixels they
// leave. Coefficients is the input, Picture the destination, and Kernel calls either signature on
// a copy of the Picture, so that two kernels can start from one prediction. The portable kernels
// are first held against a double-precision forward transform. The other forms are then held
// against the portable ones or one another, and the driver against the table of full portable
// kernels or against fixed pixels.
struct Coefficients {
  // Zeroed, so that a test sets only the positions it needs. Blocks are packed: row y starts at y
  // times the block's width, not at y * 32.
  alignas(16) tran_low_t at[32 * 32] = {};
};

// A prediction at an odd address and stride, with a margin that no kernel may touch.
struct Picture {
  // A 32x32 block at row 1, column 2 leaves one row free above and below, two columns on the left
  // and three on the right.
  static constexpr int kStride = 37;
  static constexpr int kRows = 34;

  explicit Picture(uint8_t flat) { std::ranges::fill(pixels, flat); }
  explicit Picture(TestRandom& random) { draw_pixels(random, pixels, sizeof(pixels)); }

  // The array is aligned to 16 and the block starts 39 bytes in, so a kernel that assumes an
  // aligned destination fails here.
  uint8_t* block() { return pixels + kStride + 2; }

  // Compares the whole array, margin included, so a write outside the block counts as a
  // difference.
  testing::AssertionResult Equals(const Picture& expected) const {
    return same_block(pixels, expected.pixels, kStride, kRows);
  }

  alignas(16) uint8_t pixels[kStride * kRows];
};

// A kernel of either signature.
struct Kernel {
  // Both constructors are implicit, so that tables can list bare function names. Each sets one
  // pointer and leaves the other null, which is how Run tells the signatures apart.
  Kernel(InvTxfmAddFn kernel) : plain(kernel) {}
  Kernel(HybridInvTxfmAddFn kernel) : hybrid(kernel) {}

  // Takes the picture by value: the caller's prediction stays as it was. A plain kernel ignores
  // tx_type.
  Picture Run(const Coefficients& coeffs, Picture picture, int tx_type) const {
    if (plain) plain(coeffs.at, picture.block(), Picture::kStride);
    if (hybrid) hybrid(coeffs.at, picture.block(), Picture::kStride, tx_type);
    return picture;
  }

  InvTxfmAddFn plain = nullptr;
  HybridInvTxfmAddFn hybrid = nullptr;
};

// Indexed by TX_SIZE.
const Kernel kPortableKernels[kAllTxSizes] = {
    zq5_iht4x4_16_add_c,      zq5_iht8x8_64_add_c,   zq5_iht16x16_256_add_c,
    vek_idct32x32_1024_add_c, zq5_iht4x8_32_add_c,   zq5_iht8x4_32_add_c,
    zq5_iht8x16_128_add_c,    zq5_iht16x8_128_add_c, zq5_iht16x32_512_add_c,
    zq5_iht32x16_512_add_c,   zq5_iht4x16_64_add_c,  zq5_iht16x4_64_add_c,
    zq5_iht8x32_256_add_c,    zq5_iht32x8_256_add_c};

// The 32x32 entry of the table is a plain DCT kernel with no type to choose, so only type 0 is
// tried there.
int tx_types_of(int tx_size) { return tx_size == TXS_32X32 ? 1 : kTxTypes; }

TEST(InverseTransform, PortableKernelsUndoTheDoublePrecisionTransform) {
  TestRandom random;
  for (int tx_size = 0; tx_size < kAllTxSizes; ++tx_size) {
    const int width = tx_size_wide[tx_size], height = tx_size_high[tx_size];
    for (int tx_type = 0; tx_type < tx_types_of(tx_size); ++tx_type) {
      const ReferenceBlockTxfm reference(width, height, tx_type);
      for (int trial = 0; trial < 20; ++trial) {
        const Picture prediction(random);
        Picture source = prediction;
        int16_t residual[32 * 32];
        for (int i = 0; i < width * height; ++i) {
          // The residual is packed by block width while the picture has its own stride: at width
          // 8, i = 10 is row 1, column 2, or offset 39 from the block's start.
          uint8_t& pixel = source.block()[i / width * Picture::kStride + i % width];
          const uint8_t wanted = random.Draw8();
          residual[i] = wrap16(wanted - pixel);
          pixel = wanted;
        }
        Coefficients coeffs;
        reference.Forward(residual, width, coeffs.at);
        const Picture result = kPortableKernels[tx_size].Run(coeffs, prediction, tx_type);
        // Adding the decoded residual to the prediction must give back the source, give or take 1
        // for rounding. The length is that of the whole array, so the margin is looked at too.
        ASSERT_TRUE(near_block(result.pixels, source.pixels, std::ssize(source.pixels), 1))
            << width << "x" << height << ", type " << tx_type;
      }
    }
  }
}

// Two kernels that must give the same pixels.
struct KernelPair {
  std::string name;
  Kernel tested;
  Kernel reference;
  TX_SIZE tx_size;
  // Must not exceed what the tested form reads: a partial kernel matches the full one only while
  // the coefficients outside its corner are zero.
  int corner;  // Coefficients lie within this many rows and columns.
  int amplitude;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KernelPair. Without it, a failure would print the raw bytes of the struct.
void PrintTo(const KernelPair& pair, std::ostream* out) { *out << pair.name; }

class InverseKernelPairTest : public testing::TestWithParam<KernelPair> {};

// Every strip of 8 rows gets an extent of its own, since the full DCTs skip what is zero.
TEST_P(InverseKernelPairTest, SamePixels) {
  const KernelPair& pair = GetParam();
  const int width = tx_size_wide[pair.tx_size];
  const int rows = std::min(tx_size_high[pair.tx_size], pair.corner);
  const int columns = std::min(width, pair.corner);
  TestRandom random;
  for (int trial = 0; trial < 2000; ++trial) {
    Coefficients coeffs;
    // Full, half, quarter or eighth amplitude: 400, 200, 100 or 50 for kInRange.
    const int amplitude = pair.amplitude >> random.Below(4);
    // The multiplication binds first, giving 1, 4, 16 or 64: from every position filled down to
    // one in 64 on average.
    const int sparseness = 1 << 2 * random.Below(4);
    int extent = 0;
    for (int y = 0; y < rows; ++y) {
      // A third of the strips are empty. Drawing up to columns + 8 before clamping makes full
      // width common: with 8 columns, 9 of the 16 draws give all 8.
      if (y % 8 == 0)
        extent = random.Below(3) == 0 ? 0 : std::min<int>(columns, 1 + random.Below(columns + 8));
      for (int x = 0; x < extent; ++x) {
        if (random.Below(sparseness) == 0)
          coeffs.at[y * width + x] = saturate16(random.Within(amplitude));
      }
    }
    const Picture prediction(random);
    const int tx_type = trial % kTxTypes;
    ASSERT_TRUE(pair.tested.Run(coeffs, prediction, tx_type)
                    .Equals(pair.reference.Run(coeffs, prediction, tx_type)))
        << "in trial " << trial;
  }
}

// Too small for any stage to overflow, where the SIMD forms part from the portable ones.
constexpr int kInRange = 400;
// Half of the draws at this amplitude clamp to the ends of the coefficient range.
constexpr int kFullRange = 65535;

// The kernel's own name becomes the test's printed name. The remaining arguments fill KernelPair
// in order: reference, size, corner, amplitude.
#define PAIR(tested, ...) \
  { #tested, tested, __VA_ARGS__ }

const KernelPair kPortablePairs[] = {
    PAIR(vek_idct32x32_135_add_c, vek_idct32x32_1024_add_c, TXS_32X32, 16, kFullRange),
    PAIR(vek_iwht4x4_1_add_c, vek_iwht4x4_16_add_c, TXS_4X4, 1, kInRange),
};

// Each form for `isa` of a hybrid inverse of a rectangle, against the portable one.
std::vector<KernelPair> rectangles_of(Isa isa) {
  std::vector<KernelPair> pairs;
  for_each_rectangle(kHybridInvTxfmKernels, isa, [&](const auto& row, HybridInvTxfmAddFn form) {
    int tx_size = 0;
    // The search ends only at a match, so each shape in the kernel table must also be a transform
    // size.
    while (tx_size_wide[tx_size] != row.shape.width || tx_size_high[tx_size] != row.shape.height) {
      ++tx_size;
    }
    // A corner of 32 sets no limit of its own, since the test cuts it to the block's height and
    // width.
    pairs.push_back(
        {row.form_name(isa), form, row.forms.c, static_cast<TX_SIZE>(tx_size), 32, kInRange});
  });
  return pairs;
}

// Built at run time because the rectangles come from the kernel table; the square sizes are added
// by hand.
const std::vector<KernelPair> kSse2Pairs = [] {
  std::vector<KernelPair> pairs = rectangles_of(Isa::kSse2);
  pairs.push_back(
      PAIR(vek_idct16x16_256_add_sse2, vek_idct16x16_256_add_c, TXS_16X16, 16, kInRange));
  pairs.push_back(
      PAIR(vek_idct32x32_1024_add_sse2, vek_idct32x32_1024_add_c, TXS_32X32, 32, kInRange));
  return pairs;
}();

// A hostile stream can hold any coefficients, and must decode alike on every processor.
const KernelPair kSsse3Pairs[] = {
    PAIR(vek_idct32x32_34_add_ssse3, vek_idct32x32_34_add_c, TXS_32X32, 8, kInRange),
    PAIR(vek_idct32x32_135_add_ssse3, vek_idct32x32_135_add_c, TXS_32X32, 16, kInRange),
    PAIR(vek_idct32x32_1024_add_ssse3, vek_idct32x32_1024_add_c, TXS_32X32, 32, kInRange),
    PAIR(vek_idct8x8_12_add_ssse3, vek_idct8x8_12_add_sse2, TXS_8X8, 8, kFullRange),
    PAIR(vek_idct8x8_64_add_ssse3, vek_idct8x8_64_add_sse2, TXS_8X8, 8, kFullRange),
    PAIR(vek_idct32x32_34_add_ssse3, vek_idct32x32_34_add_sse2, TXS_32X32, 32, kFullRange),
    PAIR(vek_idct32x32_135_add_ssse3, vek_idct32x32_1024_add_sse2, TXS_32X32, 16, kFullRange),
    PAIR(vek_idct32x32_1024_add_ssse3, vek_idct32x32_1024_add_sse2, TXS_32X32, 32, kFullRange),
};

// At full range the reference is the SSE2 form, since the portable one may differ once a stage
// overflows.
const KernelPair kAvx2Pairs[] = {
    PAIR(zq5_iht16x16_256_add_avx2, zq5_iht16x16_256_add_sse2, TXS_16X16, 16, kFullRange),
};

#undef PAIR

// The first argument prefixes the test names, as in C/InverseKernelPairTest.SamePixels/0, so one
// instruction set can be picked by filter.
INSTANTIATE_TEST_SUITE_P(C, InverseKernelPairTest, testing::ValuesIn(kPortablePairs));
INSTANTIATE_TEST_SUITE_P(SSE2, InverseKernelPairTest, testing::ValuesIn(kSse2Pairs));
INSTANTIATE_TEST_SUITE_P(SSSE3, InverseKernelPairTest, testing::ValuesIn(kSsse3Pairs));
INSTANTIATE_TEST_SUITE_P(AVX2, InverseKernelPairTest, testing::ValuesIn(kAvx2Pairs));

// Blocks that overflow 16 bits, through whichever kernels this processor is given.
TEST(InverseTransform, OverflowSaturates) {
  const struct {
    TX_SIZE tx_size;
    int tx_type;
    std::vector<tran_low_t> first_coeffs;
    uint8_t prediction;
    int y, x;
    std::vector<uint8_t> pixels;  // From there on along the row.
  } kCases[] = {
      {TXS_4X4, TXT_DCT_DCT, {32767, 0, 32767}, 128, 0, 0, {255, 128, 128, 255}},
      {TXS_8X8, TXT_DCT_DCT, {32767, 0, 32767}, 128, 7, 0, {255, 255, 255, 0, 0, 255, 255, 255}},
      {TXS_8X8, TXT_DCT_DCT, {32767, 0, 0, 0, 1}, 128, 3, 0, {255, 255, 255, 255, 255}},
      {TXS_16X16,
       TXT_DCT_DCT,
       {32767, 0, 0, 0, 0, 0, 0, 0, 32767},
       128,
       9,
       0,
       {255, 128, 128, 255}},
      // A quantized white bar, whose ADST stage sums pass 32767.
      {TXS_16X16,
       TXT_DCT_ADST,
       {4636, 5680, -1349, -426, 7739, 7881, 1136, 1207, 6603, 5751, 497, 142, 2627, 1633, -355,
        -142},
       0,
       5,
       7,
       {255, 255}},
  };
  for (const auto& c : kCases) {
    Coefficients coeffs;
    std::ranges::copy(c.first_coeffs, coeffs.at);
    Picture picture(c.prediction);
    // The end of block is given as the full coefficient count, whatever the case fills in, so the
    // driver has no cause to choose a partial kernel.
    inv_txfm_add(coeffs.at, picture.block(), Picture::kStride,
                 {c.tx_type, c.tx_size, tx_size_2d[c.tx_size], false});
    const uint8_t* first = picture.block() + c.y * Picture::kStride + c.x;
    EXPECT_EQ(c.pixels, std::vector<uint8_t>(first, first + c.pixels.size()))
        << "case " << &c - kCases;
  }
}

TEST(InverseTransform, FinalRoundingDoesNotWrap) {
  Coefficients coeffs;
  coeffs.at[1] = 32767;
  // Row 1, column 2. Both coefficients lie in the top-left 8x8 corner, so all three forms must
  // agree on them.
  coeffs.at[32 + 2] = -32768;
  for (const InvTxfmAddFn kernel :
       {vek_idct32x32_34_add, vek_idct32x32_135_add, vek_idct32x32_1024_add}) {
    EXPECT_EQ(255, Kernel(kernel).Run(coeffs, Picture(128), 0).block()[29 * Picture::kStride + 16]);
  }
}

TEST(InverseTransform, PortableDctWraps) {
  tran_low_t values[] = {32767, 0, 32767, 0};
  vek_idct4_c(values, values);
  // The first and third inputs add up to 65534, which scaled by cos(pi/4) in fixed point is 46339,
  // and 46339 - 65536 = -19197. Their difference is 0, hence the zeros in the middle.
  EXPECT_EQ(std::vector<int>({-19197, 0, 0, -19197}), std::vector<int>(values, values + 4));
}

// Whichever kernel is chosen, no coefficient before the end of block may be lost.
TEST(InverseTransform, DriverCoversEveryEndOfBlock) {
  TestRandom random;
  // Stops at 32x16, as the driver has no kernels for the longer shapes that follow in the table.
  for (int tx_size = 0; tx_size <= TXS_32X16; ++tx_size) {
    for (int tx_type = 0; tx_type < tx_types_of(tx_size); ++tx_type) {
      // Lives across the loop below, which adds one coefficient a turn: at eob 5, the first five
      // positions in order are filled.
      Coefficients coeffs;
      for (int eob = 0; eob <= std::min(tx_size_2d[tx_size], 40); ++eob) {
        if (eob > 0) {
          const bool square = tx_size < kSquareTxSizes;
          // Squares fill in default scan order, rectangles row by row.
          const int last = square ? zq5_default_scan_orders[tx_size].scan[eob - 1] : eob - 1;
          coeffs.at[last] = random.Coin() ? 200 : -200;
        }
        for (const bool lossless : {false, true}) {
          // Lossless changes the expected kernel for 4x4 alone; at other sizes the driver must
          // give the same pixels with the flag as without.
          const Kernel full = lossless && tx_size == TXS_4X4 ? Kernel(vek_iwht4x4_16_add_c)
                                                             : kPortableKernels[tx_size];
          Picture picture(random);
          // Has to come before the driver call, which writes into the picture itself.
          const Picture expected = full.Run(coeffs, picture, tx_type);
          inv_txfm_add(coeffs.at, picture.block(), Picture::kStride,
                       {tx_type, static_cast<TX_SIZE>(tx_size), eob, lossless});
          ASSERT_TRUE(picture.Equals(expected)) << "size " << tx_size << ", type " << tx_type
                                                << ", eob " << eob << ", lossless " << lossless;
        }
      }
    }
  }
}

TEST(InverseTransform, DriverIgnoresWhatItHasNoKernelFor) {
  constexpr InverseTransformParams kCases[] = {
      {kTxTypes, TXS_4X4, 1, false},     {kTxTypes, TXS_8X8, 1, false},
      {-1, TXS_16X16, 1, false},         {TXT_ADST_DCT, TXS_32X32, 1, false},
      {TXT_DCT_DCT, TXS_4X16, 1, false}, {TXT_DCT_DCT, TXS_32X8, 1, false},
  };
  // A lone first coefficient, large enough that a kernel run by mistake would change the flat
  // picture.
  const Coefficients coeffs = {{5000}};
  for (const InverseTransformParams& params : kCases) {
    Picture picture(100);
    inv_txfm_add(coeffs.at, picture.block(), Picture::kStride, params);
    EXPECT_TRUE(picture.Equals(Picture(100))) << "size " << +params.tx_size;
  }
}

}  // namespace
}  // namespace libvek_test
