// Tile columns do not depend on each other: decoding them from right to left changes nothing.
#include <gtest/gtest.h>

#include <memory>

#include "test/clips.h"
#include "test/codec_factory.h"
#include "test/md5_helper.h"

namespace libvek_test {
namespace {

constexpr unsigned kFrames = 5;
constexpr vek_codec_dec_cfg kOneThread = {.threads = 1, .width = 0, .height = 0};

// RunLoop passes the encoder's packets to FramePktHook, which decodes each with two decoders that
// differ only in tile order and adds the pictures to one digest per decoder. The decoders live as
// long as the fixture, because later frames may predict from earlier ones. DoTest compares the
// digests at the end.
class TileIndependenceTest : public EncoderTest, public CodecTestWith2Params<int, int> {
 protected:
  // The decoders are built by their member initializers, after the base that supplies `codec_` and
  // before this body runs, so the tile order is set before any packet is decoded.
  TileIndependenceTest() : EncoderTest(std::get<0>(GetParam())) {
    init_flags_ = VEK_INIT_MEASURE_PSNR;
    inv_dec_->Control(ZQ5_DEC_SET_INVERT_TILE_ORDER, 1);
  }

  void SetUp() override {
    InitializeConfig();
    SetMode(kModeGoodTwoPass);
  }

  void PreEncodeFrameHook(VideoSource* video, Encoder* encoder) override {
    if (video->frame() != 1) return;
    encoder->Control(ZQ5_ENC_SET_TILE_COLUMNS, n_tile_cols_);
    encoder->Control(ZQ5_ENC_SET_TILE_ROWS, n_tile_rows_);
    SetCpuUsed(encoder);
  }

  // Virtual so that the derived suite can change the speed setting and keep the rest of the check.
  virtual void SetCpuUsed(Encoder* encoder) { encoder->Control(ZQ5_ENC_SET_CPU_USED, 3); }

  void FramePktHook(const vek_codec_cx_pkt* pkt) override {
    DecodeInto(md5_fw_order_, *fw_dec_, pkt);
    DecodeInto(md5_inv_order_, *inv_dec_, pkt);
    ++frames_;
  }

  void DoTest() {
    cfg_.rc_target_bitrate = 500;
    cfg_.g_lag_in_frames = 12;
    cfg_.rc_end_usage = VEK_VBR;
    // Four frames of the clip are read as one, which is wide enough for two tile columns.
    I420VideoSource video(kCollageClip, 704, 576, kUnevenTimebase.den, kUnevenTimebase.num, 0,
                          kFrames);
    ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
    // Must come before the digest comparison: if no packet arrived, two untouched digests would
    // match and prove nothing.
    ASSERT_EQ(kFrames, frames_);
    ASSERT_STREQ(md5_fw_order_.Get(), md5_inv_order_.Get());
  }

 private:
  static void DecodeInto(MD5& md5, Decoder& decoder, const vek_codec_cx_pkt* pkt) {
    // A failed assertion leaves only this helper, and FramePktHook still counts the frame. The
    // check around RunLoop is what stops DoTest then.
    const vek_codec_err_t res = decoder.DecodeFrame(frame_bytes(pkt), pkt->data.frame.sz);
    ASSERT_EQ(VEK_CODEC_OK, res) << decoder.DecodeError();
    const vek_image* picture = decoder.GetDxData().Next();
    ASSERT_NE(picture, nullptr);
    md5.AddImage(picture);
  }

  // Both are log2 of the count.
  const int n_tile_cols_ = std::get<1>(GetParam());
  const int n_tile_rows_ = std::get<2>(GetParam());
  const std::unique_ptr<Decoder> fw_dec_ = codec_->CreateDecoder(kOneThread, 0);
  const std::unique_ptr<Decoder> inv_dec_ = codec_->CreateDecoder(kOneThread, 0);
  MD5 md5_fw_order_;
  MD5 md5_inv_order_;
  unsigned frames_ = 0;
};

TEST_P(TileIndependenceTest, MD5Match) { DoTest(); }

class TileIndependenceTestLarge : public TileIndependenceTest {
 protected:
  void SetCpuUsed(Encoder* encoder) override { encoder->Control(ZQ5_ENC_SET_CPU_USED, 0); }
};

TEST_P(TileIndependenceTestLarge, MD5Match) { DoTest(); }

ZQ5_INSTANTIATE_TEST_SUITE(TileIndependenceTest, testing::Values(0, 1), testing::Values(0, 1));
ZQ5_INSTANTIATE_TEST_SUITE(TileIndependenceTestLarge, testing::Values(0, 1), testing::Values(0, 1));

}  // namespace
}  // namespace libvek_test
