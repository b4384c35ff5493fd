// Which neighbouring pixels intra prediction uses, and what it puts in place of the others.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "common/intra_pred.h"
#include "test/unit/block_scene.h"

using namespace vek;

namespace {

using libvek_test::BlockScene;
using libvek_test::BorderedPicture;
using libvek_test::TestRandom;

constexpr int kStride = 32;
using Prediction = std::array<uint8_t, kStride * kStride>;

struct TxBlock {
  int mi_row;
  int mi_col;
  BlockSize size;
  TX_SIZE tx_size;
  int row;  // In 4x4 units.
  int col;
  int plane = 0;
};

uint8_t* origin_of(const TxBlock& tx, const BlockContext& xd, const Yv12Buffer& picture) {
  const PlaneBlockContext& pd = xd.planes[tx.plane];
  return picture.pixel(tx.plane, (8 * tx.mi_col >> pd.sub_x) + 4 * tx.col,
                       (8 * tx.mi_row >> pd.sub_y) + 4 * tx.row);
}

Prediction predict(const TxBlock& tx, const BlockContext& xd, const Yv12Buffer& picture,
                   PredictionMode mode) {
  zq5_init_intra_predictors();
  const PlaneBlockContext& pd = xd.planes[tx.plane];
  alignas(16) Prediction out{};
  zq5_predict_intra_block(xd, 8 * xd.width_mi >> pd.sub_x, 8 * xd.height_mi >> pd.sub_y, tx.tx_size,
                          mode, origin_of(tx, xd, picture), picture.stride(tx.plane), out.data(),
                          kStride, tx.col, tx.row, tx.plane);
  return out;
}

// The bottom-right pixel: of all, it lies furthest along the edges.
int last_pixel(const TxBlock& tx, const Prediction& prediction) {
  return prediction[(tx_size_wide[tx.tx_size] - 1) * (kStride + 1)];
}

TEST(IntraEdgesTest, MissingEdgesHaveFixedValues) {
  const struct {
    int mi_row, mi_col;
    PredictionMode mode;
    int expected;
  } cases[] = {
      {0, 0, PM_DC, 128}, {0, 0, PM_V, 127},    {0, 0, PM_D45, 127},
      {0, 0, PM_H, 129},  {0, 0, PM_D207, 129}, {0, 0, PM_TM, 129 + 127 - 127},
      {1, 0, PM_DC, 60},  {0, 1, PM_DC, 60},    {1, 0, PM_TM, 129 + 60 - 129},
      {1, 0, PM_H, 129},  {0, 1, PM_D63, 127},  {0, 1, PM_TM, 60 + 127 - 127},
  };
  BlockScene scene(16, 16);
  BorderedPicture picture(16, 16);
  picture.Paint([](int, int) { return 60; });
  for (const auto& c : cases) {
    const TxBlock tx = {c.mi_row, c.mi_col, BSZ_8X8, TXS_8X8, 0, 0};
    scene.Put(tx.mi_row, tx.mi_col, tx.size);
    EXPECT_EQ(last_pixel(tx, predict(tx, scene.xd, picture, c.mode)), c.expected)
        << "case " << &c - cases;
  }
}

// On a ramp, the last pixel of PM_D45 and of PM_D207 tells how far the edge was read.
TEST(IntraEdgesTest, EdgesRunOnAsFarAsPixelsAreCoded) {
  const struct {
    TxBlock tx;
    int last_above_x;
    int last_left_y;  // PM_D207 goes only half a block past the block.
  } cases[] = {
      {{8, 8, BSZ_16X16, TXS_16X16, 0, 0}, 95, 87},     // Both corners lie in earlier superblocks.
      {{2, 2, BSZ_16X16, TXS_16X16, 0, 0}, 31, 31},     // The last quarter has neither.
      {{2, 4, BSZ_16X16, TXS_16X16, 0, 0}, 63, 31},     // The third has its top-right.
      {{2, 4, BSZ_16X8, TXS_8X8, 0, 0}, 47, 27},        // Both run along the block's neighbours.
      {{3, 4, BSZ_16X8, TXS_8X8, 0, 2}, 47, 31},        // The lower half, at its right end.
      {{6, 8, BSZ_16X16, TXS_16X16, 0, 0}, 95, 63},     // Nothing below the superblock.
      {{1, 1, BSZ_4X4, TXS_4X4, 1, 0}, 15, 15},         // The second sub-block is done by now,
      {{1, 1, BSZ_4X8, TXS_4X4, 1, 0}, 11, 15},         // but a right half is not.
      {{8, 8, BSZ_8X8, TXS_4X4, 0, 0, 1}, 39, 37},      // Chroma.
      {{8, 16, BSZ_16X16, TXS_16X16, 0, 0}, 151, 87},   // The frame ends inside the top-right,
      {{16, 16, BSZ_32X32, TXS_32X32, 0, 0}, 151, 135}  // or inside the block.
  };
  BlockScene scene(152, 136);
  BorderedPicture by_x(152, 136);
  BorderedPicture by_y(152, 136);
  by_x.Paint([](int x, int) { return x; });
  by_y.Paint([](int, int y) { return y; });
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    scene.Put(c.tx.mi_row, c.tx.mi_col, c.tx.size);
    EXPECT_EQ(last_pixel(c.tx, predict(c.tx, scene.xd, by_x, PM_D45)), c.last_above_x);
    EXPECT_EQ(last_pixel(c.tx, predict(c.tx, scene.xd, by_y, PM_D207)), c.last_left_y);
  }
}

// Codes a tile into two pictures that differ in every pixel not coded yet.
void expect_tile_ignores_uncoded_pixels(BlockScene& scene, TestRandom& random,
                                        BorderedPicture (&pictures)[2]) {
  pictures[0].Paint([](int, int) { return 0; });
  pictures[1].Paint([](int, int) { return 255; });

  const auto code = [&](const TxBlock& tx) {
    for (int mode = PM_DC; mode <= PM_TM; ++mode) {
      ASSERT_TRUE(predict(tx, scene.xd, pictures[0], PredictionMode(mode)) ==
                  predict(tx, scene.xd, pictures[1], PredictionMode(mode)))
          << "mode " << mode << ", size " << int{tx.size} << " at " << tx.mi_row << ", "
          << tx.mi_col << ", plane " << tx.plane << ", transform at " << tx.row << ", " << tx.col;
    }
    const int side = tx_size_wide[tx.tx_size];
    const uint8_t value = random.Draw8();
    for (const BorderedPicture& picture : pictures) {
      for (int y = 0; y < side; ++y) {
        std::memset(origin_of(tx, scene.xd, picture) + y * picture.stride(tx.plane), value, side);
      }
    }
  };

  scene.WalkRandomBlocks(random, [&](int mi_row, int mi_col, BlockSize size) {
    scene.Put(mi_row, mi_col, size).transform_size =
        TX_SIZE(random.Below(max_txsize_lookup[size] + 1));
    for (int plane = 0; plane < kPlanes; ++plane) {
      const BlockSize coded_size = std::max(size, BSZ_8X8);
      const PlaneBlockContext& pd = scene.xd.planes[plane];
      const TX_SIZE tx_size = get_plane_tx_size(scene.xd, plane);
      const int step = tx_size_wide_unit[tx_size];
      const int rows = 2 * visible_mi_rows(scene.cm, coded_size, mi_row) >> pd.sub_y;
      const int cols = 2 * visible_mi_cols(scene.cm, coded_size, mi_col) >> pd.sub_x;
      for (int row = 0; row < rows; row += step) {
        for (int col = 0; col < cols && !::testing::Test::HasFailure(); col += step) {
          code({mi_row, mi_col, size, tx_size, row, col, plane});
        }
      }
    }
  });
}

TEST(IntraEdgesTest, UncodedPixelsAndOtherTilesDoNotMatter) {
  constexpr int kWidth = 296;
  constexpr int kHeight = 216;
  constexpr TileGeometry kTiles[] = {{0, 27, 0, 16}, {0, 16, 16, 37}, {16, 27, 16, 37}};
  TestRandom random;
  for (const int layout : {0, 1, 2, 3}) {
    SCOPED_TRACE(layout);
    const int sub_x = layout & 1;
    const int sub_y = layout >> 1;
    BlockScene scene(kWidth, kHeight, sub_x, sub_y);
    BorderedPicture pictures[2] = {{kWidth, kHeight, sub_x, sub_y},
                                   {kWidth, kHeight, sub_x, sub_y}};
    for (int round = 0; round < 12; ++round) {
      scene.xd.tile = kTiles[round % 3];
      expect_tile_ignores_uncoded_pixels(scene, random, pictures);
    }
  }
}

}  // namespace
