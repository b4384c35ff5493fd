// The portable block metrics that the encoder calls by name, some with no SIMD twin to compare
// with, against sums written out here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "test/block_compare.h"
#include "test/random_blocks.h"
#include "test/test_random.h"
#include "vek_dsp/block_stats.h"
#include "vek_dsp/sad.h"
#include "vek_dsp/variance.h"

using namespace vek;

namespace libvek_test {
namespace {

unsigned reference_sad(const uint8_t* source, int source_stride, const uint8_t* reference,
                       int reference_stride, int width, int height) {
  unsigned sad = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      sad += std::abs(source[r * source_stride + c] - reference[r * reference_stride + c]);
    }
  }
  return sad;
}

struct MultiSad {
  std::string name;
  SadMultiFn kernel;
  int width, height, candidates;
};

// The portable form of every kernel of the table; the last figure of a name is its count of
// candidates.
const std::vector<MultiSad> kMultiSads = [] {
  std::vector<MultiSad> sads;
  for (const auto& row : kSadMultiKernels) {
    const std::string_view name = row.name;
    sads.push_back({std::string(name.substr(name.find("sad") + 3)), row.forms.c, row.shape.width,
                    row.shape.height, name.back() - '0'});
  }
  return sads;
}();

// A plane with room for any block of these strides, and a pointer to its middle row, so that
// negative strides fit as well.
struct Plane {
  static constexpr int kRows = 3 * 64 + 8;
  static constexpr int kStride = 96;

  explicit Plane(TestRandom& random) : pixels(random_pixels(random, kRows * kStride)) {}

  uint8_t* middle(int offset) { return pixels.data() + kRows / 2 * kStride + offset; }

  std::vector<uint8_t> pixels;
};

// Every element k is the single SAD at reference + k, on noise, at every alignment, with odd,
// overlapping and upward strides, and at the largest difference.
TEST(PortableMultiSadTest, EachElementIsTheSadOfItsCandidate) {
  const struct {
    int source_stride, reference_stride;
  } kStrides[] = {{64, 80}, {65, 83}, {-64, -72}, {7, 3}, {0, 1}, {96, -96}};
  TestRandom random;
  for (const MultiSad& sad : kMultiSads) {
    for (const auto& stride : kStrides) {
      for (int trial = 0; trial < 32; ++trial) {
        Plane source(random), reference(random);
        if (trial == 0) {
          std::ranges::fill(source.pixels, 255);
          std::ranges::fill(reference.pixels, 0);
        }
        const uint8_t* const src = source.middle(trial % 16);
        const uint8_t* const ref = reference.middle(trial / 2 % 16);
        uint32_t results[9];
        std::ranges::fill(results, 0xdeadbeef);
        sad.kernel(src, stride.source_stride, ref, stride.reference_stride, results);
        for (int k = 0; k < sad.candidates; ++k) {
          ASSERT_EQ(results[k], reference_sad(src, stride.source_stride, ref + k,
                                              stride.reference_stride, sad.width, sad.height))
              << sad.name << ", strides " << stride.source_stride << " and "
              << stride.reference_stride << ", trial " << trial << ", candidate " << k;
        }
        ASSERT_EQ(results[sad.candidates], 0xdeadbeef) << sad.name << ": wrote past its results";
        if (trial == 0) {
          ASSERT_EQ(results[0], 255u * sad.width * sad.height) << sad.name;
        }
      }
    }
  }
}

// Reference column c enters the elements k with c - W < k <= c, and nothing else is read.
TEST(PortableMultiSadTest, EachReferenceColumnEntersItsCandidatesOnly) {
  for (const MultiSad& sad : kMultiSads) {
    const int stride = sad.width + sad.candidates + 4;
    std::vector<uint8_t> source(sad.width * sad.height, 0);
    for (int row : {0, sad.height - 1, sad.height, -1}) {
      for (int column = 0; column < stride; ++column) {
        std::vector<uint8_t> reference((sad.height + 2) * stride, 0);
        reference[(row + 1) * stride + column] = 1;
        uint32_t results[8];
        sad.kernel(source.data(), sad.width, reference.data() + stride, stride, results);
        for (int k = 0; k < sad.candidates; ++k) {
          const bool inside = row >= 0 && row < sad.height && k <= column && column < k + sad.width;
          ASSERT_EQ(results[k], inside ? 1u : 0u)
              << sad.name << ", row " << row << ", column " << column << ", candidate " << k;
        }
      }
    }
  }
}

// The rounded mean of a packed prediction and a strided block, into a packed block.
TEST(PortableAveragePredictionTest, RoundsHalvesUp) {
  const uint8_t prediction[] = {0, 254, 0, 7, 255, 100};
  const uint8_t block[] = {255, 255, 1, 8, 255, 99, /* next row */ 0, 0, 0, 0, 0, 0};
  uint8_t output[7];
  std::ranges::fill(output, 77);
  vek_comp_avg_pred_c(output, prediction, 3, 2, block, 6);
  EXPECT_EQ(std::vector<int>(output, output + 7), std::vector<int>({128, 255, 1, 4, 128, 50, 77}));
}

TEST(PortableAveragePredictionTest, MatchesReferenceAtEveryShape) {
  TestRandom random;
  const struct {
    int width, height, stride;
  } kShapes[] = {{64, 64, 64}, {4, 4, 5}, {3, 7, 11}, {17, 2, 17}, {8, 16, 97}, {1, 1, 1}};
  for (const auto& shape : kShapes) {
    const int count = shape.width * shape.height;
    const std::vector<uint8_t> prediction = random_pixels(random, count);
    const std::vector<uint8_t> block = random_pixels(random, shape.stride * shape.height);
    std::vector<uint8_t> expected(count + 1, 33), output = expected;
    for (int i = 0; i < count; ++i) {
      const int r = i / shape.width, c = i % shape.width;
      expected[i] = (prediction[i] + block[r * shape.stride + c] + 1) >> 1;
    }
    vek_comp_avg_pred_c(output.data(), prediction.data(), shape.width, shape.height, block.data(),
                        shape.stride);
    ASSERT_TRUE(same_block(output.data(), expected.data(), count + 1, 1))
        << shape.width << "x" << shape.height;
  }
}

// Every eighth sample of every eighth row, alone or averaged with a packed prediction.
TEST(PortableAveragePredictionTest, UpsampledPredictionPicksEveryEighthSample) {
  TestRandom random;
  constexpr int kWidth = 12, kHeight = 5, kStride = kWidth * kUpsampleFactor + 3;
  const std::vector<uint8_t> upsampled = random_pixels(random, kStride * kHeight * kUpsampleFactor);
  const std::vector<uint8_t> prediction = random_pixels(random, kWidth * kHeight);
  std::vector<uint8_t> picked(kWidth * kHeight + 1, 9), averaged = picked;
  std::vector<uint8_t> expected_picked = picked, expected_averaged = picked;
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      const int sample = upsampled[r * kUpsampleFactor * kStride + c * kUpsampleFactor];
      expected_picked[r * kWidth + c] = sample;
      expected_averaged[r * kWidth + c] = (sample + prediction[r * kWidth + c] + 1) >> 1;
    }
  }
  vek_upsampled_pred_c(picked.data(), kWidth, kHeight, upsampled.data(), kStride);
  vek_comp_avg_upsampled_pred_c(averaged.data(), prediction.data(), kWidth, kHeight,
                                upsampled.data(), kStride);
  EXPECT_TRUE(same_block(picked.data(), expected_picked.data(), std::ssize(picked), 1));
  EXPECT_TRUE(same_block(averaged.data(), expected_averaged.data(), std::ssize(averaged), 1));
}

// Both sums, signed sum of differences and unsigned sum of squares.
TEST(PortableVarianceSumsTest, GetVarianceGivesBothSums) {
  TestRandom random;
  struct Kernel {
    const char* name;
    GetVarianceFn kernel;
    int size;
  };
  std::vector<Kernel> kernels;
  for (const auto& row : kGetVarianceKernels) {
    if (row.forms.c) kernels.push_back({row.name, row.forms.c, row.shape.width});
  }
  for (const auto& kernel : kernels) {
    for (int trial = 0; trial < 20; ++trial) {
      constexpr int kStride = 19;
      std::vector<uint8_t> source = random_pixels(random, kStride * kernel.size);
      std::vector<uint8_t> reference = random_pixels(random, kStride * kernel.size);
      if (trial == 0) std::ranges::fill(source, 255), std::ranges::fill(reference, 0);
      unsigned expected_sse = 0;
      int expected_sum = 0;
      for (int r = 0; r < kernel.size; ++r) {
        for (int c = 0; c < kernel.size; ++c) {
          const int d = source[r * kStride + c] - reference[r * kStride + c];
          expected_sum += d;
          expected_sse += d * d;
        }
      }
      unsigned sse = 0;
      int sum = 0;
      // Swapped, the sum changes sign and the squares stay.
      kernel.kernel(reference.data(), kStride, source.data(), kStride, &sse, &sum);
      ASSERT_EQ(sum, -expected_sum) << kernel.name << ", trial " << trial;
      ASSERT_EQ(sse, expected_sse) << kernel.name << ", trial " << trial;
    }
  }
}

// The squared deviations of the differences of two projections, which lie in 0..510.
TEST(PortableVarianceSumsTest, VectorVarianceOfProjections) {
  TestRandom random;
  for (const int bwl : {2, 3, 4}) {
    const int count = 4 << bwl;
    for (int trial = 0; trial < 100; ++trial) {
      std::vector<int16_t> a(count), b(count);
      for (int i = 0; i < count; ++i) {
        a[i] = static_cast<int16_t>(trial == 0 ? 510 : random.Below(511));
        b[i] = static_cast<int16_t>(trial == 0 ? 0 : random.Below(511));
      }
      int sum = 0, squares = 0;
      for (int i = 0; i < count; ++i) {
        sum += a[i] - b[i];
        squares += (a[i] - b[i]) * (a[i] - b[i]);
      }
      ASSERT_EQ(vek_vector_var_c(a.data(), b.data(), bwl), squares - ((sum * sum) >> (bwl + 2)))
          << count << " values, trial " << trial;
    }
  }
}

}  // namespace
}  // namespace libvek_test
