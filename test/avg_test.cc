// Block averages, integral projections and sums of coefficient magnitudes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "codec_api/vek_mem.h"
#include "test/kernel_params.h"
#include "test/random_blocks.h"
#include "test/test_random.h"
#include "vek_dsp/block_stats.h"

using namespace vek;

namespace {

// Runs each kernel on constant and random pixels and compares its result with a plain computation,
// a reference kernel or a known total. The average and projection suites share one static source
// buffer, allocated before a suite's first test and freed after its last; each test must fill it
// before calling a kernel. SatdTest allocates its own coefficients per test instead. The helpers
// near the end turn the library's kernel tables into test parameters for one instruction set.
class AverageTestBase : public testing::Test {
 public:
  static void SetUpTestSuite() {
    source_data_ = static_cast<uint8_t*>(vek_memalign(16, kSourceBytes));
  }

  // The pointer is shared by all derived suites, so it is cleared as it is freed and no later
  // suite can see a stale one.
  static void TearDownTestSuite() { vek_free(std::exchange(source_data_, nullptr)); }

 protected:
  static constexpr int kSourceBytes = 8192;

  AverageTestBase(int block_width, int block_height) : width(block_width), height(block_height) {}

  // MMX registers overlap the x87 ones, so their state is reset before other code does
  // floating-point work.
  void TearDown() override { vek_reset_mmx_state(); }

  void FillConstant(uint8_t value) const { std::fill_n(source_data_, filled_bytes, value); }

  void FillRandom() { draw_pixels(random, source_data_, filled_bytes); }

  static inline uint8_t* source_data_;

  const int width;
  const int height;
  // Rounds the width up to a multiple of 32: 16 becomes 32, and 32 stays 32. It must be declared
  // after width, from which it is initialized.
  const int source_stride = (width + 31) & ~31;
  // Not const, because IntProRowTest enlarges it to cover whole strides.
  int filled_bytes = width * height;
  libvek_test::TestRandom random;
};

// Width, height, source offset, side of the averaged block, kernel.
using AverageParam = std::tuple<int, int, int, int, BlockAverageKernel*>;

class AverageTest : public AverageTestBase, public testing::WithParamInterface<AverageParam> {
 protected:
  AverageTest() : AverageTestBase(std::get<0>(GetParam()), std::get<1>(GetParam())) {}

  // Adds up the square block pixel by pixel and expects the kernel to return the mean, rounded to
  // nearest.
  void CheckAverage() const {
    const uint8_t* const block = source_data_ + std::get<2>(GetParam());
    const int side = std::get<3>(GetParam());
    unsigned sum = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) sum += block[y * source_stride + x];
    }
    // Half the pixel count is added before dividing. For an 8x8 block with a sum of 100, (100 +
    // 32) / 64 gives 2, where plain division would give 1.
    const unsigned pixels = side * side;
    // The second call's result counts, so that a kernel whose result depends on an earlier call
    // fails.
    BlockAverageKernel* const kernel = std::get<4>(GetParam());
    kernel(block, source_stride);
    EXPECT_EQ((sum + pixels / 2) / pixels, kernel(block, source_stride));
  }
};

TEST_P(AverageTest, MinValue) {
  FillConstant(0);
  CheckAverage();
}

TEST_P(AverageTest, MaxValue) {
  FillConstant(255);
  CheckAverage();
}

TEST_P(AverageTest, Random) {
  for (int i = 0; i < 1000; ++i) {
    FillRandom();
    CheckAverage();
  }
}

// Height, tested kernel, reference kernel.
using IntProRowParam = std::tuple<int, ProjectRowKernel*, ProjectRowKernel*>;

class IntProRowTest : public AverageTestBase, public testing::WithParamInterface<IntProRowParam> {
 protected:
  IntProRowTest() : AverageTestBase(kProjectionColumns, std::get<0>(GetParam())) {
    // The kernel steps through the rows by source_stride, so every row has to be filled, along
    // with its padding. With a stride of 32, 16 rows need 512 bytes.
    filled_bytes = source_stride * height;
  }

  // Both kernels read the same source but write to separate buffers, which are then compared over
  // all columns.
  void CompareProjections() {
    std::get<2>(GetParam())(hbuf_c_.data(), source_data_, source_stride, height);
    std::get<1>(GetParam())(hbuf_asm_.data(), source_data_, source_stride, height);
    EXPECT_EQ(hbuf_c_, hbuf_asm_) << "Output mismatch";
  }

  // Only the first element starts at -1, the others at 0. A kernel that wrote nothing would thus
  // leave a value that differs from the 0 in hbuf_c_.
  std::array<int16_t, kProjectionColumns> hbuf_asm_ = {-1};
  std::array<int16_t, kProjectionColumns> hbuf_c_ = {};
};

TEST_P(IntProRowTest, MinValue) {
  FillConstant(0);
  CompareProjections();
}

TEST_P(IntProRowTest, MaxValue) {
  FillConstant(255);
  CompareProjections();
}

TEST_P(IntProRowTest, Random) {
  FillRandom();
  CompareProjections();
}

// Width, tested kernel, reference kernel.
using IntProColParam = std::tuple<int, ProjectColumnKernel*, ProjectColumnKernel*>;

class IntProColTest : public AverageTestBase, public testing::WithParamInterface<IntProColParam> {
 protected:
  // The kernel takes a single line of pixels, so the height is 1 and just `width` bytes are
  // filled.
  IntProColTest() : AverageTestBase(std::get<0>(GetParam()), 1) {}

  void CompareSums() {
    sum_c_ = std::get<2>(GetParam())(source_data_, width);
    sum_asm_ = std::get<1>(GetParam())(source_data_, width);
    EXPECT_EQ(sum_c_, sum_asm_) << "Output mismatch";
  }

  int16_t sum_asm_ = 0;
  int16_t sum_c_ = 0;
};

TEST_P(IntProColTest, MinValue) {
  FillConstant(0);
  CompareSums();
}

TEST_P(IntProColTest, MaxValue) {
  FillConstant(255);
  CompareSums();
}

TEST_P(IntProColTest, Random) {
  FillRandom();
  CompareSums();
}

// Coefficient count, kernel.
class SatdTest : public testing::TestWithParam<std::tuple<int, SatdKernel*>> {
 protected:
  static constexpr int16_t kLargest = 32640;  // Of a 16x16 Hadamard transform.

  void SetUp() override {
    std::tie(size, kernel) = GetParam();
    // Allocated anew for each test, with the 16-byte alignment that SSE2's aligned loads require.
    src_ = static_cast<int16_t*>(vek_memalign(16, size * sizeof(*src_)));
    ASSERT_TRUE(src_ != nullptr);
  }

  void TearDown() override {
    vek_reset_mmx_state();
    vek_free(src_);
  }

  // The total needs 32 bits: 1024 coefficients of 32640 add up to 33423360.
  void Check(int expected) const { EXPECT_EQ(expected, kernel(src_, size)); }

  int size = 0;
  SatdKernel* kernel = nullptr;
  int16_t* src_ = nullptr;
  libvek_test::TestRandom random;
};

TEST_P(SatdTest, MinValue) {
  std::fill_n(src_, size, -kLargest);
  // The kernel sums magnitudes, so the negative extreme must give the same positive total as the
  // positive one.
  Check(size * kLargest);
}

TEST_P(SatdTest, MaxValue) {
  std::fill_n(src_, size, kLargest);
  Check(size * kLargest);
}

TEST_P(SatdTest, Random) {
  // These totals belong to the generator's default seed and to exactly one draw per coefficient.
  // Another draw before the fill, or a change to the generator, would make them wrong.
  const std::map<int, int> totals = {{16, 205298}, {64, 1113950}, {256, 4268415}, {1024, 16954082}};
  ASSERT_TRUE(totals.contains(size)) << "Invalid satd size (" << size << ") valid: 16/64/256/1024";
  std::generate_n(src_, size, [this] { return static_cast<int16_t>(random.Draw16()); });
  Check(totals.at(size));
}

using testing::Combine;
using testing::Values;
using testing::ValuesIn;

// Each average of the table for `isa` at each (width, height, offset) of its source.
std::vector<AverageParam> averages_of(Isa isa, std::initializer_list<std::array<int, 3>> sources) {
  std::vector<AverageParam> params;
  for (const auto& row : kBlockAverages) {
    // A table row may lack a form for this instruction set; it then adds no parameters.
    if (BlockAverageKernel* const form = row.forms.of(isa)) {
      for (const auto& [width, height, offset] : sources) {
        // The shape's width serves as the side, since CheckAverage averages square blocks.
        params.emplace_back(width, height, offset, row.shape.width, form);
      }
    }
  }
  return params;
}

// Each form of a projection for `isa` with the portable one, at each length.
template <typename Kernel>
std::vector<std::tuple<int, Kernel*, Kernel*>> projections_of(
    std::span<const KernelRow<Kernel, NoShape>> rows, Isa isa) {
  std::vector<std::tuple<int, Kernel*, Kernel*>> params;
  for (const auto& row : rows) {
    if (Kernel* const form = row.forms.of(isa)) {
      // The length is the number of rows for a row projection and the width for a column one. The
      // portable form goes last, where the tests look for their reference.
      for (const int length : {16, 32, 64}) params.emplace_back(length, form, row.forms.c);
    }
  }
  return params;
}

// The buffer is 16-byte aligned, so offset 1 makes the source unaligned. The projections have no C
// suite, as their portable form is itself the reference.
INSTANTIATE_TEST_SUITE_P(C, AverageTest, ValuesIn(averages_of(Isa::kC, {{16, 16, 1}})));
INSTANTIATE_TEST_SUITE_P(C, SatdTest,
                         Combine(Values(16, 64, 256, 1024),
                                 ValuesIn(forms_of(kSatdKernels, Isa::kC))));

// Offset 0 keeps the source aligned, while 5 and 15 force unaligned loads.
INSTANTIATE_TEST_SUITE_P(SSE2, AverageTest,
                         ValuesIn(averages_of(Isa::kSse2,
                                              {{16, 16, 0}, {16, 16, 5}, {32, 32, 15}})));
INSTANTIATE_TEST_SUITE_P(SSE2, IntProRowTest,
                         ValuesIn(projections_of<ProjectRowKernel>(kRowProjections, Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(SSE2, IntProColTest,
                         ValuesIn(projections_of<ProjectColumnKernel>(kColumnProjections,
                                                                      Isa::kSse2)));
INSTANTIATE_TEST_SUITE_P(SSE2, SatdTest,
                         Combine(Values(16, 64, 256, 1024),
                                 ValuesIn(forms_of(kSatdKernels, Isa::kSse2))));

}  // namespace
