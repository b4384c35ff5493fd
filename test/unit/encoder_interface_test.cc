// The encoder as a caller meets it: configuration, controls, the encode call and its packets.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "codec_api/zq5_encoder.h"
#include "encoder/caller_config.h"
#include "encoder/interface_context.h"
#include "encoder/rate/first_pass.h"
#include "encoder/superframe_index.h"
#include "test/test_random.h"
#include "test/unit/round_trip.h"

using namespace vek;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- The rules ----

struct Settings : vek_codec_enc_cfg, EncoderExtraConfig {
  // Deriving from both structures lets FAULT name a field of either one, and lets one object be
  // passed for both parameters of validate_config and set_encoder_config.
  Settings()
      : vek_codec_enc_cfg(encoder_usage_cfg_map[0].cfg), EncoderExtraConfig(default_extra_cfg) {}

  std::string fault() const {
    CodecPrivate priv = {};
    return validate_config(priv, *this, *this) == VEK_CODEC_OK ? "" : priv.error_detail;
  }
};

FirstPassStats g_statistics[2];

// The change is pasted behind "s.", so it has to begin with a field name. The lambda captures
// nothing and therefore converts to the plain function pointer in apply.
#define FAULT(change, message)             \
  {                                        \
    [](Settings& s) { s.change; }, message \
  }

// From the last rule to the first, and the faults pile up: each must hide all those before it.
const struct {
  // Some values break a rule only against others. A g_timebase.num of 31 is too large because the
  // default denominator is 30, and the scaled size of 321 and 241 because the default picture is
  // 320x240. When a rule is added to validate_config, its row has to go to the mirrored place
  // here.
  void (*apply)(Settings&);
  const char* message;
} kFaults[] = {
    FAULT(color_space = VEK_CS_SRGB, "color_space VEK_CS_SRGB requires g_profile 1"),
    FAULT(color_range = 2, "color_range out of range [0..1]"),
    FAULT(color_space = 8, "color_space out of range [VEK_CS_UNKNOWN..VEK_CS_SRGB]"),
    FAULT(g_input_bit_depth = 12, "Source high bit-depth not supported in profile < 2"),
    FAULT(g_bit_depth = VEK_BITS_12, "Codec high bit-depth not supported in profile < 2"),
    FAULT(g_profile = 2, "Profile > 1 not supported in this build configuration"),
    FAULT(g_pass = VEK_RC_LAST_PASS, "rc_twopass_stats_in missing EOS stats packet"),
    FAULT(rc_twopass_stats_in.sz = 176, "rc_twopass_stats_in requires at least two packets."),
    FAULT(rc_twopass_stats_in.sz = 175, "rc_twopass_stats_in.sz indicates truncated packet."),
    FAULT(rc_twopass_stats_in.buf = nullptr, "rc_twopass_stats_in.buf not set."),
    FAULT(tuning = VEK_TUNE_SSIM, "Option --tune=ssim is not currently supported in ZQ5."),
    FAULT(content = 2, "content out of range [VEK_CONTENT_DEFAULT..VEK_CONTENT_INVALID - 1]"),
    FAULT(g_input_bit_depth = 7, "g_input_bit_depth out of range [8..12]"),
    FAULT(g_bit_depth = vek_bit_depth(13), "g_bit_depth out of range [VEK_BITS_8..VEK_BITS_12]"),
    FAULT(cq_level = 64, "cq_level out of range [..63]"),
    FAULT(arnr_strength = 7, "arnr_strength out of range [..6]"),
    FAULT(arnr_max_frames = 16, "arnr_max_frames out of range [..15]"),
    FAULT(sharpness = 8, "sharpness out of range [..7]"),
    FAULT(tile_rows = 3, "tile_rows out of range [..2]"),
    FAULT(tile_columns = 7, "tile_columns out of range [..6]"),
    FAULT(superblock_size = 3,
          "superblock_size out of range [VEK_SUPERBLOCK_SIZE_64X64..VEK_SUPERBLOCK_SIZE_DYNAMIC]"),
    FAULT(noise_sensitivity = 7, "noise_sensitivity out of range [..6]"),
    FAULT(cpu_used = -9, "cpu_used out of range [-8..8]"),
    FAULT(enable_auto_alt_ref = 3, "enable_auto_alt_ref out of range [..2]"),
    FAULT(kf_min_dist = 5, "kf_min_dist not supported in auto mode, use 0 or kf_max_dist instead."),
    FAULT(rc_scaled_height = 241, "rc_scaled_height out of range [..cfg->g_h]"),
    FAULT(rc_scaled_width = 321, "rc_scaled_width out of range [..cfg->g_w]"),
    FAULT(max_gf_interval = 23,
          "max_gf_interval out of range [extra_cfg->min_gf_interval..(MAX_LAG_BUFFERS - 1)]"),
    FAULT(max_gf_interval = 1, "max_gf_interval out of range [2..(MAX_LAG_BUFFERS - 1)]"),
    FAULT(max_gf_interval = 25, "max_gf_interval out of range [..MAX_LAG_BUFFERS - 1]"),
    FAULT(min_gf_interval = 25, "min_gf_interval out of range [..MAX_LAG_BUFFERS - 1]"),
    FAULT(g_pass = vek_rc_pass(-1), "g_pass out of range [VEK_RC_ONE_PASS..VEK_RC_LAST_PASS]"),
    FAULT(rc_resize_down_thresh = 101, "rc_resize_down_thresh out of range [..100]"),
    FAULT(rc_resize_up_thresh = 101, "rc_resize_up_thresh out of range [..100]"),
    FAULT(rc_dropframe_thresh = 101, "rc_dropframe_thresh out of range [..100]"),
    FAULT(rc_resize_allowed = 2, "rc_resize_allowed expected boolean"),
    FAULT(kf_mode = vek_kf_mode(2), "kf_mode out of range [VEK_KF_DISABLED..VEK_KF_AUTO]"),
    FAULT(rc_2pass_vbr_bias_pct = 101, "rc_2pass_vbr_bias_pct out of range [..100]"),
    FAULT(rc_overshoot_pct = 101, "rc_overshoot_pct out of range [..100]"),
    FAULT(rc_undershoot_pct = 101, "rc_undershoot_pct out of range [..100]"),
    FAULT(rc_end_usage = vek_rc_end_usage(4), "rc_end_usage out of range [VEK_VBR..VEK_Q]"),
    FAULT(g_lag_in_frames = 26, "g_lag_in_frames out of range [..MAX_LAG_BUFFERS]"),
    FAULT(g_threads = 65, "g_threads out of range [..64]"),
    FAULT(frame_periodic_boost = 2, "frame_periodic_boost out of range [..1]"),
    FAULT(aq_mode = 5, "aq_mode out of range [0..AQ_MODE_COUNT - 1]"),
    FAULT(lossless = 2, "lossless expected boolean"),
    FAULT(rc_min_quantizer = 64, "rc_min_quantizer out of range [..cfg->rc_max_quantizer]"),
    FAULT(rc_max_quantizer = 64, "rc_max_quantizer out of range [..63]"),
    FAULT(g_profile = 4, "g_profile out of range [..3]"),
    FAULT(g_timebase.num = 31, "g_timebase.num out of range [1..cfg->g_timebase.den]"),
    FAULT(g_timebase.den = 0, "g_timebase.den out of range [1..1000000000]"),
    FAULT(g_h = 65536, "g_h out of range [1..65535]"),
    FAULT(g_w = 0, "g_w out of range [1..65535]"),
};

TEST(EncoderSettings, FirstBrokenRuleIsNamed) {
  Settings settings;
  settings.rc_resize_allowed = 1;
  // 24 is the largest minimum allowed, so a max_gf_interval of 23 lies within its own range but
  // below the minimum, and reaches the rule that compares the two.
  settings.min_gf_interval = 24;
  // Two whole packets satisfy the rules on buffer and size, so that the change to VEK_RC_LAST_PASS
  // first meets the missing end-of-stream packet: the array is static and thus all zero. The later
  // rows then cut the size to 176 and 175 bytes and drop the buffer.
  settings.rc_twopass_stats_in = {g_statistics, sizeof(g_statistics)};
  ASSERT_EQ(settings.fault(), "");
  // The settings are never reset between rows. A row therefore passes only if its rule is checked
  // ahead of all the rules that earlier rows have broken.
  for (const auto& [apply, message] : kFaults) {
    apply(settings);
    EXPECT_EQ(settings.fault(), message);
  }
}

TEST(EncoderSettings, DerivedValues) {
  Settings settings;
  // Each mapping first checks that the settings are valid and then fills a zeroed config, so
  // nothing carries over from the first mapping to the second except through settings.
  const auto mapped = [&settings] {
    EXPECT_EQ(settings.fault(), "");
    EncoderConfig config = {};
    set_encoder_config(config, settings, settings);
    return config;
  };
  // 180 frames per second is the highest rate taken from the time base. The second mapping, with
  // 1/181, gets 30 instead.
  settings.g_timebase = {1, 180};
  settings.cpu_used = -8;
  settings.rc_buffer_ms = 1000;
  settings.kf_max_dist = UINT32_MAX;
  // 0x80000000 is one more than INT32_MAX, the smallest value that a signed field cannot hold, and
  // has to be clamped instead of turning negative.
  settings.rc_2pass_section_min_pct = settings.rc_2pass_section_max_pct = 0x80000000;
  // As a control leaves -1.
  settings.rc_max_intra_bitrate_pct = settings.rc_max_inter_bitrate_pct = UINT32_MAX;
  // The same UINT32_MAX ends differently by field: the intra and inter limits get their -1 back,
  // while the boost is clamped to INT32_MAX.
  settings.gf_cbr_boost_pct = UINT32_MAX;
  settings.rc_resize_allowed = 1;
  // With only the width given, the resize mode is adaptive. The second mapping adds the height,
  // and the mode becomes a fixed size.
  settings.rc_scaled_width = 320;
  EncoderConfig config = mapped();
  EXPECT_EQ(config.frame_rate, 180);
  EXPECT_EQ(config.speed, 8);
  // The rc_buffer_ms of 1000 has no effect here. It counts in the second mapping, where VEK_CBR is
  // set.
  EXPECT_EQ(config.buffer_size_ms, 240000);
  EXPECT_EQ(config.kf_max_interval, INT32_MAX);
  EXPECT_EQ(config.vbr_min_section_pct, INT32_MAX);
  EXPECT_EQ(config.vbr_max_section_pct, INT32_MAX);
  EXPECT_EQ(config.max_intra_bitrate_pct, -1);
  EXPECT_EQ(config.max_inter_bitrate_pct, -1);
  EXPECT_EQ(config.gf_cbr_boost_pct, INT32_MAX);
  EXPECT_TRUE(config.auto_key_frames);
  EXPECT_EQ(config.resize_mode, RESIZE_ADAPTIVE);
  EXPECT_EQ(config.worst_qindex, 255);

  settings.g_timebase = {1, 181};
  settings.rc_end_usage = VEK_CBR;
  // Equal minimum and maximum distances leave the encoder no choice of where key frames go, which
  // turns automatic key frames off.
  settings.kf_min_dist = settings.kf_max_dist = 30;
  settings.rc_scaled_height = 240;
  // A lowest quantizer of 63 asks for the coarsest coding, and lossless has to win over it.
  settings.rc_min_quantizer = 63;
  settings.lossless = 1;
  settings.g_pass = VEK_RC_FIRST_PASS;
  config = mapped();
  EXPECT_EQ(config.frame_rate, 30);
  EXPECT_EQ(config.buffer_size_ms, 1000);
  EXPECT_FALSE(config.auto_key_frames);
  EXPECT_EQ(config.resize_mode, RESIZE_FIXED_SIZE);
  EXPECT_TRUE(is_lossless_requested(config));
  EXPECT_EQ(config.lag_in_frames, 0);
}

TEST(SuperframeIndex, FieldsAreAsWideAsTheLargestFrameNeeds) {
  // The marker byte stands at both ends: 0xc0, plus 8 for each byte of field width beyond the
  // first, plus the count of hidden frames. Sizes are stored less one, low byte first. So 5000
  // becomes 4999, or 0x1387, in two bytes 0x87 0x13, and the marker is 0xc0 + 8 + 1 = 0xc9. Since
  // 256 is stored as 255, it still fits one byte, while 257 widens the fields of all frames in the
  // index.
  const struct {
    std::vector<size_t> hidden_sizes;
    Bytes index;
  } cases[] = {
      {{100}, {0xc1, 0x63, 0xc1}},
      {{5000}, {0xc9, 0x87, 0x13, 0xc9}},
      {{1, 2, 3, 4, 5, 6, 256}, {0xc7, 0, 1, 2, 3, 4, 5, 0xff, 0xc7}},
      {{257, 1}, {0xca, 0, 1, 0, 0, 0xca}},
      {{0x1000000}, {0xd1, 0xff, 0xff, 0xff, 0xd1}},
      {{0x1000001}, {0xd9, 0, 0, 0, 1, 0xd9}},
  };
  for (const auto& [hidden_sizes, expected] : cases) {
    // The writer gets a buffer of the largest possible size and returns the length that it used,
    // to which the vector is then cut.
    Bytes index(kMaxSuperframeIndexSize);
    index.resize(write_superframe_index(hidden_sizes, index.data()));
    EXPECT_EQ(index, expected);
  }
}

// ---- A live encoder ----

// Noise on planes that have not a byte to spare.
struct Image : vek_image {
  Image(unsigned width, unsigned height, vek_img_fmt format = VEK_IMG_FMT_I420) : vek_image{} {
    // An alignment of 1 leaves no padding between rows, so samples() can treat all planes as one
    // run of bytes.
    vek_img_alloc(this, format, width, height, 1);
    libvek_test::TestRandom random;
    for (uint8_t& sample : samples()) sample = random.Draw8();
  }
  // The destructor frees the planes, so a copy would free them twice. Converting an Image to a
  // plain vek_image, as the reference arguments below do, copies only the header, and the planes
  // still belong to the Image.
  Image(const Image&) = delete;
  ~Image() { vek_img_free(this); }

  // For 50x34 in 4:2:0 at 12 bits per pixel this is 50 * 34 * 12 / 8 = 2550 bytes. The span is
  // writable even from a const Image, which the tests use to fill images declared const.
  std::span<uint8_t> samples() const { return {data, w * h * bits_per_pixel / 8}; }
  Bytes bytes() const { return {samples().begin(), samples().end()}; }
};

class EncoderInterface : public testing::Test {
 protected:
  static constexpr unsigned kWidth = 50, kHeight = 34;

  // Only the configuration is prepared here, so a test can change cfg_ before it calls open().
  // With a lag of 0, each picture comes out in the call that takes it.
  EncoderInterface() {
    vek_codec_enc_config_default(vek_codec_zq5_cx(), &cfg_, 0);
    cfg_.g_w = kWidth;
    cfg_.g_h = kHeight;
    cfg_.g_lag_in_frames = 0;
  }
  ~EncoderInterface() override { vek_codec_destroy(&codec_); }

  // A test may call this repeatedly to start over with a changed cfg_. The packet list starts
  // empty again, but pts_ runs on, and a test that needs a certain first time stamp has to set it.
  void open() {
    vek_codec_destroy(&codec_);
    packets_.clear();
    ASSERT_EQ(vek_codec_enc_init_ver(&codec_, vek_codec_zq5_cx(), &cfg_, 0, VEK_ENC_INIT_VERSION),
              VEK_CODEC_OK);
    ASSERT_EQ(control(ZQ5_ENC_SET_CPU_USED, 4), VEK_CODEC_OK);
  }

  template <typename Argument>
  vek_codec_err_t control(int id, Argument argument) {
    return vek_codec_control_(&codec_, id, argument);
  }

  // Pictures take one time stamp after another; a flush takes none.
  vek_codec_err_t encode(const vek_image* image, vek_enc_frame_flags flags = 0) {
    // The time stamp is used up before the encoder has accepted the picture, so a refused picture
    // leaves a gap in the stamps.
    const int64_t pts = image ? pts_++ : pts_;
    const auto status = vek_codec_encode(&codec_, image, pts, 1, flags, VEK_DEADLINE_GOOD);
    CodecIterator iterator = nullptr;
    // Packets are collected even when the call has failed. Each is taken for a frame packet
    // without a look at its kind, so a test that asks for PSNR packets has to fetch them itself.
    while (const vek_codec_cx_pkt* packet = vek_codec_get_cx_data(&codec_, &iterator)) {
      packets_.push_back(packet->data.frame);
    }
    return status;
  }

  // Flushes until the lookahead is empty.
  void drain() {
    // One flush may release several packets or only one, so flushing goes on until a call adds
    // nothing. On an empty lookahead that is the first call.
    size_t before;
    do {
      before = packets_.size();
      ASSERT_EQ(encode(nullptr), VEK_CODEC_OK) << detail();
    } while (packets_.size() != before);
  }

  void encode_pictures(int count) {
    // A profile other than 0 gets 4:4:4 pictures, because a profile-1 encoder refuses 4:2:0. The
    // size follows cfg_ too, so cfg_ must match what the encoder has in force.
    const Image image(cfg_.g_w, cfg_.g_h, cfg_.g_profile ? VEK_IMG_FMT_I444 : VEK_IMG_FMT_I420);
    for (int i = 0; i < count; ++i) ASSERT_EQ(encode(&image), VEK_CODEC_OK) << detail();
  }

  std::string detail() const {
    const char* text = vek_codec_error_detail(&codec_);
    return text ? text : "";
  }

  bool last_is_key() const { return packets_.back().flags & VEK_FRAME_IS_KEY; }

  vek_codec_enc_cfg cfg_;
  CodecContext codec_ = {};
  int64_t pts_ = 0;
  std::vector<FramePacket> packets_;  // Their bytes are gone with the next call.
};

TEST_F(EncoderInterface, SettersTakeTheirWholeRangeAndNoMore) {
  // For each setter, largest is accepted and largest + 1 refused, and field is how the refusal has
  // to begin. For the tuning, 1 is an existing mode that is not supported, hence the different
  // text.
  const struct {
    int id, largest;
    std::string field;
  } setters[] = {
      {ZQ5_ENC_SET_CPU_USED, 8, "cpu_used"},
      {ZQ5_ENC_SET_AUTO_ALT_REF, 2, "enable_auto_alt_ref"},
      {ZQ5_ENC_SET_SHARPNESS, 7, "sharpness"},
      {ZQ5_ENC_SET_TILE_COLUMNS, 6, "tile_columns"},
      {ZQ5_ENC_SET_TILE_ROWS, 2, "tile_rows"},
      {ZQ5_ENC_SET_ARNR_MAX_FRAMES, 15, "arnr_max_frames"},
      {ZQ5_ENC_SET_ARNR_STRENGTH, 6, "arnr_strength"},
      {ZQ5_ENC_SET_TUNING, 0, "Option --tune=ssim"},
      {ZQ5_ENC_SET_CQ_LEVEL, 63, "cq_level"},
      {ZQ5_ENC_SET_AQ_MODE, 4, "aq_mode"},
      {ZQ5_ENC_SET_FRAME_PERIODIC_BOOST, 1, "frame_periodic_boost"},
      {ZQ5_ENC_SET_TUNE_CONTENT, 1, "content"},
      {ZQ5_ENC_SET_COLOR_RANGE, 1, "color_range"},
      {ZQ5_ENC_SET_NOISE_SENSITIVITY, 6, "noise_sensitivity"},
      {ZQ5_ENC_SET_MIN_GF_INTERVAL, 24, "min_gf_interval"},
      {ZQ5_ENC_SET_MAX_GF_INTERVAL, 24, "max_gf_interval"},
      {ZQ5_ENC_SET_SUPERBLOCK_SIZE, 2, "superblock_size"},
      {ZQ5_ENC_SET_COLOR_SPACE, 7, "color_space"},
      {ZQ5_ENC_SET_LOSSLESS, 1, "lossless"},
  };
  // The largest color_space, 7, is sRGB, which only profile 1 accepts.
  cfg_.g_profile = 1;
  open();
  for (const auto& [id, largest, field] : setters) {
    EXPECT_EQ(control(id, largest + 1), VEK_CODEC_INVALID_PARAM) << field;
    EXPECT_TRUE(detail().starts_with(field)) << detail();
    // Any setter would fail from here on, had the bad value been kept.
    EXPECT_EQ(control(ZQ5_ENC_SET_STATIC_THRESHOLD, -1), VEK_CODEC_OK) << field;
    EXPECT_EQ(control(id, largest), VEK_CODEC_OK) << field;
    // The settings are not put back, so this codes with all the extremes set so far, and the last
    // picture with every one of them at once.
    encode_pictures(1);
  }
  // The -1 shows up a control that reports success without writing. The expected 0 comes from
  // lossless, set last, which overrides the cq_level of 63.
  int qindex = -1;
  EXPECT_EQ(control(ZQ5_ENC_GET_LAST_QUANTIZER, &qindex), VEK_CODEC_OK);
  EXPECT_EQ(qindex, 0);
}

TEST_F(EncoderInterface, OtherControlsCheckTheirArguments) {
  open();
  Bytes map(3 * 4);
  // A 50x34 picture covers 4 x 3 macroblocks, with the partial ones counted. short_map is one
  // column too narrow. null_map has the right size but no bytes, which is accepted when setting a
  // map and refused when reading one.
  vek_active_map short_map = {map.data(), 3, 3}, null_map = {nullptr, 3, 4};
  vek_scale_mode_arg bad_scale = {4, 0};
  // Slot 0 exists but is empty until the first picture has been coded, and the same request
  // succeeds at the end of the test. Slot 8 is beyond the last one, 7.
  zq5_reference_arg empty_slot = {0, {}}, no_slot = {8, {}};
  // With all fields zero this names no reference, and both the copy and the set accept it.
  vek_reference_arg missing_reference = {};
  vek_image image;
  const char* kMapSize = "Active map rows and cols must be the frame's in macroblocks";
  const struct {
    int id;
    void* argument;
    vek_codec_err_t status;
    std::string detail;
  } cases[] = {
      {ZQ5_SET_POSTPROC, nullptr, VEK_CODEC_NOT_CAPABLE, "The encoder has no post-processing"},
      {ZQ5_ENC_SET_ROI_MAP, &image, VEK_CODEC_INVALID_PARAM,
       "The encoder takes no region-of-interest map"},
      {ZQ5_ENC_SET_RENDER_SIZE, nullptr, VEK_CODEC_INVALID_PARAM, "Null control argument"},
      {ZQ5_ENC_GET_LAST_QUANTIZER_64, nullptr, VEK_CODEC_INVALID_PARAM, "Null control argument"},
      {ZQ5_ENC_SET_ACTIVE_MAP, &short_map, VEK_CODEC_INVALID_PARAM, kMapSize},
      {ZQ5_ENC_GET_ACTIVE_MAP, &short_map, VEK_CODEC_INVALID_PARAM, kMapSize},
      {ZQ5_ENC_SET_ACTIVE_MAP, &null_map, VEK_CODEC_OK, ""},
      {ZQ5_ENC_GET_ACTIVE_MAP, &null_map, VEK_CODEC_INVALID_PARAM,
       "Active map has no bytes to fill"},
      {ZQ5_ENC_SET_SCALE_MODE, &bad_scale, VEK_CODEC_INVALID_PARAM,
       "Scale mode out of range [VEK_SCALE_NORMAL..VEK_SCALE_1_2]"},
      {ZQ5_GET_REFERENCE, &empty_slot, VEK_CODEC_ERROR, "Reference slot holds no frame"},
      {ZQ5_GET_REFERENCE, &no_slot, VEK_CODEC_ERROR, "Reference slot out of range [0..7]"},
      {ZQ5_GET_NEW_FRAME_IMAGE, &image, VEK_CODEC_ERROR, "No frame has been shown yet"},
      {ZQ5_COPY_REFERENCE, &missing_reference, VEK_CODEC_OK, ""},
      {ZQ5_SET_REFERENCE, &missing_reference, VEK_CODEC_OK, ""},
      {99, nullptr, VEK_CODEC_ERROR, "Unknown control id"},
  };
  for (const auto& [id, argument, status, text] : cases) {
    // A refusal of another control comes first, whose text must not stay.
    ASSERT_EQ(control(ZQ5_ENC_SET_CPU_USED, 9), VEK_CODEC_INVALID_PARAM);
    EXPECT_EQ(control(id, argument), status) << id;
    EXPECT_EQ(detail(), text) << id;
  }
  EXPECT_EQ(vek_codec_get_preview_frame(&codec_), nullptr);
  encode_pictures(1);
  EXPECT_EQ(control(ZQ5_GET_REFERENCE, &empty_slot), VEK_CODEC_OK);
}

TEST_F(EncoderInterface, ReferencesAreCopiedOnlyAtTheirOwnSize) {
  open();
  encode_pictures(1);
  const Image given(kWidth, kHeight), read_back(kWidth, kHeight);
  // Both images come from the same noise constructor. Clearing one first makes sure that a match
  // can only come from the copy.
  std::ranges::fill(read_back.samples(), 0);
  vek_reference_arg set = {ZQ5_REFERENCE_GOLDEN, given}, copy = {ZQ5_REFERENCE_GOLDEN, read_back};
  EXPECT_EQ(control(ZQ5_SET_REFERENCE, &set), VEK_CODEC_OK);
  EXPECT_EQ(control(ZQ5_COPY_REFERENCE, &copy), VEK_CODEC_OK);
  EXPECT_EQ(read_back.bytes(), given.bytes());

  // Each image departs from the coded size or format in one respect: a smaller width, a larger
  // height, or full-size chroma with a matching luma plane.
  for (const Image& other :
       {Image(kWidth - 2, kHeight), Image(kWidth, 512), Image(kWidth, kHeight, VEK_IMG_FMT_I444)}) {
    vek_reference_arg mismatch = {ZQ5_REFERENCE_LAST, other};
    EXPECT_EQ(control(ZQ5_SET_REFERENCE, &mismatch), VEK_CODEC_INVALID_PARAM);
    EXPECT_EQ(control(ZQ5_COPY_REFERENCE, &mismatch), VEK_CODEC_INVALID_PARAM);
  }
}

// Motion search reads copies of the references: scaled to the coded size, and up-sampled eight
// times. Where the regular filter is at phase 0 those copies show the samples themselves, so at
// half the size the up-sampled copy repeats every other sample of the reference every 8 samples.
TEST_F(EncoderInterface, SearchSeesAReplacedReference) {
  open();
  ASSERT_EQ(control(ZQ5_ENC_SET_CPU_USED, 1), VEK_CODEC_OK);  // Slow enough to up-sample.
  encode_pictures(2);
  vek_scale_mode_arg half = {VEK_SCALE_1_2, VEK_SCALE_1_2};
  // From the next picture on, the coded size is half that of the references, so motion search
  // needs scaled copies. Coding one picture now makes copies of the old alt-ref, which the
  // replacement then has to supersede.
  ASSERT_EQ(control(ZQ5_ENC_SET_SCALE_MODE, &half), VEK_CODEC_OK);
  encode_pictures(1);

  // The key frame is still the alt-ref, and the encoder keeps its copies from frame to frame.
  const Image replacement(kWidth, kHeight);
  // This turns a sample v into 255 - v, which never equals v, so the replacement differs at every
  // position even from a picture made of the same noise. A stale copy cannot pass for a fresh one.
  for (uint8_t& sample : replacement.samples()) sample ^= 0xff;
  vek_reference_arg set = {ZQ5_REFERENCE_ALTREF, replacement};
  ASSERT_EQ(control(ZQ5_SET_REFERENCE, &set), VEK_CODEC_OK);
  encode_pictures(1);

  const EncoderInstance& cpi = *encoder_context(codec_.priv).cpi;
  // The two tables are indexed differently: scaled copies by reference name, counted from RF_LAST,
  // and up-sampled copies by the slot that the reference occupies. A negative entry must not be
  // used as an index, so both are checked before use.
  const int scaled = cpi.scaled_ref_index[RF_ALTREF - RF_LAST];
  const int upsampled = cpi.upsampled_ref_index[slot_of(cpi, RF_ALTREF)];
  ASSERT_TRUE(scaled >= 0 && upsampled >= 0);
  const Yv12Buffer& scaled_copy = cpi.cm.pool->frames[scaled].buf;
  const Yv12Buffer& upsampled_copy = cpi.upsampled_refs[upsampled].frame;
  ASSERT_EQ(scaled_copy.luma_crop_width, int{kWidth / 2});
  for (int y = 0; y < int{kHeight / 2}; ++y) {
    for (int x = 0; x < int{kWidth / 2}; ++x) {
      // The sample at x = 3, y = 5 of the half-size copy is the one at 6, 10 in the replacement,
      // and lies at 24, 40 in the up-sampled copy.
      const uint8_t expected = replacement.planes[0][2 * y * replacement.strides[0] + 2 * x];
      ASSERT_EQ(*scaled_copy.pixel(VEK_PLANE_Y, x, y), expected) << "scaled, at " << x << ", " << y;
      ASSERT_EQ(*upsampled_copy.pixel(VEK_PLANE_Y, 8 * x, 8 * y), expected)
          << "up-sampled, at " << x << ", " << y;
    }
  }
}

TEST_F(EncoderInterface, RefusedPicturesLeaveItUsable) {
  const struct {
    Image image;
    vek_enc_frame_flags flags;
    std::string message;
  } cases[] = {
      {{kWidth - 1, kHeight}, 0, "Image size must match encoder init configuration size"},
      {{kWidth, kHeight, VEK_IMG_FMT_I444}, 0, "Invalid image format. I422, I444, I440 images"},
      {{kWidth, kHeight, VEK_IMG_FMT_I422_16BIT}, 0, "Invalid image format. 16-bit I422, I444"},
      {{kWidth, kHeight, VEK_IMG_FMT_I420_16BIT}, 0, "Invalid image format. 16-bit images"},
      {{kWidth, kHeight, VEK_IMG_FMT_I420_ALT}, 0, "Invalid image format. Only YV12"},
      {{kWidth, kHeight}, VEK_ENC_FORCE_GOLDEN | VEK_ENC_NO_UPD_GOLDEN, "Conflicting flags."},
      {{kWidth, kHeight}, VEK_ENC_FORCE_ALTREF | VEK_ENC_NO_UPD_ALTREF, "Conflicting flags."},
  };
  open();
  // A good picture follows each refusal. The final count equals the number of rows, so every good
  // picture has given one packet and no refused one has given any.
  for (const auto& [image, flags, message] : cases) {
    EXPECT_EQ(encode(&image, flags), VEK_CODEC_INVALID_PARAM) << message;
    EXPECT_TRUE(detail().starts_with(message)) << detail();
    encode_pictures(1);
  }
  EXPECT_EQ(packets_.size(), std::size(cases));
}

// A refused picture puts the mode of its deadline in force and then its flags, so the next picture
// at that deadline is coded as if the flags had come with it.
TEST(EncoderInterfaceRefusal, ARefusedPicturesFlagsOutlastItsChangeOfMode) {
  constexpr unsigned kSize = 64;
  constexpr vek_enc_frame_flags kFlags = VEK_ENC_NO_UPD_LAST | VEK_ENC_NO_UPD_GOLDEN;
  const vek_codec_enc_cfg cfg = libvek_test::encoder_config_for(VEK_IMG_FMT_I420, kSize, kSize);
  const libvek_test::SyntheticPicture first(VEK_IMG_FMT_I420, kSize, kSize, 0);
  const libvek_test::SyntheticPicture second(VEK_IMG_FMT_I420, kSize, kSize, 1);
  const libvek_test::SyntheticPicture narrow(VEK_IMG_FMT_I420, kSize - 2, kSize, 1);
  Bytes second_frame[2];
  // The first round, without a refusal, gives the reference bytes. In both rounds the first
  // picture is coded in the good mode and the deadline changes before the second, so the change of
  // mode falls on the call that brings the flags.
  for (const bool refused_first : {false, true}) {
    libvek_test::PacketEncoder encoder(cfg, VEK_DEADLINE_GOOD);
    ASSERT_EQ(encoder.encode(first.image(), 0), VEK_CODEC_OK);
    encoder.set_deadline(VEK_DEADLINE_REALTIME);
    if (refused_first) {
      // The picture is two samples too narrow. It carries time stamp 1, which the accepted picture
      // then uses again, since a refused one does not claim its stamp.
      ASSERT_EQ(encoder.encode(narrow.image(), 1, kFlags), VEK_CODEC_INVALID_PARAM);
      ASSERT_EQ(encoder.encode(second.image(), 1), VEK_CODEC_OK) << encoder.error_detail();
    } else {
      ASSERT_EQ(encoder.encode(second.image(), 1, kFlags), VEK_CODEC_OK) << encoder.error_detail();
    }
    ASSERT_EQ(encoder.packets.size(), 2u);
    second_frame[refused_first] = encoder.packets[1].bytes;
  }
  EXPECT_EQ(second_frame[true], second_frame[false]);
}

// Until the call returns, allocations beyond the address space in use and a few megabytes fail. Not
// under a sanitizer, whose allocator would rather stop the program.
template <typename Call>
vek_codec_err_t with_little_memory(const Call& call) {
  long pages = 0;
  // The first number in statm is the size of the whole address space in pages, which is what
  // RLIMIT_AS limits. It is multiplied by the page size below to get bytes.
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  // Free heap memory goes back to the system, so that a large request cannot be met from what the
  // allocator still holds.
  malloc_trim(0);
  rlimit old_limit;
  getrlimit(RLIMIT_AS, &old_limit);
  // Only the soft limit is lowered. The hard limit stays, as an unprivileged process could not
  // raise it again afterwards.
  rlimit limit = old_limit;
  limit.rlim_cur = pages * sysconf(_SC_PAGESIZE) + (8 << 20);
  EXPECT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  const vek_codec_err_t status = call();
  // The limit is lifted before the caller checks the status, because reporting a failure needs
  // memory as well.
  setrlimit(RLIMIT_AS, &old_limit);
  return status;
}

constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// Whatever refuses a call, a fresh drain afterwards hands out exactly the packets that no drain has
// handed out yet, each once and with their bytes, and what was drained decodes as one stream.
TEST_F(EncoderInterface, ARefusedCallHandsOutNoPacketTwiceAndLosesNone) {
  const Image picture(kWidth, kHeight), narrow(kWidth - 2, kHeight);
  const Image full_chroma(kWidth, kHeight, VEK_IMG_FMT_I444);
  // Its output buffer, of 113 MB, is more than the heap keeps free. Its picture is not read before
  // the buffer has grown.
  constexpr unsigned kLarge = 6144;
  // Unlike encode(), this does not fetch any packets, so what was handed out and what is still
  // waiting stays under the control of the test.
  const auto encode_at_once = [&](const vek_image* image, uint64_t duration,
                                  vek_enc_frame_flags flags) {
    return vek_codec_encode(&codec_, image, pts_++, duration, flags, VEK_DEADLINE_REALTIME);
  };
  const struct {
    const char* refusal;
    std::function<vek_codec_err_t()> call;
    vek_codec_err_t status;
  } cases[] = {
      {"duration 0", [&] { return encode_at_once(&picture, 0, 0); }, VEK_CODEC_INVALID_PARAM},
      {"conflicting flags",
       [&] { return encode_at_once(&picture, 1, VEK_ENC_FORCE_GOLDEN | VEK_ENC_NO_UPD_GOLDEN); },
       VEK_CODEC_INVALID_PARAM},
      {"size", [&] { return encode_at_once(&narrow, 1, 0); }, VEK_CODEC_INVALID_PARAM},
      {"format", [&] { return encode_at_once(&full_chroma, 1, 0); }, VEK_CODEC_INVALID_PARAM},
      {"format that the profile cannot code",
       [&] {
         // The encoder is moved to profile 1 for a single call and then back, so the refusal comes
         // from the 4:2:0 picture and the next good picture meets the original configuration.
         vek_codec_enc_cfg full_chroma_profile = cfg_;
         full_chroma_profile.g_profile = 1;
         EXPECT_EQ(vek_codec_enc_config_set(&codec_, &full_chroma_profile), VEK_CODEC_OK);
         const auto status = encode_at_once(&picture, 1, 0);
         EXPECT_EQ(vek_codec_enc_config_set(&codec_, &cfg_), VEK_CODEC_OK);
         return status;
       },
       VEK_CODEC_INVALID_PARAM},
      {"no room for the frames",
       [&] {
         vek_codec_enc_cfg large = cfg_;
         large.g_w = large.g_h = kLarge;
         EXPECT_EQ(vek_codec_enc_config_set(&codec_, &large), VEK_CODEC_OK);
         // Only the header is filled in, with no planes behind it. The new size is configured
         // before the memory limit applies, so the failure falls within the encode call.
         vek_image image = {};
         image.fmt = VEK_IMG_FMT_I420;
         image.d_w = image.d_h = kLarge;
         image.x_chroma_shift = image.y_chroma_shift = 1;
         const auto status = with_little_memory([&] { return encode_at_once(&image, 1, 0); });
         EXPECT_EQ(vek_codec_enc_config_set(&codec_, &cfg_), VEK_CODEC_OK);
         return status;
       },
       VEK_CODEC_NO_MEMORY},
  };
  for (const auto& [refusal, call, status] : cases) {
    SCOPED_TRACE(refusal);
    if (status == VEK_CODEC_NO_MEMORY && kUnderSanitizer) continue;
    vek_codec_destroy(&codec_);
    // open() is not used here because it initialises without flags, and the PSNR packets are
    // needed to have two packets per picture.
    ASSERT_EQ(vek_codec_enc_init_ver(&codec_, vek_codec_zq5_cx(), &cfg_, VEK_INIT_MEASURE_PSNR,
                                     VEK_ENC_INIT_VERSION),
              VEK_CODEC_OK);
    libvek_test::PacketDecoder decoder;
    // A fresh iterator each time starts a new drain. Frames are decoded as they come, in order and
    // by one decoder for the whole case, so a repeated or lost frame would disturb the stream. The
    // returned packets still point into the encoder's buffer and have to be read before the next
    // call.
    const auto drain = [&] {
      std::vector<vek_codec_cx_pkt> packets;
      CodecIterator iterator = nullptr;
      while (const vek_codec_cx_pkt* packet = vek_codec_get_cx_data(&codec_, &iterator)) {
        packets.push_back(*packet);
        if (packet->kind != VEK_PACKET_FRAME) continue;
        const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
        EXPECT_EQ(decoder.decode({bytes, packet->data.frame.sz}), VEK_CODEC_OK)
            << decoder.error_detail();
      }
      return packets;
    };

    // A PSNR packet comes before each frame packet. Only the first is handed out.
    ASSERT_EQ(encode_at_once(&picture, 1, 0), VEK_CODEC_OK);
    CodecIterator iterator = nullptr;
    ASSERT_EQ(vek_codec_get_cx_data(&codec_, &iterator)->kind, VEK_PACKET_PSNR);
    // The list is read inside the encoder because fetching the frame packet would count as handing
    // it out. Its bytes are copied before the refused call, which may replace the buffer that
    // holds them.
    const CodecPacketList& list = encoder_context(codec_.priv).pkt_list;
    ASSERT_EQ(list.count, 2u);
    const FramePacket frame = list.packets[1].data.frame;
    const auto* frame_bytes = static_cast<const uint8_t*>(frame.buf);
    const Bytes expected(frame_bytes, frame_bytes + frame.sz);

    EXPECT_EQ(call(), status);
    const std::vector<vek_codec_cx_pkt> left = drain();
    EXPECT_EQ(left.size(), 1u);
    // Both the count and the kind are checked before left[0] is read as a frame. The continue
    // gives up this case only, so the remaining refusals are still tried.
    if (left.size() != 1 || left[0].kind != VEK_PACKET_FRAME) {
      ADD_FAILURE() << "not the frame packet alone";
      continue;
    }
    const auto* left_bytes = static_cast<const uint8_t*>(left[0].data.frame.buf);
    EXPECT_EQ(Bytes(left_bytes, left_bytes + left[0].data.frame.sz), expected);
    EXPECT_EQ(left[0].data.frame.pts, frame.pts);

    // The same refusal comes again with nothing waiting, and must not bring back packets that were
    // already handed out. The next good picture then gives its own two.
    EXPECT_EQ(call(), status);
    EXPECT_EQ(drain().size(), 0u);
    ASSERT_EQ(encode_at_once(&picture, 1, 0), VEK_CODEC_OK);
    EXPECT_EQ(drain().size(), 2u);
    EXPECT_EQ(decoder.pictures.size(), 2u);
  }
}

// Only profile 1 carries sRGB, whose pictures are 4:4:4. Neither way to a profile-0 encoder with
// sRGB is open, and the encoder goes on with the settings it had.
TEST_F(EncoderInterface, SrgbNeedsTheProfileThatCarriesIt) {
  const std::string kNeedsProfile1 = "color_space VEK_CS_SRGB requires g_profile 1";
  // The first row is stopped at the control. In the second the control succeeds under profile 1,
  // and the later step to profile 0 is refused. The third never leaves profile 1 and passes both.
  const struct {
    unsigned profile;
    unsigned new_profile;  // Given with vek_codec_enc_config_set after the control.
    vek_codec_err_t control_status, set_status;
  } cases[] = {
      {0, 0, VEK_CODEC_INVALID_PARAM, VEK_CODEC_OK},
      {1, 0, VEK_CODEC_OK, VEK_CODEC_INVALID_PARAM},
      {1, 1, VEK_CODEC_OK, VEK_CODEC_OK},
  };
  for (const auto& [profile, new_profile, control_status, set_status] : cases) {
    SCOPED_TRACE("profile " + std::to_string(profile) + ", then " + std::to_string(new_profile));
    cfg_.g_profile = profile;
    open();
    encode_pictures(1);
    EXPECT_EQ(control(ZQ5_ENC_SET_COLOR_SPACE, VEK_CS_SRGB), control_status);
    EXPECT_EQ(detail(), control_status ? kNeedsProfile1 : "");
    cfg_.g_profile = new_profile;
    EXPECT_EQ(vek_codec_enc_config_set(&codec_, &cfg_), set_status);
    EXPECT_EQ(detail(), set_status ? kNeedsProfile1 : "");
    // In each row the encoder is expected to still have the profile it was opened with. cfg_ goes
    // back to it so that encode_pictures picks a matching picture format.
    cfg_.g_profile = profile;
    encode_pictures(2);
    EXPECT_EQ(encoder_context(codec_.priv).cfg.g_profile, profile);
  }
}

// The limits take the int that the control was given, negative ones too. A boost of -1000 would
// cancel the shares of a golden group of 10 frames.
TEST_F(EncoderInterface, RateLimitsOfAnyValueLeaveAStream) {
  for (const vek_rc_end_usage mode : {VEK_VBR, VEK_CBR}) {
    cfg_.rc_end_usage = mode;
    open();
    for (const int percent : {-1, -1000, INT32_MIN, 1}) {
      EXPECT_EQ(control(ZQ5_ENC_SET_MAX_INTRA_BITRATE_PCT, percent), VEK_CODEC_OK);
      EXPECT_EQ(control(ZQ5_ENC_SET_MAX_INTER_BITRATE_PCT, percent), VEK_CODEC_OK);
      EXPECT_EQ(control(ZQ5_ENC_SET_GF_CBR_BOOST_PCT, percent), VEK_CODEC_OK);
      encode_pictures(2);
    }
  }
  // open() empties the list for each mode, so these are the packets of the VEK_CBR round: four
  // percentages with two pictures each.
  EXPECT_EQ(packets_.size(), 8u);
}

TEST_F(EncoderInterface, ChangesOfSizeAndProfileForceKeyFramesWhereNeeded) {
  // Halving 200x136 to 100x68 and going back needs no key frame, but 98 is less than half of 200.
  // The height of 138 then exceeds the largest so far, 136, and the width of 330 exceeds 200. The
  // last step changes only the profile.
  const struct {
    unsigned width, height, profile;
    bool key;
  } steps[] = {{200, 136, 0, true},  // Enlarged before the first picture.
               {100, 68, 0, false}, {200, 136, 0, false}, {98, 136, 0, true},
               {98, 138, 0, true},  {330, 20, 0, true},   {330, 20, 1, true}};
  open();
  for (const auto& [width, height, profile, key] : steps) {
    cfg_.g_w = width;
    cfg_.g_h = height;
    cfg_.g_profile = profile;
    ASSERT_EQ(vek_codec_enc_config_set(&codec_, &cfg_), VEK_CODEC_OK);
    encode_pictures(1);
    EXPECT_EQ(last_is_key(), key) << width << "x" << height;
  }
}

// One pass takes a new size, before the first picture or between two, while it holds back at most
// one picture; a longer lag, or a pass of two, fixes the size at initialisation.
TEST_F(EncoderInterface, OnePassTakesANewSizeUpToALagOfOne) {
  const struct {
    unsigned lag;
    vek_rc_pass pass;
    bool taken;
  } cases[] = {
      {0, VEK_RC_ONE_PASS, true},
      {1, VEK_RC_ONE_PASS, true},
      {2, VEK_RC_ONE_PASS, false},
      {0, VEK_RC_FIRST_PASS, false},
  };
  for (const auto& [lag, pass, taken] : cases) {
    cfg_.g_w = kWidth;
    cfg_.g_h = kHeight;
    cfg_.g_lag_in_frames = lag;
    cfg_.g_pass = pass;
    open();
    // The first change, to 40x24, comes before any picture and the second, to 46x30, after two.
    // Both are taken from the opening size of 50x34, not from each other.
    for (const unsigned shrink : {10u, 4u}) {
      SCOPED_TRACE(testing::Message() << "lag " << lag << ", pass " << pass << ", "
                                      << packets_.size() << " packets out");
      vek_codec_enc_cfg resized = cfg_;
      resized.g_w = kWidth - shrink;
      resized.g_h = kHeight - shrink;
      EXPECT_EQ(vek_codec_enc_config_set(&codec_, &resized),
                taken ? VEK_CODEC_OK : VEK_CODEC_INVALID_PARAM);
      EXPECT_EQ(detail(), taken ? "" : "Cannot change width or height after initialization");
      // cfg_ follows only a change that was taken, so the next pictures have the size that the
      // encoder really uses. A refused size that had stuck would make them fail.
      if (taken) cfg_ = resized;
      encode_pictures(2);
      EXPECT_EQ(encoder_context(codec_.priv).cfg.g_w, cfg_.g_w);
    }
  }
}

// A size that the references cannot serve opens with a key frame; a refused one changes nothing.
TEST_F(EncoderInterface, OnlyATakenChangeOfSizeForcesAKeyFrame) {
  // 63 is the largest quantizer allowed. With 64 the whole configuration is refused, along with
  // the new size in it.
  for (const unsigned max_quantizer : {63u, 64u}) {
    SCOPED_TRACE(testing::Message() << "rc_max_quantizer " << max_quantizer);
    const bool taken = max_quantizer == 63;
    cfg_.g_w = kWidth;
    cfg_.g_h = kHeight;
    open();
    encode_pictures(2);
    vek_codec_enc_cfg quarter = cfg_;
    // Integer division gives 12x8 from 50x34, less than half in both directions.
    quarter.g_w = kWidth / 4;
    quarter.g_h = kHeight / 4;
    quarter.rc_max_quantizer = max_quantizer;
    EXPECT_EQ(vek_codec_enc_config_set(&codec_, &quarter),
              taken ? VEK_CODEC_OK : VEK_CODEC_INVALID_PARAM);
    if (taken) cfg_ = quarter;
    encode_pictures(2);
    ASSERT_EQ(packets_.size(), 4u);
    // packets_[2] is the first picture after the change. The one after it must not be a key frame,
    // so the change forces one key frame at most.
    EXPECT_EQ(packets_[2].flags & VEK_FRAME_IS_KEY, taken);
    EXPECT_FALSE(last_is_key());
  }
}

TEST_F(EncoderInterface, SettingsThatQueuedPicturesRelyOnCannotChange) {
  using Cfg = vek_codec_enc_cfg;
  // The third row lowers the lag to 0 together with the width. A lag of 0 would allow a new size,
  // but the pictures already queued still forbid it.
  const struct {
    void (*change)(Cfg&);
    const char* message;
  } cases[] = {
      {[](Cfg& c) { ++c.g_lag_in_frames; }, "Cannot increase lag_in_frames"},
      {[](Cfg& c) { --c.g_w; }, "Cannot change width or height after initialization"},
      {[](Cfg& c) { --c.g_w, c.g_lag_in_frames = 0; },
       "Cannot change width or height after initialization"},
      {[](Cfg& c) { c.g_timebase.den *= 2; }, "Cannot change g_timebase while pictures are queued"},
      {[](Cfg& c) { c.g_profile = 1; }, "Cannot change profile while pictures are queued"},
      {[](Cfg& c) { c.g_pass = VEK_RC_FIRST_PASS; },
       "Cannot change g_pass after the first picture"},
  };
  cfg_.g_lag_in_frames = 5;
  open();
  encode_pictures(2);
  for (const auto& [change, message] : cases) {
    // Each row starts from the configuration in force, so its refusal is due to its own change
    // alone.
    Cfg changed = cfg_;
    change(changed);
    EXPECT_EQ(vek_codec_enc_config_set(&codec_, &changed), VEK_CODEC_INVALID_PARAM);
    EXPECT_EQ(detail(), message);
  }
  // One flush releases both waiting pictures, which shows that none of the refused configurations
  // dropped one.
  EXPECT_EQ(encode(nullptr), VEK_CODEC_OK);
  EXPECT_EQ(packets_.size(), 2u);

  // Profile 1 carries sRGB, but not while subsampled pictures wait.
  cfg_.g_profile = 1;
  open();
  // The lag is still 5, so this 4:2:2 picture waits in the queue when the control asks for sRGB.
  const Image subsampled(kWidth, kHeight, VEK_IMG_FMT_I422);
  ASSERT_EQ(encode(&subsampled), VEK_CODEC_OK);
  EXPECT_EQ(control(ZQ5_ENC_SET_COLOR_SPACE, VEK_CS_SRGB), VEK_CODEC_INVALID_PARAM);
  EXPECT_EQ(detail(), "Cannot change to sRGB while subsampled pictures are queued");
}

// Before the flush the time base is given again, changed or in other numbers. A lag keeps pictures
// waiting until then, and those keep the time stamps that they were given, also where the time base
// is finer than the encoder's ticks. Neither a refused picture nor a flush between pictures counts
// towards the key-frame interval, and a key frame that the caller forces moves none of its key
// frames: segments cut at them stay of one length.
TEST_F(EncoderInterface, PacketsKeepTheirTimeStampsAndTheFixedKeyInterval) {
  // At 1/30 s, the first of the last seven one-unit pictures whose ends fit 64-bit ticks of 100 ns.
  constexpr int64_t kLatestAt30 = 27'670'116'110'557;
  // With a lag of 0 nothing waits, and any new time base is accepted. With a lag of 5 it must have
  // the same value, though not the same numbers: 2002/60000 equals 1001/30000 and 1/500000000
  // equals 2/1000000000, while 1001/60000 is refused.
  const struct {
    CodecRational timebase;
    int64_t first_pts;
    unsigned lag;
    CodecRational given_before_flush;
    vek_codec_err_t status;
  } cases[] = {{{1, 30}, 0, 0, {1, 1}, VEK_CODEC_OK},
               {{1001, 30000}, int64_t{1} << 44, 0, {1, 90000}, VEK_CODEC_OK},
               {{1, 90000}, int64_t{1} << 56, 0, {1, 30}, VEK_CODEC_OK},
               {{1, 30}, -10, 0, {1, 30}, VEK_CODEC_OK},
               {{1001, 30000}, -4, 0, {1001, 30000}, VEK_CODEC_OK},
               {{1, 90000}, -(int64_t{1} << 56), 0, {1, 90000}, VEK_CODEC_OK},
               {{1, 30}, kLatestAt30, 0, {1, 30}, VEK_CODEC_OK},
               {{1, 1000000000}, 0, 0, {1, 1000000000}, VEK_CODEC_OK},
               {{2, 1000000000}, -3, 5, {1, 500000000}, VEK_CODEC_OK},
               {{1, 30}, 0, 5, {1, 1}, VEK_CODEC_INVALID_PARAM},
               {{1001, 30000}, -4, 5, {1001, 60000}, VEK_CODEC_INVALID_PARAM},
               {{1, 90000}, int64_t{1} << 56, 5, {1, 30}, VEK_CODEC_INVALID_PARAM},
               {{1001, 30000}, int64_t{1} << 44, 5, {2002, 60000}, VEK_CODEC_OK}};
  // Equal distances fix the key frames at pictures 0, 3 and 6. The forced one at 5 comes in
  // addition, and 6 stays a key frame instead of moving to 8.
  cfg_.kf_min_dist = cfg_.kf_max_dist = 3;
  constexpr int kForcedKey = 5;
  const Image image(kWidth, kHeight), narrow(kWidth - 1, kHeight);
  for (const auto& [timebase, first_pts, lag, given_before_flush, status] : cases) {
    SCOPED_TRACE(testing::Message() << timebase.num << "/" << timebase.den << " from " << first_pts
                                    << ", lag " << lag);
    cfg_.g_timebase = timebase;
    cfg_.g_lag_in_frames = lag;
    // For kLatestAt30, the largest 64-bit tick count, 2^63 - 1 at 100 ns each, is about
    // 27670116110564.3 units of 1/30 s. The seventh picture starts at 27670116110563 and ends at
    // 27670116110564, just within it.
    pts_ = first_pts;
    open();
    for (int i = 0; i < 7; ++i) {
      if (i == 2) {
        // The call passes pts_ without advancing it, so the stamps of the good pictures run on
        // without a gap. If this picture counted, the key frame due at 3 would come at 2.
        ASSERT_EQ(vek_codec_encode(&codec_, &narrow, pts_, 1, 0, VEK_DEADLINE_GOOD),
                  VEK_CODEC_INVALID_PARAM);
      }
      // This empties the queue in the middle of the stream. With a lag of 5, pictures 4, 5 and 6
      // are then still waiting when the time base is given again.
      if (i == 4) drain();
      ASSERT_EQ(encode(&image, i == kForcedKey ? VEK_ENC_FORCE_KEY_FRAME : 0), VEK_CODEC_OK)
          << detail();
    }
    // The new time base goes into a copy, so cfg_ keeps the one that the row was opened with.
    vek_codec_enc_cfg changed = cfg_;
    changed.g_timebase = given_before_flush;
    EXPECT_EQ(vek_codec_enc_config_set(&codec_, &changed), status);
    EXPECT_EQ(detail(), status ? "Cannot change g_timebase while pictures are queued" : "");
    drain();
    ASSERT_EQ(packets_.size(), 7u);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(packets_[i].pts, first_pts + i);
      EXPECT_EQ(packets_[i].duration, 1u);
      EXPECT_EQ(packets_[i].flags & VEK_FRAME_IS_KEY, i % 3 == 0 || i == kForcedKey) << i;
    }
  }
}

// The count of workers changes with the threads and with the tile columns, and the variance trees
// are first needed when the workers already exist.
TEST_F(EncoderInterface, WorkersFollowTheConfigurationWithoutChangingTheStream) {
  // At width 1024, a log2 of 2 makes four tile columns of 256 samples. The steps vary threads and
  // columns separately, with both fewer threads than columns and more, and raise the speed from 5
  // to 7 while the two threads stay.
  const struct {
    unsigned threads;
    int log2_tile_columns, speed;
  } steps[] = {{2, 2, 5}, {2, 2, 7}, {4, 2, 7}, {4, 1, 7}, {3, 2, 5}, {1, 2, 7}, {8, 2, 8}};
  cfg_.g_w = 1024;
  cfg_.g_h = 16;
  const Image image(cfg_.g_w, cfg_.g_h);
  Bytes streams[2];
  for (const bool threaded : {false, true}) {
    open();
    int64_t pts = 0;
    for (const auto& [threads, log2_tile_columns, speed] : steps) {
      // The single-threaded round takes the same steps with the same tile columns and speeds, so
      // the number of threads is the only difference between the streams.
      cfg_.g_threads = threaded ? threads : 1;
      ASSERT_EQ(vek_codec_enc_config_set(&codec_, &cfg_), VEK_CODEC_OK);
      control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
      control(ZQ5_ENC_SET_TILE_COLUMNS, log2_tile_columns);
      control(ZQ5_ENC_SET_CPU_USED, speed);
      ASSERT_EQ(vek_codec_encode(&codec_, &image, pts++, 1, 0, VEK_DEADLINE_REALTIME),
                VEK_CODEC_OK);
      CodecIterator iterator = nullptr;
      // With a lag of 0 each call yields its frame at once, so there is a packet to read. Its
      // bytes are appended right away, because the next encode call reuses the buffer.
      const FramePacket& frame = vek_codec_get_cx_data(&codec_, &iterator)->data.frame;
      const auto* bytes = static_cast<const uint8_t*>(frame.buf);
      streams[threaded].insert(streams[threaded].end(), bytes, bytes + frame.sz);
    }
  }
  EXPECT_EQ(streams[0], streams[1]);
}

}  // namespace
