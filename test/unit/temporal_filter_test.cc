/*
 * Checks the temporal filter at two levels. The first test hands single random blocks to the
 * blending function and compares every running sum and count with those of a slow reference. The
 * second queues a panning scene in an encoder, filters the middle picture and measures, plane by
 * plane, how far the result lies from the noiseless scene.
 */
#include "encoder/temporal_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "test/test_random.h"
#include "test/unit/queued_encoder.h"

using namespace vek;

namespace libvek_test {
namespace {

// Wider than the widest block, 16, so that mixing up stride and width reads the wrong pixels.
constexpr int kStride = 24;

struct BlockPair {
  int width;
  int height;
  std::vector<uint8_t> original;    // Rows are kStride apart.
  std::vector<uint8_t> prediction;  // Packed.
};

// The prediction is off by up to `noise`, and here and there by anything.
BlockPair random_pair(TestRandom& random, int width, int height, int noise) {
  BlockPair pair = {width, height, std::vector<uint8_t>(kStride * height), {}};
  for (uint8_t& pixel : pair.original) pixel = random.Draw8();
  for (int i = 0; i < width * height; ++i) {
    const int pixel = pair.original[i / width * kStride + i % width];
    // Spans pixel - noise to pixel + noise, which can leave the pixel range: 250 with a noise of 8
    // gives 242 to 258, hence the clipping.
    const int near = pixel - noise + static_cast<int>(random.Below(2 * noise + 1));
    pair.prediction.push_back(random.Below(40) == 0 ? random.Draw8() : clip_pixel(near));
  }
  return pair;
}

// The weight of one pixel, 0 to 16, from the mean squared difference over the 3x3 pixels around
// it. The window is cut at the block's edges, so a corner averages 4 pixels and an edge 6. With 9
// differences of 2 the sum is 36, 3 * 36 / 9 is 12, and strength 2 makes that 3: the factor is 13.
int reference_factor(const BlockPair& pair, int x, int y, int strength) {
  int sum = 0;
  int pixels = 0;
  for (int v = std::max(y - 1, 0); v <= std::min(y + 1, pair.height - 1); ++v) {
    for (int u = std::max(x - 1, 0); u <= std::min(x + 1, pair.width - 1); ++u, ++pixels) {
      const int difference = pair.original[v * kStride + u] - pair.prediction[v * pair.width + u];
      sum += difference * difference;
    }
  }
  return 16 - std::min(round_shift(3 * sum / pixels, strength), 16);
}

TEST(TemporalFilterTest, BlendMatchesPlainArithmetic) {
  // Starting above zero shows that the filter adds to the earlier totals. 70,000 does not fit in
  // 16 bits, nor 300 in 8.
  constexpr uint32_t kEarlierSum = 70'000;
  constexpr uint16_t kEarlierCount = 300;
  TestRandom random;
  for (const auto& [width, height] : {std::pair{16, 16}, {8, 8}, {8, 16}, {16, 8}}) {
    for (int strength = 0; strength <= 6; ++strength) {
      for (const int noise : {0, 1, 2, 3, 5, 8, 13, 21, 34, 255}) {
        const BlockPair pair = random_pair(random, width, height, noise);
        const int weight = 1 + random.Coin();
        std::vector<uint32_t> sums(width * height, kEarlierSum);
        std::vector<uint16_t> counts(width * height, kEarlierCount);
        zq5_temporal_filter_apply_c(pair.original.data(), kStride, pair.prediction.data(), width,
                                    height, strength, weight, sums.data(), counts.data());

        for (int i = 0; i < width * height; ++i) {
          const uint32_t share = weight * reference_factor(pair, i % width, i / width, strength);
          ASSERT_TRUE(counts[i] == kEarlierCount + share &&
                      sums[i] == kEarlierSum + share * pair.prediction[i])
              << width << "x" << height << ", strength " << strength << ", noise " << noise
              << ", pixel " << i;
        }
      }
    }
  }
}

// Only predictions that follow the motion, in every plane, can average the noise away. The other
// pictures are clean: noise in them would draw the search to fractional vectors, which smooth it.
TEST(TemporalFilterTest, DenoisesAPanningSceneInEverySubsampling) {
  constexpr int kWidth = 100;
  constexpr int kHeight = 84;
  constexpr int kCentre = 3;
  for (const auto& shifts : {std::pair{1, 1}, {1, 0}, {0, 1}, {0, 0}}) {
    const int shift_x = shifts.first;
    const int shift_y = shifts.second;
    const auto scene = [&](int time, int plane, int x, int y) {
      // Chroma positions are brought to luma scale, so that all planes pan alike: 2 luma pixels a
      // picture are 1 chroma pixel where the plane is halved.
      if (plane) x <<= shift_x, y <<= shift_y;
      return rolling_texture(x + 2 * time + 9 * plane, y - 2 * time);
    };
    TestRandom random;
    QueuedEncoder encoder(kWidth, kHeight, shift_x, shift_y);
    for (int time = 0; time <= 2 * kCentre; ++time) {
      encoder.push([&](int plane, int x, int y) {
        const int noise = time == kCentre ? static_cast<int>(random.Below(9)) - 4 : 0;
        return scene(time, plane, x, y) + noise;
      });
    }
    EncoderInstance& cpi = encoder.instance();
    cpi.rc.golden_boost = 2000;
    zq5_temporal_filter(cpi, kCentre);

    // Near the edges, the other pictures lack what has panned in or out.
    const auto inner_error = [&](const Yv12Buffer& frame, int plane) {
      // The farthest picture is 3 away and so displaced by 6 luma pixels, well within this margin
      // of 16.
      const int margin_x = 16 >> (plane ? shift_x : 0);
      const int margin_y = 16 >> (plane ? shift_y : 0);
      int sum = 0;
      for (int y = margin_y; y < frame.crop_height(plane) - margin_y; ++y) {
        for (int x = margin_x; x < frame.crop_width(plane) - margin_x; ++x) {
          const int difference = *frame.pixel(plane, x, y) - scene(kCentre, plane, x, y);
          sum += difference * difference;
        }
      }
      return sum;
    };
    const Yv12Buffer& noisy = zq5_lookahead_peek(*cpi.lookahead, kCentre)->picture;
    for (int plane = 0; plane < kPlanes; ++plane) {
      EXPECT_LT(inner_error(cpi.altref_buffer, plane), inner_error(noisy, plane) / 8)
          << "subsampling " << shift_x << "," << shift_y << ", plane " << plane;
    }
  }
}

}  // namespace
}  // namespace libvek_test
