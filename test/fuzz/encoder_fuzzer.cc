// Plays a script of pictures, flags, controls and reconfigurations to the encoder. Each call must
// be refused as invalid or succeed, the packets must decode to the encoder's own reconstruction,
// and their bytes must not depend on the number of threads.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "test/fuzz/encoder_script.h"
#include "test/fuzz/fuzz_input.h"
#include "test/unit/round_trip.h"

namespace libvek_test {
namespace {

// Turns the input bytes into a Script and plays it in up to three sessions: a first pass if the
// script asks for two, the session under test, and a rerun with one thread. The constructor of
// Session plays the whole script, so its packets are complete before check_decoding or a
// comparison reads them. Accepted pictures stay in sources_ in order, to be matched with packets
// by index.
constexpr size_t kMostSteps = 64;

// Pictures past this much work are left out. The unit is a pixel at a high speed.
constexpr int64_t kWorkBudget = 120'000;
constexpr int kWorkPerPicture = 1500;
constexpr int kWorkPerPixelBySpeed[] = {16, 8, 4, 2, 2, 1, 1, 1, 1};

// The modulo maps any byte of input onto an entry, so no code is out of range.
template <typename T, size_t N>
const T& choose(const T (&options)[N], uint8_t code) {
  return options[code % N];
}

struct Script {
  ScriptOpening opening;
  std::vector<ScriptStep> steps;
};

// One pass over a script.
class Session {
 public:
  // `serial` overrides every thread count with 1.
  Session(const Script& script, vek_rc_pass pass, Bytes statistics, bool serial)
      : statistics_(std::move(statistics)), serial_(serial) {
    const ScriptOpening& opening = script.opening;
    format_ = choose(kScriptLayouts, opening.layout);
    deadline_ = choose(kScriptDeadlines, opening.deadline);
    // Kept within 0 to 8, as it indexes the work table.
    speed_ = opening.speed % std::size(kWorkPerPixelBySpeed);
    cfg_ = encoder_config_for(format_, script_width(opening.width), script_height(opening.height));
    cfg_.g_pass = pass;
    cfg_.g_lag_in_frames = opening.lag % 26;
    // The 1 keeps the rate above zero for tiny pictures: 64x64 gives 1 + 4096 / 100 = 41.
    cfg_.rc_target_bitrate = 1 + cfg_.g_w * cfg_.g_h / 100;
    // Points into this session's own copy, which therefore has to live as long as the encoder
    // reads it.
    cfg_.rc_twopass_stats_in = {statistics_.data(), statistics_.size()};

    auto step = script.steps.begin();
    // Leading configure steps change the settings before an encoder exists, so creation itself
    // meets odd values and may refuse them.
    for (; step != script.steps.end() && action_of(*step) == kConfigure; ++step) {
      cfg_ = with_field(*step);
    }
    // encoder_ holds an object even after a refusal, so packets() still works and is empty, as
    // sources_ is.
    if (!create_encoder()) return;
    for (; step != script.steps.end(); ++step) {
      // Lets the first pass stop early. The last pass ignores this step and plays on, so it can
      // meet more pictures than the statistics cover.
      if (action_of(*step) == kEndFirstPass && pass == VEK_RC_FIRST_PASS) break;
      take(*step);
    }
    require(encoder_->flush() == VEK_CODEC_OK, "the last flush succeeds");
  }

  const std::vector<CodedPacket>& packets() const { return encoder_->packets; }
  const Bytes& first_pass_output() const { return encoder_->statistics; }
  bool may_have_used_threads() const { return may_have_used_threads_; }

  void check_decoding(DecodeMode mode) const {
    // With frame dropping possible at some point, the counts may differ. Otherwise one missing
    // packet is a failure.
    require(packets().size() == sources_.size() || may_drop_, "every picture gives a packet");
    PacketDecoder decoder(mode, 2);
    decoder.on_picture = [this](int packet, const vek_image& image) { compare(packet, image); };
    for (const CodedPacket& packet : packets()) {
      require(decoder.decode(packet.bytes) == VEK_CODEC_OK, "the packet can be decoded");
    }
    decoder.flush();
    // Counted after the flush, since frame workers hand over pictures late.
    require(decoder.pictures.size() == packets().size(), "every packet gives a picture");
  }

 private:
  static ScriptAction action_of(ScriptStep step) {
    return static_cast<ScriptAction>(step.action % kScriptActions);
  }

  bool accepted(vek_codec_err_t status) const {
    // Success and refusal are the two outcomes allowed. Any other status ends the process with the
    // encoder's message.
    if (status == VEK_CODEC_OK || status == VEK_CODEC_INVALID_PARAM) return status == VEK_CODEC_OK;
    std::fprintf(stderr, "Status %d: %s\n", status, encoder_->error_detail().c_str());
    std::abort();
  }

  // ---- Settings ----

  vek_codec_enc_cfg with_field(ScriptStep step) const {
    const ScriptField& field = choose(kScriptFields, step.first);
    vek_codec_enc_cfg cfg = cfg_;
    // Works on a copy, so cfg_ stays as it was if the encoder refuses the new value.
    cfg.*field.member = script_value(step.second, field.most);
    return cfg;
  }

  vek_codec_enc_cfg with_threads_overridden(vek_codec_enc_cfg cfg) const {
    constexpr unsigned kMostThreads = 64;
    // Counts above 64 pass unchanged even in the serial session, so both sessions give the encoder
    // the same value there and get the same answer.
    if (serial_ && cfg.g_threads <= kMostThreads) cfg.g_threads = 1;
    return cfg;
  }

  // Backward adaptation turns any symbol that the two sides count differently into a mismatch.
  bool create_encoder() {
    encoder_.emplace(with_threads_overridden(cfg_), deadline_);
    if (!accepted(encoder_->init_status())) return false;
    may_drop_ = cfg_.rc_dropframe_thresh > 0;
    control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
    control(ZQ5_ENC_SET_TILE_COLUMNS, 2);
    return control(ZQ5_ENC_SET_CPU_USED, speed_);
  }

  bool reconfigure(const vek_codec_enc_cfg& cfg) {
    if (!accepted(encoder_->reconfigure(with_threads_overridden(cfg)))) return false;
    // Stored only after acceptance, so cfg_ keeps describing what the encoder runs with. It holds
    // the script's thread count, not the override.
    cfg_ = cfg;
    // Never cleared: a frame dropped earlier still leaves the packet count short at the end.
    may_drop_ |= cfg.rc_dropframe_thresh > 0;
    return true;
  }

  template <typename Argument>
  bool control(int id, Argument argument) {
    return accepted(encoder_->control(id, argument));
  }

  void set_control(ScriptStep step) {
    const auto [id, most] = choose(kScriptControls, step.first);
    const auto value = static_cast<int>(script_value(step.second, most));
    // Follows accepted changes only, for the work estimate. The sign is dropped because speed_ is
    // used as an index.
    if (control(id, value) && id == ZQ5_ENC_SET_CPU_USED) speed_ = std::abs(value);
  }

  void set_layout(ScriptStep step) {
    format_ = choose(kScriptLayouts, step.first);
    vek_codec_enc_cfg cfg = cfg_;
    cfg.g_profile = encoder_config_for(format_, 1, 1).g_profile;
    // With 255 the encoder keeps its old profile, so later pictures may come in a layout that does
    // not suit it.
    if (step.second != UINT8_MAX) reconfigure(cfg);
  }

  // ---- Controls with memory of the caller's, each of the exact size ----

  void exchange_active_map(uint8_t pattern, uint8_t scale_mode) {
    constexpr unsigned kTenthsByMode[] = {10, 8, 6, 5};
    const auto macroblocks = [tenths = choose(kTenthsByMode, scale_mode)](unsigned pixels) {
      // Rounds up twice, to whole pixels and then to blocks of 16: 33 pixels at 5 tenths give 174
      // / 10 = 17, then 32 / 16 = 2 blocks.
      return ((pixels * tenths + 9) / 10 + 15) / 16;
    };
    vek_active_map map = {nullptr, macroblocks(cfg_.g_h), macroblocks(cfg_.g_w)};
    Bytes active(map.rows * map.cols);
    map.map_bytes = active.data();
    control(ZQ5_ENC_GET_ACTIVE_MAP, &map);
    // Repeats the eight bits of the pattern along the map: 5 sets entries 0 and 2 of every eight.
    for (size_t i = 0; i < active.size(); ++i) active[i] = pattern >> i % 8 & 1;
    // 255 tests a null map instead of one with every block set.
    if (pattern == UINT8_MAX) map.map_bytes = nullptr;
    control(ZQ5_ENC_SET_ACTIVE_MAP, &map);
  }

  void read_state(uint8_t code) {
    int quantizer;
    control(ZQ5_ENC_GET_LAST_QUANTIZER_64, &quantizer);
    // Codes above 127 become negative slots here, while the copy below stays within 0 to 7.
    zq5_reference_arg slot = {static_cast<int8_t>(code), {}};
    // The digest is dropped; computing it reads the picture, so that a sanitizer sees bad memory.
    // Calling the encoder directly lets any error status pass.
    if (encoder_->control(ZQ5_GET_REFERENCE, &slot) == VEK_CODEC_OK) picture_digest(slot.img);
    vek_image shown;
    if (encoder_->control(ZQ5_GET_NEW_FRAME_IMAGE, &shown) == VEK_CODEC_OK) picture_digest(shown);
    if (const vek_image* preview = vek_codec_get_preview_frame(encoder_->context())) {
      picture_digest(*preview);
    }
    const SyntheticPicture target(format_, cfg_.g_w, cfg_.g_h, 0);
    vek_reference_arg copy = {code % 8, target.image()};
    control(ZQ5_COPY_REFERENCE, &copy);
  }

  void set_reference(ScriptStep step) {
    const SyntheticPicture picture(format_, cfg_.g_w, cfg_.g_h, step.second);
    vek_reference_arg reference = {step.first % 8, picture.image()};
    if (control(ZQ5_SET_REFERENCE, &reference)) {
      // Packets already out remain comparable. The minimum keeps the earliest replacement when
      // there are several.
      comparable_packets_ = std::min(comparable_packets_, packets().size());
    }
  }

  // ---- Pictures ----

  void encode(PictureContent content, int scene_step, vek_enc_frame_flags flags) {
    const int speed = deadline_ == VEK_DEADLINE_BEST ? 0 : speed_;
    // At speed 0 a 64x64 picture costs 71 * 71 * 16 + 1500 = 82156, so a second one exceeds the
    // budget. At speed 5 it costs 6541 and 18 fit. The sum grows before the test, so once it is
    // exceeded all later pictures are left out.
    work_ += (cfg_.g_w + 7) * (cfg_.g_h + 7) * kWorkPerPixelBySpeed[speed] + kWorkPerPicture;
    if (work_ > kWorkBudget) return;
    scene_frame_ += scene_step;
    // Noted before the encoder answers, so it may be true without need, which costs no more than
    // an extra serial session.
    may_have_used_threads_ |= cfg_.g_threads > 1 && cfg_.g_w >= kLeastTiledWidth;
    const SyntheticPicture& picture =
        sources_.emplace_back(format_, cfg_.g_w, cfg_.g_h, scene_frame_, content);
    const auto pts = static_cast<int64_t>(clock_++);
    // A refused picture leaves the list again, or every later packet would be matched with the
    // wrong source. The clock has moved on regardless.
    if (!accepted(encoder_->encode(picture.image(), pts, flags))) sources_.pop_back();
  }

  // Not every packet has a digest, so each picture must also have the error that the encoder
  // measured, if its source can be told.
  void compare(size_t index, const vek_image& image) const {
    if (index >= comparable_packets_) return;
    const CodedPacket& packet = packets()[index];
    require(packet.digest.empty() || packet.digest == picture_digest(image),
            "the picture is the encoder's reconstruction");
    // After a drop, the index no longer tells which source belongs to a packet.
    if (packets().size() != sources_.size()) return;
    const vek_image& source = sources_[index].image();
    // A picture coded at another size has no pixel-by-pixel error against its source.
    if (image.d_w != source.d_w || image.d_h != source.d_h) return;
    require(picture_squared_error(source, image) == packet.squared_error,
            "the picture has the error that the encoder measured");
  }

  void take(ScriptStep step) {
    const auto [_, first, second] = step;
    vek_codec_enc_cfg cfg = cfg_;
    switch (action_of(step)) {
      case kEncodeScene:
        // Gives 1 to 32 pictures that advance the scene by 0 to 15 each; 0 repeats a still one.
        for (int i = 0; i <= first % 32; ++i) encode(kMovingScene, second % 16, 0);
        break;
      case kEncodeNoise:
        for (int i = 0; i <= first % 4; ++i) encode(kRandomNoise, 1, 0);
        break;
      case kEncodeFlagged:
        // Bit 0 stays, bit 1 moves to bit 24, and the second byte fills bits 16 to 23: 3 and 0
        // give 0x1000001.
        encode(kMovingScene, 1, (first & 1) | (first & 2) << 23 | second << 16);
        break;
      case kFlush:
        // It closes the statistics of a first pass, and the last pass refuses any that follow.
        if (cfg.g_pass != VEK_RC_FIRST_PASS || first == UINT8_MAX) accepted(encoder_->flush());
        break;
      case kConfigure:
        reconfigure(with_field(step));
        break;
      case kControl:
        set_control(step);
        break;
      case kResize:
        cfg.g_w = script_width(first);
        cfg.g_h = script_height(second);
        reconfigure(cfg);
        break;
      case kSetLayout:
        set_layout(step);
        break;
      case kSetDeadline:
        deadline_ = choose(kScriptDeadlines, first);
        encoder_->set_deadline(deadline_);
        break;
      case kSetRateMode:
        cfg.rc_end_usage = static_cast<vek_rc_end_usage>(script_value(first, VEK_Q));
        cfg.kf_mode = static_cast<vek_kf_mode>(script_value(second, VEK_KF_AUTO));
        reconfigure(cfg);
        break;
      case kSetTimeBase:
        cfg.g_timebase = {static_cast<int>(script_value(first, 3)),
                          static_cast<int>(script_value(second, 240))};
        reconfigure(cfg);
        break;
      case kMoveClock:
        // The first byte is signed, and unsigned arithmetic wraps, so the clock can also run
        // backwards: 255 and 4 move it by -1 * 16.
        clock_ += static_cast<uint64_t>(static_cast<int8_t>(first)) << second % 64;
        break;
      case kSetScale: {
        vek_scale_mode_arg modes = {static_cast<int>(script_value(first, VEK_SCALE_1_2)),
                                    static_cast<int>(script_value(second, VEK_SCALE_1_2))};
        control(ZQ5_ENC_SET_SCALE_MODE, &modes);
        break;
      }
      case kSetActiveMap:
        exchange_active_map(first, second);
        break;
      case kSetRenderSize: {
        unsigned size[] = {script_value(first, 65536), script_value(second, 65536)};
        control(ZQ5_ENC_SET_RENDER_SIZE, reinterpret_cast<int*>(size));
        break;
      }
      case kReadState:
        read_state(first);
        break;
      case kSetReference:
        set_reference(step);
        break;
      // Reached by kEndFirstPass outside a first pass.
      default:
        break;
    }
  }

  Bytes statistics_;
  const bool serial_;
  vek_codec_enc_cfg cfg_;
  vek_img_fmt format_;
  uint64_t deadline_;
  int speed_;
  // Optional because the leading configure steps must be applied before it is built.
  std::optional<PacketEncoder> encoder_;

  std::deque<SyntheticPicture> sources_;  // Those that were accepted.
  uint64_t clock_ = 0;
  int scene_frame_ = 0;
  int64_t work_ = 0;
  bool may_drop_ = false;
  bool may_have_used_threads_ = false;
  // The decoder is not told of a replaced reference, so later packets need only be well formed.
  size_t comparable_packets_ = SIZE_MAX;
};

void fuzz_encoder(const Script& script) {
  const vek_rc_pass pass = script.opening.passes % 2 ? VEK_RC_LAST_PASS : VEK_RC_ONE_PASS;
  Bytes statistics;
  if (pass == VEK_RC_LAST_PASS) {
    // The session is a temporary, so its output is copied within this statement, before it is
    // destroyed.
    statistics = Session(script, VEK_RC_FIRST_PASS, {}, /*serial=*/false).first_pass_output();
  }
  const Session session(script, pass, statistics, /*serial=*/false);
  session.check_decoding(choose(kDecodeModes, script.opening.decode_mode));
  // Without threads the rerun would repeat the same work, so it is skipped.
  if (!session.may_have_used_threads()) return;

  const Session serial(script, pass, statistics, /*serial=*/true);
  require(std::ranges::equal(session.packets(), serial.packets(), {}, &CodedPacket::bytes,
                             &CodedPacket::bytes),
          "the bytes do not depend on the number of threads");
}

}  // namespace
}  // namespace libvek_test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace libvek_test;
  Script script;
  // Requires an opening and at least one whole step. Steps past kMostSteps and a partial step at
  // the end are ignored.
  if (size < sizeof(ScriptOpening) + sizeof(ScriptStep)) return 0;
  std::memcpy(&script.opening, data, sizeof(ScriptOpening));
  script.steps.resize(std::min((size - sizeof(ScriptOpening)) / sizeof(ScriptStep), kMostSteps));
  std::memcpy(script.steps.data(), data + sizeof(ScriptOpening),
              script.steps.size() * sizeof(ScriptStep));
  fuzz_encoder(script);
  return 0;
}
