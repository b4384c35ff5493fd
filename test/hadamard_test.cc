// The Hadamard kernels against a transform written out here. Each form has a coefficient order of
// its own, so the outputs are compared sorted.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "test/test_random.h"
#include "vek_dsp/arith.h"
#include "vek_dsp/block_stats.h"

using namespace vek;

namespace {

// Checks each Hadamard kernel by giving it and a plain reference the same random residual and
// requiring equal sorted outputs. This eight-point step runs down the columns and then along the
// rows to make the 8x8 reference, and four such blocks merge into the 16x16 one. The fixture takes
// the kernel as its parameter and the reference as a template argument, while hadamards_of picks
// the kernels from kHadamards by side and instruction set.
void hadamard_loop(const int16_t* x, int stride, int16_t* out) {
  int b[8];
  for (int i = 0; i < 8; i += 2) {
    b[i] = x[i * stride] + x[(i + 1) * stride];
    b[i + 1] = x[i * stride] - x[(i + 1) * stride];
  }
  const int c[8] = {b[0] + b[2], b[1] + b[3], b[0] - b[2], b[1] - b[3],
                    b[4] + b[6], b[5] + b[7], b[4] - b[6], b[5] - b[7]};
  // Eight ones make c = {4, 0, 0, 0, 4, 0, 0, 0}, so out[0] becomes 8 and the others 0. Which sum
  // goes to which slot has no effect on a verdict, because the outputs are sorted before they are
  // compared.
  out[0] = wrap16(c[0] + c[4]);
  out[7] = wrap16(c[1] + c[5]);
  out[3] = wrap16(c[2] + c[6]);
  out[4] = wrap16(c[3] + c[7]);
  out[2] = wrap16(c[0] - c[4]);
  out[6] = wrap16(c[1] - c[5]);
  out[1] = wrap16(c[2] - c[6]);
  out[5] = wrap16(c[3] - c[7]);
}

void reference_hadamard8x8(const int16_t* input, int stride, int16_t* out) {
  int16_t temp[64];
  for (int i = 0; i < 8; ++i) hadamard_loop(input + i, stride, temp + 8 * i);
  for (int i = 0; i < 8; ++i) hadamard_loop(temp + i, 8, out + 8 * i);
}

void reference_hadamard16x16(const int16_t* input, int stride, int16_t* out) {
  // The quadrants are stored 64 coefficients apart, so one offset names the same coefficient in
  // all four.
  reference_hadamard8x8(input, stride, out);
  reference_hadamard8x8(input + 8, stride, out + 64);
  reference_hadamard8x8(input + 8 * stride, stride, out + 128);
  reference_hadamard8x8(input + 8 * stride + 8, stride, out + 192);
  for (int16_t* a = out; a < out + 64; ++a) {
    // Halving before the second sum keeps 16 bits enough: residuals all at -256 give -16384 in
    // each quadrant, b0 = b2 = -16384 and a[0] = -32768. It also drops low bits early, so 1, 0, 1,
    // 0 yields 0, where halving the full sum would yield 1.
    const int b0 = (a[0] + a[64]) >> 1;
    const int b1 = (a[0] - a[64]) >> 1;
    const int b2 = (a[128] + a[192]) >> 1;
    const int b3 = (a[128] - a[192]) >> 1;
    a[0] = wrap16(b0 + b2);
    a[64] = wrap16(b1 + b3);
    a[128] = wrap16(b0 - b2);
    a[192] = wrap16(b1 - b3);
  }
}

template <int kSide, HadamardFn kReference>
class HadamardTestBase : public testing::TestWithParam<HadamardFn> {
 protected:
  void CompareAtBlockStride() { Compare(RandomResidual(kCoeffs), kSide); }

  void CompareAtVariousStrides() {
    // The widest stride is 56, where a 16x16 block ends at 15 * 56 + 16 = 856 of its 2048 values.
    // At stride 8 its rows overlap, which does not matter as both sides read the same data.
    const std::vector<int16_t> residual = RandomResidual(8 * kCoeffs);
    for (int stride = 8; stride < 64; stride += 8) Compare(residual, stride);
  }

 private:
  static constexpr int kCoeffs = kSide * kSide;

  std::vector<int16_t> RandomResidual(int count) {
    std::vector<int16_t> residual(count);
    for (int16_t& value : residual) value = static_cast<int16_t>(random.Generate(512) - 256);
    return residual;
  }

  void Compare(const std::vector<int16_t>& residual, int stride) const {
    alignas(16) std::array<int16_t, kCoeffs> expected = {};
    alignas(16) std::array<int16_t, kCoeffs> actual = {};
    kReference(residual.data(), stride, expected.data());
    kernel(residual.data(), stride, actual.data());
    std::ranges::sort(expected);
    std::ranges::sort(actual);
    EXPECT_EQ(expected, actual) << "stride " << stride;
  }

  const HadamardFn kernel = GetParam();
  libvek_test::TestRandom random;
};

using Hadamard8x8Test = HadamardTestBase<8, reference_hadamard8x8>;

TEST_P(Hadamard8x8Test, CompareReferenceRandom) { CompareAtBlockStride(); }
TEST_P(Hadamard8x8Test, VaryStride) { CompareAtVariousStrides(); }

// The forms of the instruction set for blocks of `side`.
std::vector<HadamardFn> hadamards_of(int side, Isa isa) {
  std::vector<HadamardFn> forms;
  for (const auto& row : kHadamards) {
    if (row.shape.width == side && row.forms.of(isa)) forms.push_back(row.forms.of(isa));
  }
  return forms;
}

INSTANTIATE_TEST_SUITE_P(C, Hadamard8x8Test, testing::ValuesIn(hadamards_of(8, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(SSE2, Hadamard8x8Test, testing::ValuesIn(hadamards_of(8, Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(SSSE3, Hadamard8x8Test, testing::ValuesIn(hadamards_of(8, Isa::kSsse3)));

using Hadamard16x16Test = HadamardTestBase<16, reference_hadamard16x16>;

TEST_P(Hadamard16x16Test, CompareReferenceRandom) { CompareAtBlockStride(); }
TEST_P(Hadamard16x16Test, VaryStride) { CompareAtVariousStrides(); }

INSTANTIATE_TEST_SUITE_P(C, Hadamard16x16Test, testing::ValuesIn(hadamards_of(16, Isa::kC)));
INSTANTIATE_TEST_SUITE_P(SSE2, Hadamard16x16Test, testing::ValuesIn(hadamards_of(16, Isa::kSse2)));

}  // namespace
