/*
 * Runs a clip through an encoder and a decoder and compares their pictures. RunLoop builds one
 * Pass per pass; its Run sets up, repeats Step until a flush yields no packet, a hook stops the
 * run or a time stamp goes back, then checks the tally. Configuration, hooks and the statistics
 * store live in EncoderTest and outlast the passes, so what EncodeFrame appends in a first pass
 * reaches the second through InitEncoder. A fatal gtest assertion returns only from the function
 * that holds it, so Run and Step look for the failure afterwards.
 */
#include "test/encode_test_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "test/codec_factory.h"
#include "test/image_planes.h"
#include "test/register_state_check.h"

namespace libvek_test {
namespace {

// Init flags of a codec that splits a frame over several packets: the encoder's asks for that, and
// the decoder's has it gather packets until an empty one ends the frame.
constexpr uint64_t kInitOutputPartitions = 0x20000;
constexpr uint64_t kInitInputFragments = 0x40000;

struct ModeSettings {
  const char* name;
  uint64_t deadline;
  unsigned passes;
};

// Indexed by TestMode, so the rows must keep the order of the enumerators. A mode added without a
// row would get a null name and zero passes.
constexpr ModeSettings kModeSettings[kTestModes] = {
    {"realtime", VEK_DEADLINE_REALTIME, 1},  {"good one-pass", VEK_DEADLINE_GOOD, 1},
    {"best one-pass", VEK_DEADLINE_BEST, 1}, {"good two-pass", VEK_DEADLINE_GOOD, 2},
    {"best two-pass", VEK_DEADLINE_BEST, 2},
};

bool is_valid(TestMode mode) { return mode >= 0 && mode < kTestModes; }

// Row and column are -1 when the images differ in format, colour space or size.
struct Mismatch {
  int row;
  int column;
  int plane;
  int first_sample;
  int second_sample;
};

// True when the images are equal; otherwise `mismatch` receives the first difference.
bool compare_img(const vek_image& first, const vek_image& second, Mismatch& mismatch) {
  if (first.fmt != second.fmt || first.color_space != second.color_space ||
      first.d_w != second.d_w || first.d_h != second.d_h) {
    mismatch.row = mismatch.column = -1;
    return false;
  }
  for (int plane = 0; plane < kImagePlanes; ++plane) {
    for (unsigned row = 0; row < plane_height(first, plane); ++row) {
      const std::span<uint8_t> samples = plane_row(first, plane, row);
      // The checks above make both rows equally long. Rows 10 20 30 and 10 20 31 stop at column 2
      // with samples 30 and 31.
      const auto [a, b] = std::ranges::mismatch(samples, plane_row(second, plane, row));
      if (a == samples.end()) continue;
      mismatch = {static_cast<int>(row), static_cast<int>(a - samples.begin()), plane, *a, *b};
      return false;
    }
  }
  return true;
}

}  // namespace

void PrintTo(TestMode mode, std::ostream* out) {
  *out << (is_valid(mode) ? kModeSettings[mode].name : "invalid mode");
}

void enable_filtered_alt_ref(Encoder* encoder) {
  encoder->Control(ZQ5_ENC_SET_AUTO_ALT_REF, 1);
  encoder->Control(ZQ5_ENC_SET_ARNR_MAX_FRAMES, 7);
  encoder->Control(ZQ5_ENC_SET_ARNR_STRENGTH, 5);
}

void Encoder::InitEncoder(VideoSource* video) {
  const vek_image* image = video->img();
  if (!image || encoder_.priv) return;
  cfg_.g_w = image->d_w;
  cfg_.g_h = image->d_h;
  cfg_.g_timebase = video->timebase();
  // The buffer points into the store, which must not grow while the encoder reads it. It is empty
  // unless a first pass has filled it.
  cfg_.rc_twopass_stats_in = stats_->buf();
  const vek_codec_err_t res =
      vek_codec_enc_init_ver(&encoder_, CodecInterface(), &cfg_, init_flags_, VEK_ENC_INIT_VERSION);
  ASSERT_EQ(VEK_CODEC_OK, res) << EncoderError();
  // A hook may override this later, since hooks with an encoder run after Start.
  if (CodecInterface() == &vek_codec_zq5_cx_algo) Control(ZQ5_ENC_SET_TILE_COLUMNS, 0);
}

void Encoder::EncodeFrame(VideoSource* video, vek_enc_frame_flags frame_flags) {
  if (video->img()) {
    EncodeFrameInternal(*video, frame_flags);
  } else {
    Flush();
  }
  // Each iterator has its own cursor, so reading the packets here leaves them all for Step to walk
  // again.
  CxDataIterator packets = GetCxData();
  while (const vek_codec_cx_pkt* pkt = packets.Next()) {
    if (pkt->kind == VEK_PACKET_FIRST_PASS_STATS) stats_->Append(*pkt);
  }
}

void Encoder::EncodeFrameInternal(const VideoSource& video, vek_enc_frame_flags frame_flags) {
  const vek_image* image = video.img();
  vek_codec_err_t res;
  if (cfg_.g_w != image->d_w || cfg_.g_h != image->d_h) {
    cfg_.g_w = image->d_w;
    cfg_.g_h = image->d_h;
    res = vek_codec_enc_config_set(&encoder_, &cfg_);
    ASSERT_EQ(VEK_CODEC_OK, res) << EncoderError();
  }
  {
    const RegisterStateCheckMMX register_check;
    res = vek_codec_encode(&encoder_, image, video.pts(), video.duration(), frame_flags, deadline_);
  }
  ASSERT_EQ(VEK_CODEC_OK, res) << EncoderError();
}

void Encoder::Flush() {
  const vek_codec_err_t res = vek_codec_encode(&encoder_, nullptr, 0, 0, 0, deadline_);
  // If the source never had a picture, InitEncoder left the context blank, and the call must then
  // report an error.
  ASSERT_EQ(encoder_.priv ? VEK_CODEC_OK : VEK_CODEC_ERROR, res) << EncoderError();
}

void Encoder::Control(int control_id, int argument) {
  const vek_codec_err_t res = vek_codec_control_(&encoder_, control_id, argument);
  ASSERT_EQ(VEK_CODEC_OK, res) << EncoderError();
}

void Encoder::Control(int control_id, vek_active_map* argument) {
  const vek_codec_err_t res = vek_codec_control_(&encoder_, control_id, argument);
  ASSERT_EQ(VEK_CODEC_OK, res) << EncoderError();
}

// One pass over the clip, with its encoder and decoder and a tally of what they did.
class EncoderTest::Pass {
 public:
  Pass(EncoderTest& test, VideoSource& video) : test_(test), video_(video) {}

  // Returns whether the run goes on.
  bool Run(unsigned index) {
    // Every pass starts the clip again, so time stamps restart too.
    test_.last_pts_ = 0;
    test_.cfg_.g_pass = test_.passes_ == 1 ? VEK_RC_ONE_PASS
                        : index == 0       ? VEK_RC_FIRST_PASS
                                           : VEK_RC_LAST_PASS;
    // Comes before Start so that the hook can still change `cfg_` for the new encoder, with
    // `g_pass` already set.
    test_.BeginPassHook(index);
    Start();
    if (!decoder_) return false;

    Outcome outcome;
    do {
      outcome = Step();
    } while (outcome == kMoreToCome);
    if (outcome == kTimeWentBack) return false;

    if (!testing::Test::HasFailure()) CheckTally(/*drained=*/outcome == kDrained);
    test_.EndPassHook();
    return test_.Continue();
  }

 private:
  enum Outcome { kMoreToCome, kDrained, kStopped, kTimeWentBack };

  bool fragmented() const { return test_.init_flags_ & kInitOutputPartitions; }

  // Leaves `decoder_` null on failure.
  void Start() {
    encoder_ =
        test_.codec_->CreateEncoder(test_.cfg_, test_.deadline_, test_.init_flags_, &test_.stats_);
    ASSERT_NE(encoder_, nullptr);
    // Begin must precede InitEncoder, which reads the picture size.
    ASSERT_NO_FATAL_FAILURE(video_.Begin());
    encoder_->InitEncoder(&video_);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    decoder_ =
        test_.codec_->CreateDecoder(test_.dec_cfg_, fragmented() ? kInitInputFragments : 0, 0);
    ASSERT_NE(decoder_, nullptr);
  }

  // One encode call, of a picture or a flush, and everything that it yields.
  Outcome Step() {
    // A picture keeps the pass going even when a lagging encoder returns nothing yet. Once the
    // source is empty, each call is a flush, and the first one without a packet returns kDrained.
    bool productive = video_.img() != nullptr;
    pictures_ += productive;
    test_.PreEncodeFrameHook(&video_);
    test_.PreEncodeFrameHook(&video_, encoder_.get());
    encoder_->EncodeFrame(&video_, test_.frame_flags_);

    const unsigned decoded_before = decoded_packets_;
    CxDataIterator packets = encoder_->GetCxData();
    while (const vek_codec_cx_pkt* pkt = packets.Next()) {
      productive = true;
      // EncodeFrame has already stored first-pass statistics, so a replacement made here does not
      // reach the store.
      pkt = test_.MutateEncoderOutputHook(pkt);
      if (pkt->kind == VEK_PACKET_PSNR) test_.PSNRPktHook(pkt);
      if (pkt->kind == VEK_PACKET_FRAME && !TakeFramePacket(pkt)) return kTimeWentBack;
    }

    if (decoded_packets_ != decoded_before) {
      // The empty packet ends the frame; before it the decoder may still be gathering.
      if (fragmented() && !Decode(nullptr, 0)) return kStopped;
      ComparePictures();
    }
    if (!test_.Continue()) return kStopped;
    video_.Next();
    return productive ? kMoreToCome : kDrained;
  }

  bool Decode(const uint8_t* data, size_t size) {
    return test_.HandleDecodeResult(decoder_->DecodeFrame(data, size), decoder_.get());
  }

  // False when the packet is older than the one before it.
  bool TakeFramePacket(const vek_codec_cx_pkt* pkt) {
    const int64_t pts = pkt->data.frame.pts;
    // The packets of a fragmented frame share their time stamp.
    if (pts != last_coded_pts_) ++coded_frames_;
    last_coded_pts_ = pts;

    if (test_.DoDecode()) {
      // True only says that time did not go back. A packet that failed to decode skips
      // `decoded_packets_`, `last_pts_` and FramePktHook.
      if (!Decode(frame_bytes(pkt), pkt->data.frame.sz)) return true;
      ++decoded_packets_;
    }
    if (pts < test_.last_pts_) {
      // FAIL returns void, so it needs a lambda inside a function that returns bool.
      [&] { FAIL() << "Time stamp " << pts << " follows " << test_.last_pts_; }();
      return false;
    }
    test_.last_pts_ = pts;
    test_.FramePktHook(pkt);
    return true;
  }

  // The encoder keeps only its latest reconstruction, so of a flush that yields several frames the
  // last is compared.
  void ComparePictures() {
    const vek_image* img_enc = encoder_->GetPreviewFrame();
    const vek_image* img_dec = decoder_->GetDxData().Next();
    // No picture means no comparison; CheckTally fails a pass in which every decode ended so.
    if (!img_dec) return;
    if (img_enc) {
      ++comparisons_;
      Mismatch mismatch = {};
      if (!compare_img(*img_enc, *img_dec, mismatch)) test_.MismatchHook(img_enc, img_dec);
    }
    // This is the time stamp of the source's current picture, not the packet's; with lag the two
    // can differ.
    test_.DecompressedFrameHook(*img_dec, video_.pts());
  }

  // Keeps a pass that checked nothing from counting as a success. A pass that a hook cut short has
  // not `drained` its encoder, which may still hold pictures.
  void CheckTally(bool drained) const {
    ASSERT_GT(pictures_, 0u) << "The source has no picture";
    if (decoded_packets_ > 0) {
      ASSERT_GT(comparisons_, 0u) << "No decoded picture was compared with the encoder's";
    }
    if (!drained || test_.cfg_.g_pass == VEK_RC_FIRST_PASS) return;
    // Without dropping, 10 pictures need 10 frames; four fragments with one time stamp count as
    // one.
    if (test_.cfg_.rc_dropframe_thresh == 0) {
      ASSERT_EQ(pictures_, coded_frames_) << "Every picture must yield a packet";
    } else {
      ASSERT_GT(coded_frames_, 0u) << "Every picture was dropped";
    }
  }

  EncoderTest& test_;
  VideoSource& video_;
  std::unique_ptr<Encoder> encoder_;
  std::unique_ptr<Decoder> decoder_;

  unsigned pictures_ = 0;
  unsigned coded_frames_ = 0;
  unsigned decoded_packets_ = 0;
  unsigned comparisons_ = 0;
  // Empty until the first frame packet, so that a first time stamp of 0 counts as new.
  std::optional<int64_t> last_coded_pts_;
};

void EncoderTest::InitializeConfig() {
  const vek_codec_err_t res = codec_->DefaultEncoderConfig(&cfg_, 0);
  dec_cfg_ = {};
  ASSERT_EQ(VEK_CODEC_OK, res);
}

void EncoderTest::SetMode(TestMode mode) {
  // A refused mode leaves `passes_` unchanged, at 0 in a new fixture, and RunLoop refuses that.
  ASSERT_TRUE(is_valid(mode)) << "Unexpected mode " << static_cast<int>(mode);
  deadline_ = kModeSettings[mode].deadline;
  passes_ = kModeSettings[mode].passes;
}

void EncoderTest::RunLoop(VideoSource* video) {
  // Cleared once a run, not once a pass, or the second pass would lose its statistics.
  stats_.Reset();
  ASSERT_TRUE(passes_ == 1 || passes_ == 2);
  for (unsigned pass = 0; pass < passes_; ++pass) {
    // The temporary Pass dies with this condition, so its encoder and decoder are gone before the
    // next pass begins.
    if (!Pass(*this, *video).Run(pass)) return;
  }
}

bool EncoderTest::Continue() const { return !testing::Test::HasFatalFailure() && !abort_; }

void EncoderTest::MismatchHook(const vek_image* img_enc, const vek_image* img_dec) {
  Mismatch mismatch = {};
  // ComparePictures does not hand its difference over, so it is found again here; equal pictures
  // fail as well.
  ASSERT_FALSE(compare_img(*img_enc, *img_dec, mismatch));
  FAIL() << "Encode/Decode mismatch found:\n"
         << "  pixel value enc/dec: " << mismatch.first_sample << "/" << mismatch.second_sample
         << "\n                plane: " << mismatch.plane
         << "\n              row/col: " << mismatch.row << "/" << mismatch.column << "\n";
}

bool EncoderTest::HandleDecodeResult(vek_codec_err_t res_dec, Decoder* decoder) {
  EXPECT_EQ(VEK_CODEC_OK, res_dec) << decoder->DecodeError();
  return res_dec == VEK_CODEC_OK;
}

}  // namespace libvek_test
