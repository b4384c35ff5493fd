// Fails the allocations of a session one at a time. The linker's --wrap option sends the library's
// calls of the C allocator and of pthread_create through this file; operator new, which the test
// code uses, is not affected.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "media_io/y4minput.h"
#include "test/unit/round_trip.h"
#include "test/unit/temp_file.h"

namespace libvek_test {
namespace {

// While one exists, it numbers the requests for memory and threads, and counts the blocks in use.
class Allocations {
 public:
  static constexpr int kNone = -1;

  // Without a request to fail, it takes note of those that are worth failing. With `and_later`,
  // memory has run out: every request from the doomed one on fails.
  explicit Allocations(int doomed = kNone, bool and_later = false)
      : doomed_(doomed), and_later_(and_later) {
    current = this;
  }
  ~Allocations() { current = nullptr; }

  static bool refuses_next() {
    Allocations* self = current;
    if (!self) return false;
    const int number = self->requests_++;
    if (self->doomed_ == kNone) self->survey(number);
    return number == self->doomed_ || (self->and_later_ && number > self->doomed_);
  }

  static void count_blocks(int change) {
    if (Allocations* self = current) self->blocks_in_use_ += change;
  }

  bool has_refused() const { return doomed_ != kNone && requests_ > doomed_; }
  int blocks_in_use() const { return blocks_in_use_; }
  const std::vector<int>& worth_failing() const { return worth_failing_; }

 private:
  // Some loops allocate thousands of times, so a call stack counts only for its first few requests.
  void survey(int number) {
    constexpr int kMostPerStack = 2, kMostDepth = 32;
    std::vector<void*> stack(kMostDepth);
    backtrace(stack.data(), kMostDepth);
    const std::lock_guard lock(mutex_);
    if (++requests_by_stack_[stack] <= kMostPerStack) worth_failing_.push_back(number);
  }

  static inline std::atomic<Allocations*> current;
  const int doomed_;
  const bool and_later_;
  std::atomic<int> requests_ = 0, blocks_in_use_ = 0;
  std::mutex mutex_;
  std::map<std::vector<void*>, int> requests_by_stack_;
  std::vector<int> worth_failing_;
};

void* counted(void* new_block) {
  Allocations::count_blocks(new_block != nullptr);
  return new_block;
}

}  // namespace

extern "C" {

decltype(malloc) __real_malloc;
decltype(calloc) __real_calloc;
decltype(realloc) __real_realloc;
decltype(free) __real_free;
decltype(pthread_create) __real_pthread_create;

void* __wrap_malloc(size_t size) {
  return Allocations::refuses_next() ? nullptr : counted(__real_malloc(size));
}

void* __wrap_calloc(size_t count, size_t size) {
  return Allocations::refuses_next() ? nullptr : counted(__real_calloc(count, size));
}

void* __wrap_realloc(void* block, size_t size) {
  if (!block) return __wrap_malloc(size);
  return Allocations::refuses_next() ? nullptr : __real_realloc(block, size);
}

void __wrap_free(void* block) {
  if (block) Allocations::count_blocks(-1);
  __real_free(block);
}

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                          void* argument) {
  if (Allocations::refuses_next()) return EAGAIN;
  return __real_pthread_create(thread, attributes, run, argument);
}

}  // extern "C"

namespace {

// The calls of one session that did not succeed.
struct Failures {
  struct Call {
    vek_codec_err_t status;
    std::string detail;
  };
  std::vector<Call> calls;

  bool passes(const CodecHandle& codec, vek_codec_err_t status) {
    if (status != VEK_CODEC_OK) calls.push_back({status, codec.error_detail()});
    return status == VEK_CODEC_OK;
  }

  void expect_first_to_blame_memory() const {
    ASSERT_FALSE(calls.empty()) << "every call succeeded";
    const auto& [status, detail] = calls.front();
    const bool general_error = detail == "Tile encoder thread creation failed" ||
                               detail == "Tile decoder thread creation failed" ||
                               detail == "Loop filter thread creation failed";
    EXPECT_EQ(status, general_error ? VEK_CODEC_ERROR : VEK_CODEC_NO_MEMORY) << detail;
    EXPECT_NE(detail, "") << "the refusal gives no reason";
  }
};

// Runs the session, from creation to destruction, once for each request that is worth failing.
// `check` is given its result and its failures.
template <typename Session, typename Check>
void fail_each_allocation(Session session, Check check) {
  std::vector<int> requests;
  {
    const Allocations survey;
    Failures failures;
    session(failures);
    ASSERT_TRUE(failures.calls.empty()) << failures.calls.front().detail;
    requests = survey.worth_failing();
  }
  ASSERT_FALSE(requests.empty()) << "the allocator is not wrapped";

  for (const int request : requests) {
    SCOPED_TRACE("request " + std::to_string(request));
    Failures failures;
    decltype(session(failures)) result;
    {
      const Allocations allocations(request);
      result = session(failures);
      ASSERT_EQ(allocations.blocks_in_use(), 0);
      // Frame workers make their requests in no fixed order or number.
      if (!allocations.has_refused()) continue;
    }
    check(result, failures);
    if (::testing::Test::HasFailure()) return;
  }
}

// ---- Encoder ----

// An encoder whose caller carries on whatever fails.
class Caller {
 public:
  Caller(PacketEncoder& encoder, const vek_codec_enc_cfg& cfg, vek_img_fmt format,
         Failures& failures)
      : encoder_(encoder), cfg_(cfg), format_(format), failures_(failures) {}

  template <typename Argument>
  void control(int id, Argument argument) {
    failures_.passes(encoder_, encoder_.control(id, argument));
  }

  void encode(int pictures, PictureContent content = kMovingScene) {
    for (; pictures > 0; --pictures, ++frame_) {
      const SyntheticPicture picture(format_, cfg_.g_w, cfg_.g_h, frame_, content);
      failures_.passes(encoder_, encoder_.encode(picture.image(), frame_));
    }
  }

  void resize(unsigned width, unsigned height) {
    vek_codec_enc_cfg cfg = cfg_;
    cfg.g_w = width;
    cfg.g_h = height;
    if (failures_.passes(encoder_, encoder_.reconfigure(cfg))) cfg_ = cfg;
  }

  void halve() {
    vek_scale_mode_arg modes = {VEK_SCALE_1_2, VEK_SCALE_1_2};
    control(ZQ5_ENC_SET_SCALE_MODE, &modes);
  }

 private:
  PacketEncoder& encoder_;
  vek_codec_enc_cfg cfg_;
  vek_img_fmt format_;
  Failures& failures_;
  int frame_ = 0;
};

struct EncoderCase {
  const char* name;
  vek_img_fmt format = VEK_IMG_FMT_I420;
  unsigned width = 8, height = 8;
  vek_rc_pass pass = VEK_RC_ONE_PASS;
  uint64_t deadline = VEK_DEADLINE_REALTIME;
  int speed = 8;
  void (*steps)(Caller&);
};

void PrintTo(const EncoderCase& c, std::ostream* out) { *out << c.name; }

struct EncoderOutput {
  std::vector<CodedPacket> packets;
  std::vector<uint8_t> statistics;
};

EncoderOutput encode(const EncoderCase& c, std::vector<uint8_t> statistics, Failures& failures) {
  vek_codec_enc_cfg cfg = encoder_config_for(c.format, c.width, c.height);
  cfg.g_threads = 2;
  cfg.g_pass = c.pass;
  cfg.g_lag_in_frames = c.pass == VEK_RC_ONE_PASS ? 0 : 8;
  cfg.rc_target_bitrate = 5;
  cfg.rc_twopass_stats_in = {statistics.data(), statistics.size()};
  PacketEncoder encoder(cfg, c.deadline);
  if (!failures.passes(encoder, encoder.init_status())) return {};

  Caller caller(encoder, cfg, c.format, failures);
  caller.control(ZQ5_ENC_SET_CPU_USED, c.speed);
  caller.control(ZQ5_ENC_SET_TILE_COLUMNS, 1);
  caller.control(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);
  c.steps(caller);
  if (!failures.passes(encoder, encoder.flush())) failures.passes(encoder, encoder.flush());
  return {encoder.packets, encoder.statistics};
}

void expect_sound_stream(const std::vector<CodedPacket>& packets) {
  PacketDecoder decoder;
  for (const CodedPacket& packet : packets) {
    ASSERT_EQ(decoder.decode(packet.bytes), VEK_CODEC_OK) << decoder.error_detail();
    if (packet.digest.empty()) continue;
    ASSERT_EQ(decoder.pictures.back().digest, packet.digest) << "picture " << packet.pts;
  }
  // A decoder may join at any key frame, so none may carry frames held from before the failure.
  for (const CodedPacket& packet : packets) {
    if (!packet.is_key) continue;
    PacketDecoder joining;
    EXPECT_EQ(joining.decode(packet.bytes), VEK_CODEC_OK)
        << "picture " << packet.pts << ": " << joining.error_detail();
  }
}

constexpr unsigned kTwoTilesWide = 512;

// Ends with references of another size.
template <unsigned kWidth>
void grow_and_shrink(Caller& caller) {
  caller.encode(2);
  caller.resize(kWidth, 8);
  caller.encode(1);
  caller.resize(kWidth - 8, 6);
  caller.encode(2);
}

void code_a_group_with_an_altref(Caller& caller) {
  caller.control(ZQ5_ENC_SET_MIN_GF_INTERVAL, 3);
  caller.control(ZQ5_ENC_SET_MAX_GF_INTERVAL, 4);
  caller.encode(8);
}

// clang-format off
const EncoderCase kEncoderCases[] = {
    {.name = "Resizing", .steps = grow_and_shrink<24>},
    {.name = "Workers", .width = kTwoTilesWide, .height = 8,
     .steps = [](Caller& caller) { caller.encode(2); }},
    {.name = "ScalingAtTheLowestSpeed", .format = VEK_IMG_FMT_I444,
     .deadline = VEK_DEADLINE_GOOD, .speed = 0,
     .steps = [](Caller& caller) { caller.encode(2); caller.halve(); caller.encode(2); }},
    {.name = "FirstPass", .pass = VEK_RC_FIRST_PASS, .steps = code_a_group_with_an_altref},
    {.name = "LastPass", .pass = VEK_RC_LAST_PASS, .deadline = VEK_DEADLINE_GOOD, .speed = 2,
     .steps = code_a_group_with_an_altref},
    {.name = "OutgrowingTheRangeCoder", .width = 256, .height = 160,
     .steps = [](Caller& caller) {
       caller.control(ZQ5_ENC_SET_LOSSLESS, 1);
       caller.encode(1, kRandomNoise);
     }},
};
// clang-format on

class EncoderAllocationTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderAllocationTest, OneCallFailsAndTheStreamGoesOn) {
  const EncoderCase& c = GetParam();
  std::vector<uint8_t> statistics;
  if (c.pass == VEK_RC_LAST_PASS) {
    EncoderCase first_pass = c;
    first_pass.pass = VEK_RC_FIRST_PASS;
    Failures none;
    statistics = encode(first_pass, {}, none).statistics;
  }
  fail_each_allocation([&](Failures& failures) { return encode(c, statistics, failures).packets; },
                       [](const std::vector<CodedPacket>& packets, const Failures& failures) {
                         failures.expect_first_to_blame_memory();
                         EXPECT_EQ(failures.calls.size(), 1u);
                         expect_sound_stream(packets);
                       });
}

INSTANTIATE_TEST_SUITE_P(, EncoderAllocationTest, ::testing::ValuesIn(kEncoderCases),
                         ::testing::PrintToStringParamName());

// A call with a fault of its own is refused for that before it allocates anything: before the first
// picture, whose call makes the output buffer, and after a change of size that ran out of memory,
// which leaves the encoder to make its buffers again when it next codes.
TEST(EncoderRefusalAllocationTest, TheCallersFaultIsNamedAlthoughMemoryIsGone) {
  const struct {
    const char* fault;
    vek_img_fmt encoder_format, format;
    unsigned width;
    vek_enc_frame_flags flags;
    const char* detail;
  } cases[] = {
      {"format", VEK_IMG_FMT_I420, VEK_IMG_FMT_I444, 16, 0,
       "Invalid image format. I422, I444, I440 images are not supported in profile."},
      {"format of the other profile", VEK_IMG_FMT_I444, VEK_IMG_FMT_I420, 16, 0,
       "4:2:0 color format requires profile 0 or 2"},
      {"size", VEK_IMG_FMT_I420, VEK_IMG_FMT_I420, 8, 0,
       "Image size must match encoder init configuration size"},
      {"flags", VEK_IMG_FMT_I420, VEK_IMG_FMT_I420, 16,
       VEK_ENC_FORCE_GOLDEN | VEK_ENC_NO_UPD_GOLDEN, "Conflicting flags."},
  };
  for (const auto& [fault, encoder_format, format, width, flags, detail] : cases) {
    for (const bool after_failed_resize : {false, true}) {
      SCOPED_TRACE(std::string(fault) + (after_failed_resize ? ", after a failed resize" : ""));
      const vek_codec_enc_cfg cfg = encoder_config_for(encoder_format, 16, 16);
      PacketEncoder encoder(cfg, VEK_DEADLINE_REALTIME);
      ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);
      const SyntheticPicture picture(encoder_format, 16, 16, 0), faulty(format, width, 16, 1);
      int64_t pts = 0;
      if (after_failed_resize) {
        ASSERT_EQ(encoder.encode(picture.image(), pts++), VEK_CODEC_OK);
      }
      {
        const Allocations none_left(0, /*and_later=*/true);
        if (after_failed_resize) {
          vek_codec_enc_cfg larger = cfg;
          larger.g_w = larger.g_h = 64;
          EXPECT_EQ(encoder.reconfigure(larger), VEK_CODEC_NO_MEMORY);
          encoder.set_deadline(VEK_DEADLINE_GOOD);  // So the mode changes too.
        }
        EXPECT_EQ(encoder.encode(faulty.image(), pts++, flags), VEK_CODEC_INVALID_PARAM);
        EXPECT_EQ(encoder.error_detail(), detail);
      }
      ASSERT_EQ(encoder.encode(picture.image(), pts++), VEK_CODEC_OK) << encoder.error_detail();
      expect_sound_stream(encoder.packets);
    }
  }
}

// A change of size that runs out of memory leaves what the caller had set: the frames after it are
// coded as they would have been without it. The encoder makes its buffers again and goes on from a
// key frame, and the initial size stays the source's, so a later return to it needs no other.
TEST(EncoderRefusalAllocationTest, ARefusedChangeOfSizeLeavesTheCallersSettings) {
  struct Frame {
    unsigned width, height;
    bool key;
    bool operator==(const Frame&) const = default;
  };
  const struct {
    const char* name;
    bool halve;                 // Sets a scale mode before the refused change.
    unsigned width;             // Of the pictures from the refused change on; the height follows.
    unsigned then_width;        // Of the pictures after a change that succeeds; 0 for none.
    std::vector<Frame> frames;  // From the refused change on.
  } cases[] = {
      {"scale mode", true, 160, 0, {{80, 64, true}, {80, 64, false}}},
      {"initial size", false, 80, 160, {{80, 64, true}, {160, 128, false}}},
  };
  for (const auto& [name, halve, width, then_width, expected] : cases) {
    SCOPED_TRACE(name);
    vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, 160, 128);
    PacketEncoder encoder(cfg, VEK_DEADLINE_REALTIME);
    ASSERT_EQ(encoder.init_status(), VEK_CODEC_OK);
    int64_t pts = 0;
    const auto encode = [&] {
      const SyntheticPicture picture(VEK_IMG_FMT_I420, cfg.g_w, cfg.g_h, int(pts));
      ASSERT_EQ(encoder.encode(picture.image(), pts++), VEK_CODEC_OK) << encoder.error_detail();
    };
    encode();
    if (halve) {
      vek_scale_mode_arg modes = {VEK_SCALE_1_2, VEK_SCALE_1_2};
      ASSERT_EQ(encoder.control(ZQ5_ENC_SET_SCALE_MODE, &modes), VEK_CODEC_OK);
    }
    cfg.g_w = width;
    cfg.g_h = width * 4 / 5;
    ASSERT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK);
    encode();
    const size_t first = encoder.packets.size();
    {
      const Allocations none_left(0, /*and_later=*/true);
      vek_codec_enc_cfg larger = cfg;
      larger.g_w = 320;
      larger.g_h = 256;
      EXPECT_EQ(encoder.reconfigure(larger), VEK_CODEC_NO_MEMORY);
    }
    encode();
    if (then_width) {
      cfg.g_w = then_width;
      cfg.g_h = then_width * 4 / 5;
      ASSERT_EQ(encoder.reconfigure(cfg), VEK_CODEC_OK);
    }
    encode();

    std::vector<Frame> frames;
    PacketDecoder decoder;
    decoder.on_picture = [&](int packet, const vek_image& image) {
      if (size_t(packet) >= first) {
        frames.push_back({image.d_w, image.d_h, encoder.packets[packet].is_key});
      }
    };
    for (const CodedPacket& packet : encoder.packets) {
      ASSERT_EQ(decoder.decode(packet.bytes), VEK_CODEC_OK) << decoder.error_detail();
    }
    EXPECT_EQ(frames, expected);
    expect_sound_stream(encoder.packets);
  }
}

// The last requests of such a change come after the instance has taken on the new size, when it
// settles the new fixed scaled size.
TEST(EncoderRefusalAllocationTest, ARefusedChangeOfTheFixedSizeLeavesTheOldOneInForce) {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, 160, 128);
  cfg.rc_resize_allowed = 1;
  cfg.rc_scaled_width = 80;
  cfg.rc_scaled_height = 64;
  vek_codec_enc_cfg larger = cfg;
  larger.g_w = 320;
  larger.g_h = 256;
  larger.rc_scaled_width = 160;
  larger.rc_scaled_height = 128;
  const auto encode = [&](PacketEncoder& encoder, int64_t pts) {
    if (pts == 0) {
      ASSERT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, 8), VEK_CODEC_OK);
    }
    const SyntheticPicture picture(VEK_IMG_FMT_I420, cfg.g_w, cfg.g_h, int(pts));
    ASSERT_EQ(encoder.encode(picture.image(), pts), VEK_CODEC_OK) << encoder.error_detail();
  };

  std::vector<int> worth_failing;
  {
    PacketEncoder encoder(cfg, VEK_DEADLINE_REALTIME);
    encode(encoder, 0);
    const Allocations survey;
    ASSERT_EQ(encoder.reconfigure(larger), VEK_CODEC_OK);
    worth_failing = survey.worth_failing();
  }
  ASSERT_FALSE(worth_failing.empty());
  for (const int doomed : worth_failing) {
    SCOPED_TRACE("allocation " + std::to_string(doomed));
    PacketEncoder encoder(cfg, VEK_DEADLINE_REALTIME);
    encode(encoder, 0);
    {
      const Allocations none_left(doomed, /*and_later=*/true);
      ASSERT_EQ(encoder.reconfigure(larger), VEK_CODEC_NO_MEMORY);
    }
    encode(encoder, 1);
    encode(encoder, 2);
    std::vector<unsigned> widths;
    PacketDecoder decoder;
    decoder.on_picture = [&](int, const vek_image& image) { widths.push_back(image.d_w); };
    for (const CodedPacket& packet : encoder.packets) {
      ASSERT_EQ(decoder.decode(packet.bytes), VEK_CODEC_OK) << decoder.error_detail();
    }
    EXPECT_EQ(widths, (std::vector<unsigned>{80, 80, 80}));
  }
}

// ---- Decoder ----

class DecoderAllocationTest : public ::testing::TestWithParam<DecodeMode> {};

TEST_P(DecoderAllocationTest, TheFailureIsReportedAndNoPictureIsWrong) {
  Failures none;
  const auto packets =
      encode({.name = "", .steps = grow_and_shrink<kTwoTilesWide>}, {}, none).packets;
  const auto decode = [&](Failures& failures) {
    PacketDecoder decoder(GetParam());
    if (!failures.passes(decoder, decoder.init_status())) return decoder.pictures;
    for (const CodedPacket& packet : packets)
      failures.passes(decoder, decoder.decode(packet.bytes));
    failures.passes(decoder, decoder.flush());
    return decoder.pictures;
  };
  fail_each_allocation(decode,
                       [&](const std::vector<DecodedPicture>& pictures, const Failures& failures) {
                         // A frame worker's failure is reported by the next call, as serial
                         // decoding reports it.
                         failures.expect_first_to_blame_memory();
                         for (const auto& [packet, digest] : pictures)
                           EXPECT_EQ(digest, packets[packet].digest);
                       });
}

INSTANTIATE_TEST_SUITE_P(, DecoderAllocationTest, ::testing::ValuesIn(kDecodeModes),
                         [](const auto& info) { return decode_mode_name(info.param); });

// ---- Y4M reader ----

TEST(Y4mReaderAllocationTest, AFailedOpenIsReportedAndHoldsNothing) {
  // Frames of this type need both of the reader's buffers.
  const std::string header = "YUV4MPEG2 W5 H3 F30:1 Ip C420paldv\n";
  std::vector<int> requests;
  {
    Y4mInput y4m = {};
    const TempFile file = file_holding(header);
    const Allocations survey;
    ASSERT_EQ(y4m_input_open(&y4m, file.get(), nullptr, 0, 0), 0);
    y4m_input_close(&y4m);
    requests = survey.worth_failing();
  }
  ASSERT_EQ(requests.size(), 2u);

  for (const int request : requests) {
    SCOPED_TRACE("request " + std::to_string(request));
    Y4mInput y4m = {};
    const TempFile file = file_holding(header);
    ::testing::internal::CaptureStderr();
    {
      const Allocations allocations(request);
      EXPECT_EQ(y4m_input_open(&y4m, file.get(), nullptr, 0, 0), -1);
      EXPECT_EQ(allocations.blocks_in_use(), 0);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error parsing YUV4MPEG2 header.\n");
  }
}

}  // namespace
}  // namespace libvek_test
