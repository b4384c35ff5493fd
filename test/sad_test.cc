// The plain, compound and four-reference SAD kernels against sums written out here.

#include "vek_dsp/sad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "codec_api/vek_mem.h"
#include "test/kernel_params.h"
#include "test/random_blocks.h"
#include "test/test_random.h"
#include "test/uninstrumented.h"

using namespace vek;

namespace {

// Checks SAD kernels of three call shapes by filling shared pixel buffers and comparing each
// kernel's result with a scalar sum over the same memory. A common base holds the buffers,
// strides, fill helpers and scalar sum, while the three fixtures add only the kernel call. A test
// first adjusts a stride or pointer, then fills, then checks, since filling and checking both read
// the current members. The parameter lists at the end pair the kernels with block sizes, one list
// for each fixture and instruction set.
constexpr int kEightBitPixels = -1;

template <typename Kernel>
struct SadParam {
  int width;
  int height;
  Kernel kernel;
  // Rows built by sad_params leave this at its default, and SetUp refuses any other value.
  int bit_depth = kEightBitPixels;
};

// GoogleTest finds this by argument-dependent lookup and shows a parameter as, say, 16x8. Without
// it the raw bytes of the struct, kernel address included, would be printed.
template <typename Kernel>
void PrintTo(const SadParam<Kernel>& param, std::ostream* out) {
  *out << param.width << "x" << param.height;
}

using SadTestParam = SadParam<SadFn>;
using SadAvgTestParam = SadParam<SadAvgFn>;
using SadX4TestParam = SadParam<SadMultiRefFn>;

// Derives from plain testing::Test because the three fixtures have different parameter types; each
// adds its own WithParamInterface.
class SADTestBase : public testing::Test {
 public:
  // Runs once per instantiated suite, so its tests reuse one set of buffers. Contents carry over
  // from test to test, which is why every test fills before it checks.
  static void SetUpTestSuite() {
    source_data8_ = static_cast<uint8_t*>(vek_memalign(16, kBlockBytes));
    reference_data8_ = static_cast<uint8_t*>(vek_memalign(16, kMaxReferences * kBlockBytes));
    second_pred8_ = static_cast<uint8_t*>(vek_memalign(16, kSecondPredBytes));
  }

  static void TearDownTestSuite() {
    // The exchange nulls the static pointer as it frees, so no dangling address stays behind for
    // the next suite, which allocates again.
    vek_free(std::exchange(source_data8_, nullptr));
    vek_free(std::exchange(reference_data8_, nullptr));
    vek_free(std::exchange(second_pred8_, nullptr));
  }

 protected:
  static constexpr int kMaxReferences = 4;
  static constexpr int kBlockBytes = 32768;
  static constexpr int kSecondPredBytes = 16384;
  // The largest 8-bit pixel. Set against 0 it gives the largest difference a pixel can have.
  static constexpr uint8_t mask = 255;

  // What a kernel form reads besides the source.
  struct Inputs {
    int references;
    bool second_pred;
  };

  // The sizes are copied out of the parameter here, so the rest of the base needs no knowledge of
  // the kernel type.
  template <typename Kernel>
  SADTestBase(const SadParam<Kernel>& param, Inputs inputs)
      : width(param.width),
        height(param.height),
        bit_depth_param(param.bit_depth),
        inputs_(inputs) {}

  void SetUp() override {
    ASSERT_EQ(bit_depth_param, kEightBitPixels);
    // Tests may move these per-test pointers; the static ones keep the addresses to free.
    source_data_ = source_data8_;
    reference_data_ = reference_data8_;
    second_pred_ = second_pred8_;
    // Rounds the width up to a multiple of 32: 4 gives 32, and 64 stays 64.
    source_stride = (width + 31) & ~31;
    // Leaves a gap as wide as the block after each reference row, so a kernel that ignores the
    // stride reads the wrong pixels.
    reference_stride = 2 * width;
  }

  void TearDown() override { vek_reset_mmx_state(); }

  // References lie kBlockBytes apart, so block must stay below kMaxReferences.
  uint8_t* GetReference(int block) const { return reference_data_ + block * kBlockBytes; }

  void FillConstant(uint8_t* data, int stride, uint8_t value) const {
    for (int y = 0; y < height; ++y) std::fill_n(data + y * stride, width, value);
  }

  void FillRandom(uint8_t* data, int stride) {
    for (int y = 0; y < height; ++y) draw_pixels(random, data + y * stride, width);
  }

  void FillAllConstant(uint8_t source, uint8_t reference) const {
    FillConstant(source_data_, source_stride, source);
    for (int block = 0; block < inputs_.references; ++block) {
      FillConstant(GetReference(block), reference_stride, reference);
    }
    // The second prediction is packed, its stride being the width. At zero it halves the
    // reference: 255 becomes (255 + 0 + 1) >> 1 = 128.
    if (inputs_.second_pred) FillConstant(second_pred_, width, 0);
  }

  // Takes the source, then the references, then the second prediction from one generator, so
  // changing this order changes the pixels of each test.
  void FillAllRandom() {
    FillRandom(source_data_, source_stride);
    for (int block = 0; block < inputs_.references; ++block) {
      FillRandom(GetReference(block), reference_stride);
    }
    if (inputs_.second_pred) FillRandom(second_pred_, width);
  }

  VEK_UNINSTRUMENTED unsigned ReferenceSad(int block) const {
    const uint8_t* const reference = GetReference(block);
    unsigned sad = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int prediction = reference[y * reference_stride + x];
        // Averages with halves rounded up before the difference is taken: 10 and 13 give 12.
        if (inputs_.second_pred) prediction = (prediction + second_pred_[y * width + x] + 1) >> 1;
        sad += std::abs(source_data_[y * source_stride + x] - prediction);
      }
    }
    return sad;
  }

  static inline uint8_t* source_data8_;
  static inline uint8_t* reference_data8_;
  static inline uint8_t* second_pred8_;

  const int width;
  const int height;
  const int bit_depth_param;
  uint8_t* source_data_ = nullptr;
  uint8_t* reference_data_ = nullptr;
  uint8_t* second_pred_ = nullptr;
  int source_stride = 0;
  int reference_stride = 0;
  // GoogleTest builds a new fixture for each test, so a test's draws don't depend on which tests
  // ran before it.
  libvek_test::TestRandom random;

 private:
  const Inputs inputs_;
};

class SADTest : public SADTestBase, public testing::WithParamInterface<SadTestParam> {
 protected:
  // GetParam() is static and GoogleTest sets the parameter before construction, so it can be used
  // here although the WithParamInterface base is not yet built.
  SADTest() : SADTestBase(GetParam(), {.references = 1, .second_pred = false}) {}

  void CheckSAD() const {
    ASSERT_EQ(ReferenceSad(0),
              GetParam().kernel(source_data_, source_stride, reference_data_, reference_stride));
  }
};

class SADavgTest : public SADTestBase, public testing::WithParamInterface<SadAvgTestParam> {
 protected:
  SADavgTest() : SADTestBase(GetParam(), {.references = 1, .second_pred = true}) {}

  void CheckSAD() const {
    ASSERT_EQ(ReferenceSad(0), GetParam().kernel(source_data_, source_stride, reference_data_,
                                                 reference_stride, second_pred_));
  }
};

class SADx4Test : public SADTestBase, public testing::WithParamInterface<SadX4TestParam> {
 protected:
  SADx4Test() : SADTestBase(GetParam(), {.references = kMaxReferences, .second_pred = false}) {}

  void CheckSADs() const {
    const uint8_t* const references[] = {GetReference(0), GetReference(1), GetReference(2),
                                         GetReference(3)};
    uint32_t sads[kMaxReferences] = {};
    GetParam().kernel(source_data_, source_stride, references, reference_stride, sads);
    // EXPECT rather than ASSERT lets one run report every reference that differs.
    for (int block = 0; block < kMaxReferences; ++block) {
      EXPECT_EQ(ReferenceSad(block), sads[block]) << "block " << block;
    }
  }
};

TEST_P(SADTest, MaxRef) {
  // Sums reach their peak here: a 64x64 block would give 4096 * 255 = 1044480, far beyond 16 bits.
  FillAllConstant(0, mask);
  CheckSAD();
}

TEST_P(SADTest, MaxSrc) {
  FillAllConstant(mask, 0);
  CheckSAD();
}

TEST_P(SADTest, ShortRef) {
  // Brings the stride down to the width, so reference rows follow each other without a gap.
  reference_stride /= 2;
  FillAllRandom();
  CheckSAD();
}

TEST_P(SADTest, UnalignedRef) {
  // Makes the stride odd: at width 16 it is 31, and rows start at offsets 0, 31, 62 and so on,
  // mostly off any alignment.
  reference_stride -= 1;
  FillAllRandom();
  CheckSAD();
}

TEST_P(SADTest, ShortSrc) {
  // At width 64 the stride drops to 32, so each row overwrites the second half of the one before.
  // The check still holds, as the kernel and the scalar sum read the same finished buffer.
  source_stride /= 2;
  for (int i = 0; i < 2000; ++i) {
    FillAllRandom();
    CheckSAD();
  }
}

TEST_P(SADavgTest, MaxRef) {
  FillAllConstant(0, mask);
  CheckSAD();
}

TEST_P(SADavgTest, MaxSrc) {
  FillAllConstant(mask, 0);
  CheckSAD();
}

TEST_P(SADavgTest, ShortRef) {
  reference_stride /= 2;
  FillAllRandom();
  CheckSAD();
}

TEST_P(SADavgTest, UnalignedRef) {
  reference_stride -= 1;
  FillAllRandom();
  CheckSAD();
}

TEST_P(SADavgTest, ShortSrc) {
  source_stride /= 2;
  for (int i = 0; i < 2000; ++i) {
    FillAllRandom();
    CheckSAD();
  }
}

TEST_P(SADx4Test, MaxRef) {
  FillAllConstant(0, mask);
  CheckSADs();
}

TEST_P(SADx4Test, MaxSrc) {
  FillAllConstant(mask, 0);
  CheckSADs();
}

TEST_P(SADx4Test, ShortRef) {
  reference_stride /= 2;
  FillAllRandom();
  CheckSADs();
}

TEST_P(SADx4Test, UnalignedRef) {
  reference_stride -= 1;
  FillAllRandom();
  CheckSADs();
}

TEST_P(SADx4Test, ShortSrc) {
  source_stride /= 2;
  for (int i = 0; i < 1000; ++i) {
    FillAllRandom();
    CheckSADs();
  }
}

TEST_P(SADx4Test, SrcAlignedByWidth) {
  // Moves the source off its 16-byte alignment for narrow blocks: at width 4 it starts 4 bytes in.
  // SetUp restores the pointer for the next test.
  source_data_ += width;
  FillAllRandom();
  CheckSADs();
}

// The blocks of each family's table that have a form for the instance's instruction set.
template <typename Param, typename Rows>
std::vector<Param> sad_params(const Rows& rows, Isa isa) {
  return params_of<Param>(rows, isa, [](BlockShape shape, auto form) {
    // Positional, so it depends on the field order of SadParam.
    return Param{shape.width, shape.height, form};
  });
}

const std::vector<SadTestParam> c_tests = sad_params<SadTestParam>(kSadKernels, Isa::kC);
INSTANTIATE_TEST_SUITE_P(C, SADTest, testing::ValuesIn(c_tests));

const std::vector<SadAvgTestParam> avg_c_tests =
    sad_params<SadAvgTestParam>(kSadAvgKernels, Isa::kC);
INSTANTIATE_TEST_SUITE_P(C, SADavgTest, testing::ValuesIn(avg_c_tests));

const std::vector<SadX4TestParam> x4d_c_tests =
    sad_params<SadX4TestParam>(kSadMultiRefKernels, Isa::kC);
INSTANTIATE_TEST_SUITE_P(C, SADx4Test, testing::ValuesIn(x4d_c_tests));

const std::vector<SadTestParam> sse2_tests = sad_params<SadTestParam>(kSadKernels, Isa::kSse2);
INSTANTIATE_TEST_SUITE_P(SSE2, SADTest, testing::ValuesIn(sse2_tests));

const std::vector<SadAvgTestParam> avg_sse2_tests =
    sad_params<SadAvgTestParam>(kSadAvgKernels, Isa::kSse2);
INSTANTIATE_TEST_SUITE_P(SSE2, SADavgTest, testing::ValuesIn(avg_sse2_tests));

const std::vector<SadX4TestParam> x4d_sse2_tests =
    sad_params<SadX4TestParam>(kSadMultiRefKernels, Isa::kSse2);
INSTANTIATE_TEST_SUITE_P(SSE2, SADx4Test, testing::ValuesIn(x4d_sse2_tests));

const std::vector<SadTestParam> avx2_tests = sad_params<SadTestParam>(kSadKernels, Isa::kAvx2);
INSTANTIATE_TEST_SUITE_P(AVX2, SADTest, testing::ValuesIn(avx2_tests));

const std::vector<SadAvgTestParam> avg_avx2_tests =
    sad_params<SadAvgTestParam>(kSadAvgKernels, Isa::kAvx2);
INSTANTIATE_TEST_SUITE_P(AVX2, SADavgTest, testing::ValuesIn(avg_avx2_tests));

// This instance lists its blocks by height, the taller first.
const std::vector<SadX4TestParam> x4d_avx2_tests = [] {
  std::vector<SadX4TestParam> params = sad_params<SadX4TestParam>(kSadMultiRefKernels, Isa::kAvx2);
  // Being stable, the sort keeps table order among equal heights. The order matters because
  // GoogleTest numbers the tests by position.
  std::ranges::stable_sort(params, std::ranges::greater(), &SadX4TestParam::height);
  return params;
}();
INSTANTIATE_TEST_SUITE_P(AVX2, SADx4Test, testing::ValuesIn(x4d_avx2_tests));

}  // namespace
