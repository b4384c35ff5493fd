// Four encoder threads write exactly the stream that one does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test/codec_factory.h"
#include "test/md5_helper.h"
#include "test/y4m_video_source.h"

namespace libvek_test {
namespace {

// Encodes frames 15 to 17 of a clip with one thread, then with four, and requires equal packet
// sizes, packet digests and decoded pictures. DoTest calls Encode once per thread count. There
// RunLoop drives the hooks, which configure the encoder at the start of a pass and append to
// record_ for each frame packet. Encode then moves record_ out, so the second run starts from an
// empty one.
constexpr unsigned kStart = 15;
constexpr unsigned kLimit = 18;

// One entry per frame packet.
struct StreamRecord {
  std::vector<size_t> size_enc;
  std::vector<std::string> md5_enc;
  std::vector<std::string> md5_dec;
};

class ZQxEncoderThreadTest : public EncoderTest, public CodecTestWith2Params<TestMode, int> {
 protected:
  ZQxEncoderThreadTest() : EncoderTest(std::get<0>(GetParam())) {
    init_flags_ = VEK_INIT_MEASURE_PSNR;
  }

  void SetUp() override {
    InitializeConfig();
    SetMode(encoding_mode_);
    if (encoding_mode_ == kModeRealtime) {
      cfg_.g_resilience_flags = 1;
      cfg_.g_lag_in_frames = 0;
      cfg_.rc_end_usage = VEK_CBR;
    } else {
      cfg_.g_lag_in_frames = 3;
      cfg_.rc_end_usage = VEK_VBR;
      cfg_.rc_2pass_section_min_pct = 5;
      cfg_.rc_2pass_section_max_pct = 2000;
    }
    cfg_.rc_max_quantizer = 56;
    cfg_.rc_min_quantizer = 0;
  }

  // Without this reset, the flag left set by the one-thread run would keep the controls from the
  // encoder of the four-thread run.
  void BeginPassHook(unsigned) override { encoder_initialized_ = false; }

  void PreEncodeFrameHook(VideoSource*, Encoder* encoder) override {
    if (encoder_initialized_) return;
    encoder->Control(ZQ5_ENC_SET_TILE_COLUMNS, 2);
    encoder->Control(ZQ5_ENC_SET_TILE_ROWS, 0);
    encoder->Control(ZQ5_ENC_SET_CPU_USED, cpu_used_);
    if (encoding_mode_ == kModeRealtime) {
      encoder->Control(ZQ5_ENC_SET_AUTO_ALT_REF, 0);
      encoder->Control(ZQ5_ENC_SET_AQ_MODE, AQ_CYCLIC_REFRESH);
    } else {
      enable_filtered_alt_ref(encoder);
      encoder->Control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
    }
    encoder_initialized_ = true;
  }

  // Packet i fills index i of all three vectors. A failed assertion leaves just this hook, so
  // Encode checks for it again around RunLoop.
  void FramePktHook(const vek_codec_cx_pkt* pkt) override {
    const size_t size = pkt->data.frame.sz;
    record_.size_enc.push_back(size);
    MD5 packet_md5;
    packet_md5.AddBytes(frame_bytes(pkt), size);
    record_.md5_enc.push_back(packet_md5.Get());

    const vek_codec_err_t res = decoder_->DecodeFrame(frame_bytes(pkt), size);
    ASSERT_EQ(VEK_CODEC_OK, res) << decoder_->DecodeError();
    const vek_image* picture = decoder_->GetDxData().Next();
    ASSERT_NE(picture, nullptr);
    MD5 picture_md5;
    picture_md5.AddImage(picture);
    record_.md5_dec.push_back(picture_md5.Get());
  }

  void DoTest() {
    StreamRecord single_thr, multi_thr;
    ASSERT_NO_FATAL_FAILURE(Encode(1, single_thr));
    ASSERT_NO_FATAL_FAILURE(Encode(4, multi_thr));
    // Sizes come first because a difference there says more than two unequal digests.
    ASSERT_EQ(single_thr.size_enc, multi_thr.size_enc);
    ASSERT_EQ(single_thr.md5_enc, multi_thr.md5_enc);
    ASSERT_EQ(single_thr.md5_dec, multi_thr.md5_dec);
  }

 private:
  void Encode(unsigned threads, StreamRecord& record) {
    cfg_.rc_target_bitrate = 1000;
    cfg_.g_threads = threads;
    Y4mVideoSource video("quilta_1280_720_30.y4m", kStart, kLimit);
    ASSERT_NO_FATAL_FAILURE(RunLoop(&video));
    // Moves the results out and leaves record_ empty, or the second stream would be appended to
    // the first.
    record = std::exchange(record_, {});
    // 18 - 15 = 3 pictures. Without this check two runs that both gave nothing would pass as
    // equal.
    ASSERT_EQ(kLimit - kStart, record.md5_dec.size());
  }

  const TestMode encoding_mode_ = std::get<1>(GetParam());
  const int cpu_used_ = std::get<2>(GetParam());
  bool encoder_initialized_ = false;
  // Sees both streams in turn; the second opens with a key frame.
  const std::unique_ptr<Decoder> decoder_ =
      codec_->CreateDecoder({.threads = 0, .width = 1280, .height = 720}, 0);
  StreamRecord record_;
};

TEST_P(ZQxEncoderThreadTest, EncoderResultTest) { DoTest(); }

// Repeats the test under a second suite name, so that speeds 0 and 1 can be selected or filtered
// out on their own.
class ZQxEncoderThreadTestLarge : public ZQxEncoderThreadTest {};

TEST_P(ZQxEncoderThreadTestLarge, EncoderResultTest) { DoTest(); }

ZQ5_INSTANTIATE_TEST_SUITE(ZQxEncoderThreadTest,
                           testing::Values(kModeGoodTwoPass, kModeGoodOnePass),
                           testing::Values(2, 3));
ZQ5_INSTANTIATE_TEST_SUITE(ZQxEncoderThreadTestLarge,
                           testing::Values(kModeGoodTwoPass, kModeGoodOnePass),
                           testing::Values(0, 1));

}  // namespace
}  // namespace libvek_test
