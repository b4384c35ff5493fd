// Inter prediction on ramps, where a pixel's value tells where in the reference it was taken.

#include "common/inter_pred.h"

#include <gtest/gtest.h>

#include "test/unit/block_scene.h"

using namespace vek;

namespace {

using libvek_test::BlockScene;
using libvek_test::BorderedPicture;

constexpr int kSide = 32;

// A frame of kSide x kSide with up to two references.
class InterScene : public BlockScene {
 public:
  explicit InterScene(int sub_x = 1, int sub_y = 1)
      : BlockScene(kSide, kSide, sub_x, sub_y), frame_(kSide, kSide, sub_x, sub_y) {}

  // The bilinear filter keeps a ramp exact.
  BlockModeInfo& PutInter(int mi_row, int mi_col, BlockSize size, const Yv12Buffer& first,
                          const Yv12Buffer* second = nullptr) {
    mi_row_ = mi_row;
    mi_col_ = mi_col;
    BlockModeInfo& mi = Put(mi_row, mi_col, size);
    mi.filter_kind = FILT_BILINEAR;
    mi.ref_frames[0] = RF_LAST;
    mi.ref_frames[1] = second ? RF_ALTREF : RF_NONE;
    zq5_setup_dst_planes(xd.planes, frame_, mi_row, mi_col);
    UseReference(0, first);
    if (second) UseReference(1, *second);
    return mi;
  }

  void Predict() {
    const BlockSize size = std::max(xd.mode_info[0]->block_size, BSZ_8X8);
    zq5_build_inter_predictors_sb(xd, mi_row_, mi_col_, size);
  }

  // Relative to the block.
  int At(int plane, int x, int y) const {
    const PlaneView& view = xd.planes[plane].recon;
    return view.buf[y * view.stride + x];
  }

 private:
  void UseReference(int index, const Yv12Buffer& picture) {
    RefScale& scale = references_[index].scale;
    zq5_setup_scale_factors_for_frame(scale, picture.luma_crop_width, picture.luma_crop_height,
                                      kSide, kSide);
    xd.block_references[index] = &references_[index];
    zq5_setup_pre_planes(xd, index, &picture, mi_row_, mi_col_, &scale);
  }

  BorderedPicture frame_;
  FrameReference references_[2] = {};
  int mi_row_ = 0;
  int mi_col_ = 0;
};

TEST(InterPredTest, PositionFollowsVectorAndScale) {
  // The 8x8 block at luma (8, 16) on the ramp 2x + y, whose planes all have the same ramp.
  const struct {
    int ref_width, ref_height;
    MotionVector mv;
    int luma_first, luma_last, chroma_first, chroma_last;
  } cases[] = {
      {32, 32, {0, 0}, 32, 53, 16, 25},
      {32, 32, {16, -8}, 32, 53, 16, 25},   // (7, 18); chroma (3.5, 9).
      {32, 32, {0, 4}, 33, 54, 17, 26},     // (8.5, 16); chroma (4.25, 8), 16.5 rounded up.
      {32, 32, {0, -9000}, 16, 23, 8, 11},  // Far outside: the edge column,
      {32, 32, {9000, 0}, 47, 61, 23, 29},  // and the bottom row.
      {64, 64, {0, 0}, 64, 106, 32, 50},    // (16, 32) in steps of 2.
      {64, 32, {16, 8}, 54, 89, 27, 42},    // (18, 18); chroma (9, 9); x in steps of 2.
      {16, 16, {0, 0}, 16, 27, 8, 13},      // (4, 8) in steps of 1/2.
      {41, 32, {0, 0}, 37, 61, 19, 29},     // x = 10.25 in steps of 1.25; chroma takes its 0.25.
  };
  InterScene scene;
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    BorderedPicture reference(c.ref_width, c.ref_height);
    reference.Paint([](int x, int y) { return 2 * x + y; });
    scene.PutInter(2, 1, BSZ_8X8, reference).motion_vectors[0] = c.mv;
    scene.Predict();
    EXPECT_EQ(scene.At(0, 0, 0), c.luma_first);
    EXPECT_EQ(scene.At(0, 7, 7), c.luma_last);
    EXPECT_EQ(scene.At(1, 0, 0), c.chroma_first);
    EXPECT_EQ(scene.At(2, 3, 3), c.chroma_last);
  }
}

TEST(InterPredTest, CompoundAveragesAPlainAndAScaledReference) {
  BorderedPicture plain(kSide, kSide);
  BorderedPicture doubled(2 * kSide, 2 * kSide);
  plain.Paint([](int x, int) { return x; });
  doubled.Paint([](int, int y) { return y; });

  InterScene scene;
  BlockModeInfo& mi = scene.PutInter(0, 2, BSZ_16X16, plain, &doubled);
  mi.motion_vectors[0] = {0, -24};
  mi.motion_vectors[1] = {8, 0};
  scene.Predict();
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(scene.At(0, x, y), ((16 + x - 3) + 2 * (y + 1) + 1) / 2) << x << ", " << y;
    }
  }
}

TEST(InterPredTest, SubsampledPlanesAverageTheSubblockVectors) {
  // On the ramp 16x a value is a position in 1/16 pel. The block is at luma x = 8.
  constexpr int16_t kCols[4] = {-4, 1, 1, -4};
  const struct {
    int sub_x, sub_y;
    int first, last;  // The first pixel of the first and of the last 4x4 area.
  } cases[] = {
      {0, 0, 128 - 8, 192 - 8},  // Each its own, doubled.
      {0, 1, 128 - 4, 192 - 4},  // -3 / 2 is -2, doubled.
      {1, 0, 64 - 2, 64 - 2},
      {1, 1, 64 - 2, 64 - 2},  // -6 / 4 is -2.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    BorderedPicture reference(kSide, kSide, c.sub_x, c.sub_y);
    reference.Paint([](int x, int) { return std::min(16 * x, 255); });
    InterScene scene(c.sub_x, c.sub_y);
    BlockModeInfo& mi = scene.PutInter(1, 1, BSZ_4X4, reference);
    for (int i = 0; i < 4; ++i) mi.subblocks[i].motion_vectors[0] = {0, kCols[i]};
    scene.Predict();
    EXPECT_EQ(scene.At(0, 4, 0), 192 + 2);
    EXPECT_EQ(scene.At(1, 0, 0), c.first);
    EXPECT_EQ(scene.At(1, 4 * !c.sub_x, 4 * !c.sub_y), c.last);
  }
}

TEST(InterPredTest, SubblockSearchPredictsLikeTheWholeBlock) {
  libvek_test::TestRandom random;
  BorderedPicture first(kSide, kSide);
  BorderedPicture second(kSide, kSide);
  first.Paint([&](int, int) { return random.Draw8(); });
  second.Paint([&](int, int) { return random.Draw8(); });

  for (const BlockSize size : {BSZ_4X4, BSZ_4X8, BSZ_8X4}) {
    InterScene whole;
    InterScene by_parts;
    BlockModeInfo& mi = whole.PutInter(1, 2, size, first, &second);
    mi.filter_kind = FILT_SHARP;
    for (SubBlockInfo& subblock : mi.subblocks) {
      for (MotionVector& mv : subblock.motion_vectors) {
        mv = make_mv(random.Draw8() % 64 - 32, random.Draw8() % 64 - 32);
      }
    }
    whole.Predict();

    by_parts.PutInter(1, 2, size, first, &second) = mi;
    for (int row = 0; row < 2; row += num_4x4_blocks_high_lookup[size]) {
      for (int col = 0; col < 2; col += num_4x4_blocks_wide_lookup[size]) {
        zq5_build_inter_predictor_sub8x8(by_parts.xd, 0, 2 * row + col, row, col, 1, 2);
      }
    }
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(by_parts.At(0, i % 8, i / 8), whole.At(0, i % 8, i / 8))
          << "size " << int{size} << ", pixel " << i;
    }
  }
}

TEST(InterPredTest, TwelveTapFilterKeepsARampAtHalfPel) {
  BorderedPicture reference(kSide, kSide);
  reference.Paint([](int x, int y) { return 2 * x + 4 * y; });
  RefScale scale{};
  zq5_setup_scale_factors_for_frame(scale, kSide, kSide, kSide, kSide);
  zq5_convolve_init();

  alignas(16) uint8_t out[8][16] = {};
  zq5_build_inter_predictor(reference.pixel(0, 8, 8), reference.luma_stride, out[0], 16, {24, 8},
                            scale, 8, 8, 0, FILT_TEMPORAL_12TAP, MVP_SIXTEENTH_PEL, 8, 8);
  EXPECT_EQ(out[0][0], 2 * 8.5 + 4 * 9.5);
  EXPECT_EQ(out[7][7], 2 * 15.5 + 4 * 16.5);
}

}  // namespace
