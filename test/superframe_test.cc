// A hidden frame travels with the next shown one, in a packet whose index leads to each frame. The
// index is not optional: a frame's last tile takes all the bytes that remain.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "test/clips.h"
#include "test/codec_factory.h"
#include "test/superframe_layout.h"

namespace libvek_test {
namespace {

// Enough frames after a superframe to show that they predict correctly from its hidden frame.
constexpr int64_t kFramesAfterSuperframe = 5;

// The mode, and log2 of the tile columns and of the tile rows.
using SuperframeTestParam = std::tuple<TestMode, int, int>;

// Every frame opens with the bits 10 and ends with the range coder's zero byte.
void expect_frame_at(const uint8_t* frame, size_t size) {
  EXPECT_EQ(2, frame[0] >> 6);
  EXPECT_EQ(0, frame[size - 1]);
}

class SuperframeTest : public EncoderTest, public CodecTestWithParam<SuperframeTestParam> {
 protected:
  SuperframeTest() : EncoderTest(std::get<0>(GetParam())) {}

  void SetUp() override {
    const auto [mode, tile_cols, tile_rows] = std::get<1>(GetParam());
    InitializeConfig();
    SetMode(mode);
    n_tile_cols_ = tile_cols;
    n_tile_rows_ = tile_rows;
  }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    if (video->frame() != 1) return;
    encoder->Control(ZQ5_ENC_SET_AUTO_ALT_REF, 1);
    encoder->Control(ZQ5_ENC_SET_CPU_USED, 2);
    encoder->Control(ZQ5_ENC_SET_TILE_COLUMNS, n_tile_cols_);
    encoder->Control(ZQ5_ENC_SET_TILE_ROWS, n_tile_rows_);
  }

  void FramePktHook(const vek_codec_cx_pkt* pkt) override {
    const FramePacket& packet = pkt->data.frame;
    const SuperframeLayout layout = read_superframe_layout(packet);
    if (layout.index_size == 0) {
      if (sf_count_ > 0 && packet.pts - last_sf_pts_ >= kFramesAfterSuperframe) abort_ = true;
      return;
    }
    ++sf_count_;
    last_sf_pts_ = packet.pts;

    ASSERT_FALSE(layout.hidden_sizes.empty());
    const uint8_t* frame = frame_bytes(pkt);
    size_t remaining = packet.sz - layout.index_size;
    for (const size_t size : layout.hidden_sizes) {
      ASSERT_LT(size, remaining) << "The index leaves no room for the shown frame";
      expect_frame_at(frame, size);
      frame += size;
      remaining -= size;
    }
    expect_frame_at(frame, remaining);
  }

  int sf_count_ = 0;
  int64_t last_sf_pts_ = 0;
  int n_tile_cols_ = 0;
  int n_tile_rows_ = 0;
};

TEST_P(SuperframeTest, TestSuperframeIndexLocatesFrames) {
  cfg_.g_lag_in_frames = 25;
  I420VideoSource video = collage_clip(40);
  ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
  EXPECT_GE(sf_count_, 1);
}

// The clip is too narrow for a second tile column.
ZQ5_INSTANTIATE_TEST_SUITE(SuperframeTest,
                           testing::Values(SuperframeTestParam{kModeGoodTwoPass, 0, 0},
                                           SuperframeTestParam{kModeGoodTwoPass, 0, 1}));

}  // namespace
}  // namespace libvek_test
