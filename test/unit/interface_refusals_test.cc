// The refusals of the public calls on the library's own records: status, detail text and what the
// context holds afterwards. Before each call an unrelated failure leaves a text of its own, so a
// refusal that writes none would show that one.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "codec_api/codec_internal.h"
#include "codec_api/zq5_decoder.h"
#include "codec_api/zq5_encoder.h"
#include "test/unit/round_trip.h"

using namespace vek;

namespace {

constexpr const char* kNotInitialised = "Context is not initialised";

// What a context must still be after the call.
enum class After { kWorks, kUninitialised };

// One call that must fail and what it must leave behind. The call field labels the trace. Calls
// that return a pointer are wrapped so that run hands back ctx.status instead.
struct Refusal {
  const char* call;
  std::function<vek_codec_err_t(CodecContext&)> run;
  vek_codec_err_t status;
  const char* detail;
  After after = After::kWorks;
};

// A std::string cannot be built from a null pointer, so a missing text becomes a word that none of
// the expected texts equals.
std::string detail_of(const CodecContext& ctx) {
  const char* text = vek_codec_error_detail(&ctx);
  return text ? text : "(none)";
}

// Holds one encoder and one decoder context, opened only by the tests that need them. A test hands
// expect_refusals a context and a table; each entry is preceded by spoil and followed by
// expect_usable, or by a check that the context is still empty.
class InterfaceRefusals : public testing::Test {
 protected:
  static constexpr unsigned kSize = 16;

  InterfaceRefusals() : picture_(VEK_IMG_FMT_I420, kSize, kSize, 0) {
    vek_codec_enc_config_default(vek_codec_zq5_cx(), &cfg_, 0);
    cfg_.g_w = cfg_.g_h = kSize;
    // Lag 0 is what the encoder is opened with, so the configuration test needs only one frame
    // more to ask for an increase.
    cfg_.g_lag_in_frames = 0;
  }
  // A test may have opened neither context. Destroying a zeroed one may fail, and the status is
  // ignored here.
  ~InterfaceRefusals() override {
    vek_codec_destroy(&encoder_);
    vek_codec_destroy(&decoder_);
  }

  void open_encoder() {
    // Releases the codec of an earlier open before init writes over the context; the first time
    // there is none and the result does not matter.
    vek_codec_destroy(&encoder_);
    ASSERT_EQ(vek_codec_enc_init_ver(&encoder_, vek_codec_zq5_cx(), &cfg_, 0, VEK_ENC_INIT_VERSION),
              VEK_CODEC_OK);
  }

  void open_decoder() {
    vek_codec_destroy(&decoder_);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(
        vek_codec_dec_init_ver(&decoder_, vek_codec_zq5_dx(), nullptr, 0, VEK_DEC_INIT_VERSION),
        VEK_CODEC_OK);
  }

  // A failure of the codec itself, whose text the next call must not report.
  void spoil(CodecContext& ctx) {
    // This must be tested first, since the other branches read the capabilities through iface. A
    // failed init is the way to give a context without a codec a text while leaving it without
    // one.
    if (!ctx.iface) {
      vek_codec_enc_cfg no_height = cfg_;
      no_height.g_h = 0;
      // Version 12 passes the version check, so the failure comes from the zero height.
      ASSERT_EQ(vek_codec_enc_init_ver(&ctx, vek_codec_zq5_cx(), &no_height, 0, 12),
                VEK_CODEC_INVALID_PARAM);
    } else if (vek_codec_get_caps(ctx.iface) & VEK_CAPS_ENCODES) {
      // The value 9 is refused by the encoder itself, after the public call has found the control.
      ASSERT_EQ(vek_codec_control_(&ctx, ZQ5_ENC_SET_CPU_USED, 9), VEK_CODEC_INVALID_PARAM);
    } else {
      // An index of two frames whose first would be longer than the packet.
      const uint8_t bad_index[] = {0, 0, 0, 0xc1, 0xff, 0xc1};
      // Any failure will do here; the exact status is not what is under test.
      ASSERT_NE(vek_codec_decode(&ctx, bad_index, sizeof(bad_index), nullptr, 0), VEK_CODEC_OK);
    }
    // Without an old text in place, a refusal that forgot to write its own could not be told from
    // one that cleared it.
    ASSERT_NE(vek_codec_error_detail(&ctx), nullptr);
  }

  // Shows that a refused call did no lasting harm: the next valid call must succeed and must also
  // take away the refusal's text. The context needs a codec, as iface is read at once.
  void expect_usable(CodecContext& ctx) {
    if (vek_codec_get_caps(ctx.iface) & VEK_CAPS_ENCODES) {
      // The time rises by one with each call, so no two of these pictures in a test share one.
      EXPECT_EQ(vek_codec_encode(&ctx, &picture_.image(), pts_++, 1, 0, VEK_DEADLINE_REALTIME),
                VEK_CODEC_OK)
          << detail_of(ctx);
    } else {
      // Null data with size 0 is a valid call, unlike null data with a size, which the decoder
      // test expects to be refused.
      EXPECT_EQ(vek_codec_decode(&ctx, nullptr, 0, nullptr, 0), VEK_CODEC_OK);
    }
    EXPECT_EQ(vek_codec_error_detail(&ctx), nullptr);
  }

  // The status is checked twice, as returned and as stored in the context, because a caller may
  // read either. The entries run in order on the same context, so each also starts from what the
  // one before it left.
  void expect_refusals(CodecContext& ctx, std::initializer_list<Refusal> refusals) {
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(refusal.call);
      // Must come right before the call: expect_usable at the end of the previous entry has
      // cleared the text.
      spoil(ctx);
      EXPECT_EQ(refusal.run(ctx), refusal.status);
      EXPECT_EQ(ctx.status, refusal.status);
      EXPECT_EQ(detail_of(ctx), refusal.detail);
      if (refusal.after == After::kUninitialised) {
        // Both pointers must stay null; a refused call may not leave a half-opened context.
        EXPECT_EQ(ctx.iface, nullptr);
        EXPECT_EQ(ctx.priv, nullptr);
      } else {
        expect_usable(ctx);
      }
    }
  }

  // Has no value until the constructor fills in the defaults, which must happen before the size
  // and lag are set.
  vek_codec_enc_cfg cfg_;
  // Zeroed, so that spoil, the open helpers and the destructor can tell a context that was never
  // opened by its null iface.
  CodecContext encoder_ = {};
  CodecContext decoder_ = {};
  // The one input picture; its size matches g_w and g_h in cfg_.
  libvek_test::SyntheticPicture picture_;
  int64_t pts_ = 0;
};

TEST(StatusTexts, EveryValueHasOne) {
  const struct {
    int status;
    const char* text;
  } cases[] = {
      {0, "Success"},
      {1, "Unspecified internal error"},
      {2, "Memory allocation error"},
      {3, "ABI version mismatch"},
      {4, "Codec does not implement requested capability"},
      {5, "Bitstream not supported by this decoder"},
      {6, "Bitstream required feature not supported by this decoder"},
      {7, "Corrupt frame detected"},
      {8, "Invalid parameter"},
      {9, "End of iterated list"},
      {10, "Unrecognized error code"},
      {-1, "Unrecognized error code"},
      {INT32_MIN, "Unrecognized error code"},
  };
  // Values 0 to 9 have texts of their own. 10 is the first past the end, and negative values must
  // not index before the start of a table.
  for (const auto& [status, text] : cases) {
    EXPECT_STREQ(vek_codec_err_to_string(static_cast<vek_codec_err_t>(status)), text) << status;
  }
  // A null context reads as status 8, but has no detail to give.
  EXPECT_STREQ(vek_codec_error(nullptr), "Invalid parameter");
  EXPECT_EQ(vek_codec_error_detail(nullptr), nullptr);
}

// An init refusal leaves the context as it was but for its status and its text.
TEST_F(InterfaceRefusals, InitNamesTheFault) {
  // Copies, so that the version can be changed without touching the library's own records, which
  // the other entries use.
  CodecInterfaceRecord old_encoder = vek_codec_zq5_cx_algo, old_decoder = vek_codec_zq5_dx_algo;
  old_encoder.abi_version = old_decoder.abi_version = 4;
  vek_codec_enc_cfg no_width = cfg_;
  no_width.g_w = 0;
  // As long as the largest count passed below, 17.
  CodecRational factors[17] = {};
  const auto encoder_init = [](const CodecInterfaceRecord* iface, const vek_codec_enc_cfg* cfg,
                               uint64_t flags, int version) {
    // Captures by value, since the parameters are gone by the time the call runs. What iface and
    // cfg point to must still live then, as the locals of this test do.
    return
        [=](CodecContext& ctx) { return vek_codec_enc_init_ver(&ctx, iface, cfg, flags, version); };
  };
  const auto decoder_init = [](const CodecInterfaceRecord* iface, uint64_t flags, int version) {
    return [=](CodecContext& ctx) {
      return vek_codec_dec_init_ver(&ctx, iface, nullptr, flags, version);
    };
  };
  const auto multi_init = [&](int count) {
    // The count is a parameter of the outer lambda and needs a copy; factors and cfg_ outlast the
    // loop and can be taken by reference.
    return [&, count](CodecContext& ctx) {
      return vek_codec_enc_init_multi_ver(&ctx, vek_codec_zq5_cx(), &cfg_, count, 0, factors,
                                          VEK_ENC_INIT_VERSION);
    };
  };
  // Each entry has a single fault, so its text shows which check answered. In the last two, 17
  // breaks the count limit while 2 is within it and fails on the capability. Only one context is
  // passed, so both must be refused before a second is touched.
  const Refusal refusals[] = {
      {"encoder, old version", encoder_init(vek_codec_zq5_cx(), &cfg_, 0, 11),
       VEK_CODEC_ABI_CONFLICT, "Init version is not VEK_ENC_INIT_VERSION"},
      {"encoder, old record", encoder_init(&old_encoder, &cfg_, 0, VEK_ENC_INIT_VERSION),
       VEK_CODEC_ABI_CONFLICT, "Interface record version is not VEK_IFACE_RECORD_VERSION"},
      {"encoder, no record", encoder_init(nullptr, &cfg_, 0, VEK_ENC_INIT_VERSION),
       VEK_CODEC_INVALID_PARAM, "Null interface"},
      {"encoder, no configuration", encoder_init(vek_codec_zq5_cx(), nullptr, 0, 12),
       VEK_CODEC_INVALID_PARAM, "Null configuration"},
      {"encoder, reserved flag", encoder_init(vek_codec_zq5_cx(), &cfg_, 0x20000, 12),
       VEK_CODEC_NOT_CAPABLE, "Init flags need a capability that the encoder lacks"},
      {"encoder over the decoder", encoder_init(vek_codec_zq5_dx(), &cfg_, 0, 12),
       VEK_CODEC_NOT_CAPABLE, "Interface is not an encoder"},
      {"encoder, bad setting", encoder_init(vek_codec_zq5_cx(), &no_width, 0, 12),
       VEK_CODEC_INVALID_PARAM, "g_w out of range [1..65535]"},
      {"decoder, old version", decoder_init(vek_codec_zq5_dx(), 0, 9), VEK_CODEC_ABI_CONFLICT,
       "Init version is not VEK_DEC_INIT_VERSION"},
      {"decoder, old record", decoder_init(&old_decoder, 0, VEK_DEC_INIT_VERSION),
       VEK_CODEC_ABI_CONFLICT, "Interface record version is not VEK_IFACE_RECORD_VERSION"},
      {"decoder, reserved flag", decoder_init(vek_codec_zq5_dx(), 0x40000, VEK_DEC_INIT_VERSION),
       VEK_CODEC_NOT_CAPABLE, "Init flags need a capability that the decoder lacks"},
      {"decoder over the encoder", decoder_init(vek_codec_zq5_cx(), 0, VEK_DEC_INIT_VERSION),
       VEK_CODEC_NOT_CAPABLE, "Interface is not a decoder"},
      {"17 encoders", multi_init(17), VEK_CODEC_INVALID_PARAM,
       "Encoder count out of range [1..16]"},
      {"2 encoders", multi_init(2), VEK_CODEC_NOT_CAPABLE,
       "Codec cannot encode at several resolutions"},
  };
  vek_codec_enc_cfg no_height = cfg_;
  no_height.g_h = 0;
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.call);
    // A new context for each entry, so nothing but the failed init below comes before the call.
    CodecContext ctx = {};
    ASSERT_EQ(vek_codec_enc_init_ver(&ctx, vek_codec_zq5_cx(), &no_height, 0, 12),
              VEK_CODEC_INVALID_PARAM);
    // The old text names g_h, while the bad setting in the table is g_w, so that entry too can
    // tell its own text from the old one.
    ASSERT_EQ(detail_of(ctx), "g_h out of range [1..65535]");
    EXPECT_EQ(refusal.run(ctx), refusal.status);
    EXPECT_EQ(ctx.status, refusal.status);
    EXPECT_EQ(detail_of(ctx), refusal.detail);
    // Holds for the refusals by the codec as well as for those of the public layer: even a bad
    // setting, found only after the interface was accepted, leaves no codec behind.
    EXPECT_EQ(ctx.iface, nullptr);
    EXPECT_EQ(ctx.priv, nullptr);
  }
}

TEST_F(InterfaceRefusals, ControlsNameTheFault) {
  open_encoder();
  open_decoder();
  const auto control = [](int id) {
    // The control's argument is 0 throughout, as the id alone decides the refusal.
    return [id](CodecContext& ctx) { return vek_codec_control_(&ctx, id, 0); };
  };
  // Both contexts must give the same answers, so the id is judged alike whatever the codec behind
  // it.
  for (CodecContext* ctx : {&encoder_, &decoder_}) {
    SCOPED_TRACE(ctx->name);
    expect_refusals(
        *ctx, {
                  {"id 0", control(0), VEK_CODEC_INVALID_PARAM, "Control id 0 is not a control"},
                  {"unknown id", control(99), VEK_CODEC_ERROR, "Unknown control id"},
              });
  }
  CodecContext destroyed = {};
  // The order of the checks shows here: id 0 is refused as an id even without a codec, while id 1
  // gets as far as the missing codec.
  expect_refusals(destroyed, {
                                 {"id 0", control(0), VEK_CODEC_INVALID_PARAM,
                                  "Control id 0 is not a control", After::kUninitialised},
                                 {"no codec", control(1), VEK_CODEC_ERROR, kNotInitialised,
                                  After::kUninitialised},
                             });
  // With a null context there is nowhere to store a status or text, so only the returned value can
  // be checked.
  EXPECT_EQ(vek_codec_control_(nullptr, 1, 0), VEK_CODEC_INVALID_PARAM);
}

TEST_F(InterfaceRefusals, EncoderCallsNameTheFault) {
  open_encoder();
  const vek_image& image = picture_.image();
  // At 1/30 s, a time of 27,670,116,110,564 units is the last that 64-bit ticks of 100 ns hold.
  constexpr int64_t kLastInTicks = 27'670'116'110'564;
  // Each picture lasts one unit, which the case that fails only at its end relies on.
  const auto encode_at = [&](int64_t pts) {
    return [&, pts](CodecContext& ctx) { return vek_codec_encode(&ctx, &image, pts, 1, 0, 0); };
  };
  const char* start_beyond = "pts beyond the 64-bit range of 100 ns ticks at this g_timebase";
  const char* end_beyond =
      "pts + duration beyond the 64-bit range of 100 ns ticks at this g_timebase";
  // A unit is 10^7 / 30, or 333,333.3 ticks. The last time that fits lies about 109,000 ticks
  // below INT64_MAX, so one unit more overflows. Used as the start with duration 1, it fits itself
  // and only its end is refused. The usable check then encodes at a small pts, so a refused time
  // must not hold back earlier ones.
  expect_refusals(
      encoder_,
      {
          {"pts beyond", encode_at(kLastInTicks + 1), VEK_CODEC_INVALID_PARAM, start_beyond},
          {"pts below", encode_at(INT64_MIN), VEK_CODEC_INVALID_PARAM, start_beyond},
          {"end beyond", encode_at(kLastInTicks), VEK_CODEC_INVALID_PARAM, end_beyond},
      });
  expect_refusals(
      encoder_, {
                    {"duration 0",
                     [&](CodecContext& ctx) { return vek_codec_encode(&ctx, &image, 0, 0, 0, 0); },
                     VEK_CODEC_INVALID_PARAM, "Picture with duration 0"},
                    {"null iterator",
                     [](CodecContext& ctx) {
                       // The call returns a pointer, null also when there is simply no packet, so
                       // the refusal can be seen only in the stored status.
                       EXPECT_EQ(vek_codec_get_cx_data(&ctx, nullptr), nullptr);
                       return ctx.status;
                     },
                     VEK_CODEC_INVALID_PARAM, "Null iterator"},
                    {"null configuration",
                     [](CodecContext& ctx) { return vek_codec_enc_config_set(&ctx, nullptr); },
                     VEK_CODEC_INVALID_PARAM, "Null configuration"},
                    {"longer lag",
                     [this](CodecContext& ctx) {
                       // Changes a copy; cfg_ must keep the lag that the encoder was opened with,
                       // because a later entry passes it again.
                       vek_codec_enc_cfg longer = cfg_;
                       ++longer.g_lag_in_frames;
                       return vek_codec_enc_config_set(&ctx, &longer);
                     },
                     VEK_CODEC_INVALID_PARAM, "Cannot increase lag_in_frames"},
                    {"global headers",
                     [](CodecContext& ctx) {
                       EXPECT_EQ(vek_codec_get_global_headers(&ctx), nullptr);
                       return ctx.status;
                     },
                     VEK_CODEC_NOT_CAPABLE, "Codec has no global headers"},
                    {"frame buffers",
                     [](CodecContext& ctx) {
                       // Both functions are real, so the refusal is about what the codec can do
                       // and not about a null argument.
                       return vek_codec_set_frame_buffer_functions(
                           &ctx, [](void*, size_t, CodecFrameBuffer*) { return 0; },
                           [](void*, CodecFrameBuffer*) { return 0; }, nullptr);
                     },
                     VEK_CODEC_ERROR, "Codec takes no frame buffers from the caller"},
                    {"put-frame callback",
                     [](CodecContext& ctx) {
                       return vek_codec_register_put_frame_cb(
                           &ctx, [](void*, const vek_image*) {}, nullptr);
                     },
                     VEK_CODEC_ERROR, "Codec takes no put-frame callback"},
                });

  // Of the same value as VEK_CAPS_SLICE_OUTPUT, the encoder's PSNR capability admits the callback.
  EXPECT_EQ(vek_codec_register_put_slice_cb(
                &encoder_, [](void*, const vek_image*, unsigned, unsigned) {}, nullptr),
            VEK_CODEC_OK);
  // A call that succeeds leaves no text.
  EXPECT_EQ(vek_codec_error_detail(&encoder_), nullptr);

  open_decoder();
  CodecContext destroyed = {};
  // Runs the same calls on a context with the wrong codec and on one with none; the arguments are
  // valid, so only the context can be at fault.
  for (CodecContext* other : {&decoder_, &destroyed}) {
    const bool is_decoder = other == &decoder_;
    const auto after = is_decoder ? After::kWorks : After::kUninitialised;
    const vek_codec_err_t not_an_encoder = is_decoder ? VEK_CODEC_NOT_CAPABLE : VEK_CODEC_ERROR;
    const char* reason = is_decoder ? "Codec does not encode" : kNotInitialised;
    // Setting a configuration is the exception in its status: without a codec it gives
    // VEK_CODEC_INVALID_PARAM where the other two give VEK_CODEC_ERROR, though the text is the
    // same.
    expect_refusals(
        *other, {
                    {"encode",
                     [&](CodecContext& ctx) { return vek_codec_encode(&ctx, &image, 0, 1, 0, 0); },
                     not_an_encoder, reason, after},
                    {"preview",
                     [](CodecContext& ctx) {
                       EXPECT_EQ(vek_codec_get_preview_frame(&ctx), nullptr);
                       return ctx.status;
                     },
                     not_an_encoder, reason, after},
                    {"configuration",
                     [this](CodecContext& ctx) { return vek_codec_enc_config_set(&ctx, &cfg_); },
                     is_decoder ? VEK_CODEC_NOT_CAPABLE : VEK_CODEC_INVALID_PARAM, reason, after},
                });
  }
}

TEST_F(InterfaceRefusals, DecoderCallsNameTheFault) {
  open_decoder();
  const uint8_t data[3] = {};
  vek_codec_stream_info info = {};
  // Makes a call whose record claims the given size. The record is filled with 7s anew on each
  // run, so a width other than 7 means that a refused call wrote to it.
  const auto stream_info = [&](unsigned size) {
    // The record is shared by reference and outlives the lambda; the size is a parameter and must
    // be copied.
    return [&info, size](CodecContext& ctx) {
      info = {size, 7, 7, 7};
      const vek_codec_err_t status = vek_codec_get_stream_info(&ctx, &info);
      EXPECT_EQ(info.width, 7u) << "the record was written";
      return status;
    };
  };
  // Passes a real function, so the decoder refuses it for lack of the capability and an empty
  // context for lack of a codec.
  const auto put_slice = [](CodecContext& ctx) {
    return vek_codec_register_put_slice_cb(
        &ctx, [](void*, const vek_image*, unsigned, unsigned) {}, nullptr);
  };
  // The limit for the stream info size is 16: 15 is refused here, while the empty context further
  // down gets 16, so that the size cannot be what fails.
  expect_refusals(
      decoder_,
      {
          {"null data with a size",
           [](CodecContext& ctx) { return vek_codec_decode(&ctx, nullptr, 3, nullptr, 0); },
           VEK_CODEC_INVALID_PARAM, "Null data with a size"},
          {"data of size 0",
           [&](CodecContext& ctx) { return vek_codec_decode(&ctx, data, 0, nullptr, 0); },
           VEK_CODEC_INVALID_PARAM, "Data of size 0"},
          {"short stream info", stream_info(15), VEK_CODEC_INVALID_PARAM,
           "Stream info size below 16 bytes"},
          {"null stream info",
           [](CodecContext& ctx) { return vek_codec_get_stream_info(&ctx, nullptr); },
           VEK_CODEC_INVALID_PARAM, "Null stream info"},
          {"put-frame callback",
           [](CodecContext& ctx) {
             return vek_codec_register_put_frame_cb(
                 &ctx, [](void*, const vek_image*) {}, nullptr);
           },
           VEK_CODEC_ERROR, "Codec takes no put-frame callback"},
          {"put-slice callback", put_slice, VEK_CODEC_ERROR, "Codec takes no put-slice callback"},
          {"null put-frame callback",
           [](CodecContext& ctx) {
             // The decoder would not take a real callback either, yet the text is about the null
             // one: the argument is checked before the capability. The put-slice entry below shows
             // the same.
             return vek_codec_register_put_frame_cb(&ctx, nullptr, nullptr);
           },
           VEK_CODEC_INVALID_PARAM, "Null put-frame callback"},
          {"null put-slice callback",
           [](CodecContext& ctx) {
             return vek_codec_register_put_slice_cb(&ctx, nullptr, nullptr);
           },
           VEK_CODEC_INVALID_PARAM, "Null put-slice callback"},
          {"null frame buffer function",
           [](CodecContext& ctx) {
             // One null function of the two is enough for a refusal.
             return vek_codec_set_frame_buffer_functions(
                 &ctx, nullptr, [](void*, CodecFrameBuffer*) { return 0; }, nullptr);
           },
           VEK_CODEC_INVALID_PARAM, "Null frame buffer function"},
      });
  CodecContext destroyed = {};
  expect_refusals(
      destroyed,
      {
          {"decode", [&](CodecContext& ctx) { return vek_codec_decode(&ctx, data, 3, nullptr, 0); },
           VEK_CODEC_ERROR, kNotInitialised, After::kUninitialised},
          {"stream info", stream_info(16), VEK_CODEC_ERROR, kNotInitialised, After::kUninitialised},
          {"put-slice callback", put_slice, VEK_CODEC_ERROR, kNotInitialised,
           After::kUninitialised},
      });

  // Neither stores a status, so the last one stands with its text.
  spoil(decoder_);
  const vek_codec_err_t status = decoder_.status;
  // A copy of the characters, so that a later change to the context's text cannot change both
  // sides of the comparison.
  const std::string detail = detail_of(decoder_);
  // A null iterator here yields just null, whereas vek_codec_get_cx_data on the encoder stores a
  // status for it.
  EXPECT_EQ(vek_codec_get_frame(&decoder_, nullptr), nullptr);
  CodecIterator iterator = nullptr;
  EXPECT_EQ(vek_codec_get_frame(&destroyed, &iterator), nullptr);
  EXPECT_EQ(decoder_.status, status);
  EXPECT_EQ(detail_of(decoder_), detail);

  // The peek takes no context, so its refusal shows only in the returned status and in a record
  // left as it was.
  info = {15, 7, 7, 7};
  EXPECT_EQ(vek_codec_peek_stream_info(vek_codec_zq5_dx(), data, 3, &info),
            VEK_CODEC_INVALID_PARAM);
  EXPECT_EQ(info.width, 7u);
}

}  // namespace
