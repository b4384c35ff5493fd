/*
 * Checks the arguments and the state of a context, then hands each encoding call to the codec
 * through the function pointers of its interface record. The init calls check the record before
 * start_codec runs; the calls that need an encoder pass require_encoder first, which stores the
 * reason when it refuses. Encoders made together lie in one array, and the total in the first
 * one's private state tells vek_codec_encode how many to drive. A destination given to
 * vek_codec_set_cx_data_buf also stays in the private state, where vek_codec_get_cx_data uses it
 * up frame by frame.
 */
#include "codec_api/vek_encoder.h"

#include <algorithm>
#include <cstring>

#include "codec_api/codec_internal.h"
#include "codec_api/context.h"
#include "codec_api/vek_mem.h"

// The public calls are defined at global scope, where the interface declares them.
using namespace vek;

namespace {

// The init flags that need the capability of the same value. The second is reserved.
constexpr uint64_t kOptionalInitFlags = VEK_INIT_MEASURE_PSNR | 0x20000;

// The messages in vek_codec_enc_init_multi_ver spell out this limit and the next as 16 and 4096,
// so they have to change together.
constexpr int kMaxEncoders = 16;
constexpr int kMaxDownSampling = 4096;

// The precision-control field of the x87 control word, and its value for 53-bit mantissas.
constexpr uint16_t kX87PrecisionMask = 0x300;
constexpr uint16_t kX87DoublePrecision = 0x200;

constexpr const char* kInitVersion = "Init version is not VEK_ENC_INIT_VERSION";
constexpr const char* kNullConfiguration = "Null configuration";

// An empty Verdict lets the init go on. The version is tested first because the other fields can
// be relied on only in a record of the matching layout.
Verdict check_record(const CodecInterfaceRecord& iface, uint64_t flags) {
  if (iface.abi_version != VEK_IFACE_RECORD_VERSION) {
    return {VEK_CODEC_ABI_CONFLICT, "Interface record version is not VEK_IFACE_RECORD_VERSION"};
  }
  if (!(iface.caps & VEK_CAPS_ENCODES)) {
    return {VEK_CODEC_NOT_CAPABLE, "Interface is not an encoder"};
  }
  // With flags 0x30000 and only 0x10000 among the capabilities, `needed` is 0x30000 but the record
  // yields 0x10000, so the init is refused. Other flags are not judged here.
  const uint64_t needed = flags & kOptionalInitFlags;
  if ((iface.caps & needed) != needed) {
    return {VEK_CODEC_NOT_CAPABLE, "Init flags need a capability that the encoder lacks"};
  }
  return {};
}

// Whether `ctx` is a live encoder. If not, the reason is stored in it.
bool require_encoder(CodecContext* ctx) {
  // A null context has nowhere to store a reason, so a caller that returns ctx->status after a
  // refusal must rule out null beforehand.
  if (!ctx) return false;
  if (!is_initialised(*ctx)) {
    refuse(ctx, VEK_CODEC_ERROR, kNotInitialised);
    return false;
  }
  if (!(ctx->iface->caps & VEK_CAPS_ENCODES)) {
    refuse(ctx, VEK_CODEC_NOT_CAPABLE, "Codec does not encode");
    return false;
  }
  return true;
}

// Calls an encoder member that a record may leave out. It stores no status unless it is missing.
template <typename Result>
Result* call_optional(CodecContext& ctx, Result* (*member)(CodecPrivate*), const char* missing) {
  if (member) return member(ctx.priv);
  refuse(&ctx, VEK_CODEC_NOT_CAPABLE, missing);
  return nullptr;
}

// A `den` of at least 1 excludes a zero divisor, and `num` not below `den` excludes enlarging: num
// 2 with den 1 passes, num 1 with den 2 does not.
bool is_valid_down_sampling(CodecRational factor) {
  return 1 <= factor.den && factor.den <= factor.num && factor.num <= kMaxDownSampling;
}

// Destroys the contexts before the one whose init failed, leaving its error detail in each.
void abandon_encoders(CodecContext* ctx, int failed) {
  // With `failed` at 2, contexts 1 and 0 are destroyed in that order; at 0 the loop does not run.
  // The detail is written after the destroy, so that nothing done there can replace it.
  for (int i = failed - 1; i >= 0; --i) {
    vek_codec_destroy(&ctx[i]);
    ctx[i].error_detail = ctx[failed].error_detail;
  }
}

// Moves a frame packet into the caller's destination if it fits, and uses that much of it up.
const vek_codec_cx_pkt* relocate(CodecPrivate& priv, const vek_codec_cx_pkt* packet) {
  // This is a reference, so the advance at the end is kept for the next frame. With 1000 bytes
  // left, gaps of 4 and 8 and a frame of 100 bytes, the packet takes 112 and leaves 888.
  FixedBuffer& destination = priv.destination;
  auto* position = static_cast<uint8_t*>(destination.buf);

  // A frame that already starts at the destination is not copied and gets no gaps.
  if (packet->data.frame.buf != position) {
    const FramePacket& frame = packet->data.frame;
    const size_t padded_size = frame.sz + priv.pad_before + priv.pad_after;
    // The destination does not advance here, so a later, smaller frame can still go into the space
    // that is left.
    if (padded_size > destination.sz) return packet;
    std::memcpy(position + priv.pad_before, frame.buf, frame.sz);
    // The codec's packet is const, so the new address and size go into a copy, of which the
    // private state holds one.
    priv.relocated_packet = *packet;
    priv.relocated_packet.data.frame.buf = position;
    priv.relocated_packet.data.frame.sz = padded_size;
    packet = &priv.relocated_packet;
  }
  // If a copy was made, `packet` now points to it and its size includes both gaps.
  destination.buf = position + packet->data.frame.sz;
  destination.sz -= packet->data.frame.sz;
  return packet;
}

}  // namespace

vek_codec_err_t vek_codec_enc_config_default(const CodecInterfaceRecord* iface,
                                             vek_codec_enc_cfg* cfg, int usage) {
  if (!iface || !cfg || usage < 0) return VEK_CODEC_INVALID_PARAM;
  if (!(iface->caps & VEK_CAPS_ENCODES)) return VEK_CODEC_NOT_CAPABLE;
  for (int i = 0; i < iface->usage_count; ++i) {
    if (iface->usages[i].usage != usage) continue;
    *cfg = iface->usages[i].cfg;
    // Set after the copy, so that the field holds the requested usage whatever the table entry
    // contains.
    cfg->g_usage_code = usage;
    return VEK_CODEC_OK;
  }
  return VEK_CODEC_INVALID_PARAM;
}

vek_codec_err_t vek_codec_enc_init_ver(CodecContext* ctx, const CodecInterfaceRecord* iface,
                                       const vek_codec_enc_cfg* cfg, uint64_t flags, int version) {
  // Compared before the configuration is used, as a caller built for another layout would have its
  // fields in other places.
  if (version != VEK_ENC_INIT_VERSION) return refuse(ctx, VEK_CODEC_ABI_CONFLICT, kInitVersion);
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  if (!iface) return refuse(ctx, VEK_CODEC_INVALID_PARAM, "Null interface");
  if (!cfg) return refuse(ctx, VEK_CODEC_INVALID_PARAM, kNullConfiguration);
  if (const Verdict verdict = check_record(*iface, flags); verdict.status) {
    return refuse(ctx, verdict);
  }
  // start_codec is not passed the configuration, so it must be in the context by then. The null
  // argument stands for an encoder on its own, where the multi-resolution init describes the
  // encoder's place in the array.
  ctx->config.enc = cfg;
  return ctx->status = start_codec(*ctx, *iface, flags, nullptr);
}

vek_codec_err_t vek_codec_enc_init_multi_ver(CodecContext* ctx, const CodecInterfaceRecord* iface,
                                             vek_codec_enc_cfg* cfg, int count, uint64_t flags,
                                             const CodecRational* down_sampling, int version) {
  if (version != VEK_ENC_INIT_VERSION) return refuse(ctx, VEK_CODEC_ABI_CONFLICT, kInitVersion);
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  if (!iface) return refuse(ctx, VEK_CODEC_INVALID_PARAM, "Null interface");
  if (!cfg) return refuse(ctx, VEK_CODEC_INVALID_PARAM, kNullConfiguration);
  if (count < 1 || count > kMaxEncoders) {
    return refuse(ctx, VEK_CODEC_INVALID_PARAM, "Encoder count out of range [1..16]");
  }
  if (const Verdict verdict = check_record(*iface, flags); verdict.status) {
    return refuse(ctx, verdict);
  }
  if (!iface->get_multi_res_info) {
    return refuse(ctx, VEK_CODEC_NOT_CAPABLE, "Codec cannot encode at several resolutions");
  }
  void* shared_info = nullptr;
  // Asked once, before any context is started, so a failure here leaves no encoder to destroy.
  // Every encoder then receives the same `shared_info`.
  if (const vek_codec_err_t status = iface->get_multi_res_info(cfg, &shared_info)) {
    return refuse(ctx, status, "Codec could not prepare to encode at several resolutions");
  }

  for (int i = 0; i < count; ++i) {
    if (!down_sampling || !is_valid_down_sampling(down_sampling[i])) {
      // A bad factor at index 2 is reported in context 1, the last one started. At index 0 none
      // has started, and the maximum keeps the index from becoming -1.
      return refuse(&ctx[std::max(i - 1, 0)], VEK_CODEC_INVALID_PARAM,
                    "Down-sampling factor out of range [1 <= den <= num <= 4096]");
    }
    // Ids run against the array order: with a count of 3, contexts 0, 1 and 2 get ids 2, 1 and 0.
    const MultiEncoderConfig multi = {.total_encoders = static_cast<unsigned>(count),
                                      .encoder_id = static_cast<unsigned>(count - 1 - i),
                                      .down_sampling = down_sampling[i],
                                      .shared_low_res_info = shared_info};
    // The lowest resolution is coded first and places the key frames for all.
    if (multi.encoder_id != 0) cfg[i].kf_mode = VEK_KF_DISABLED;
    ctx[i].config.enc = &cfg[i];
    if (const vek_codec_err_t status = start_codec(ctx[i], *iface, flags, &multi)) {
      abandon_encoders(ctx, i);
      // Stored after the contexts are destroyed, so that this is the status that the first one
      // ends up with.
      ctx->status = status;
      return status;
    }
  }
  return store_success(ctx[count - 1]);
}

vek_codec_err_t vek_codec_enc_config_set(CodecContext* ctx, const vek_codec_enc_cfg* cfg) {
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  // Has to precede require_encoder, which would report an uninitialised context as VEK_CODEC_ERROR
  // instead.
  if (!is_initialised(*ctx)) return refuse(ctx, VEK_CODEC_INVALID_PARAM, kNotInitialised);
  if (!cfg) return refuse(ctx, VEK_CODEC_INVALID_PARAM, kNullConfiguration);
  if (!require_encoder(ctx)) return ctx->status;
  return store_member_status(*ctx, [&] { return ctx->iface->set_config(ctx->priv, cfg); });
}

vek_codec_err_t vek_codec_encode(CodecContext* ctx, const vek_image* image, int64_t pts,
                                 uint64_t duration, vek_enc_frame_flags flags, uint64_t deadline) {
  if (!ctx) return VEK_CODEC_INVALID_PARAM;
  // A flush has no picture and may pass a duration of 0. For a picture, this refusal takes
  // precedence over those of require_encoder.
  if (image && duration == 0) {
    if (is_initialised(*ctx)) {
      // A total of 0 counts as one context. In an array each encoder counts the refusal, since the
      // call would have driven them all.
      for (unsigned i = 0; i < std::max(ctx->priv->total_encoders, 1u); ++i) {
        ++ctx[i].priv->refused_encodes;
      }
    }
    return refuse(ctx, VEK_CODEC_INVALID_PARAM, "Picture with duration 0");
  }
  if (!require_encoder(ctx)) return ctx->status;

  // The output must not depend on the precision that the caller happens to run with.
  const uint16_t callers_word = vek_winx64_fstcw();
  // Only the precision field changes, and rounding and exception masks stay the caller's: 0x37F
  // becomes 0x27F.
  vek_winx64_fldcw((callers_word & ~kX87PrecisionMask) | kX87DoublePrecision);

  const unsigned last = std::max(ctx->priv->total_encoders, 1u) - 1;
  // Starts one past the last context because the loop decrements first. Three encoders run as 2,
  // 1, 0, and the first failure stops the loop with `i` at the failing one.
  unsigned i = last + 1;
  vek_codec_err_t status;
  do {
    --i;
    const vek_image* own_image = image ? &image[i] : nullptr;
    // Cleared before the codec runs, so that a failure cannot be reported with the text of an
    // earlier one.
    clear_detail(ctx[i]);
    status = ctx[i].iface->encode(ctx[i].priv, own_image, pts, duration, flags, deadline);
  } while (status == VEK_CODEC_OK && i > 0);

  // Restored ahead of both the success and the failure return, so the caller gets its own word
  // back either way.
  vek_winx64_fldcw(callers_word);
  if (status == VEK_CODEC_OK) return store_success(*ctx);
  // In an array, a failure goes to the context after the failing one, where there is one.
  CodecContext& reporter = ctx[std::min(i + 1, last)];
  // Of three encoders, a failure in 0 is reported in 1, which needs the detail handed over. A
  // failure in 2 is reported in 2 itself, where the detail already is.
  if (&reporter != &ctx[i]) return refuse(&reporter, status, ctx[i].priv->error_detail);
  return reporter.status = status;
}

const vek_codec_cx_pkt* vek_codec_get_cx_data(CodecContext* ctx, CodecIterator* iterator) {
  if (!iterator) {
    refuse(ctx, VEK_CODEC_INVALID_PARAM, "Null iterator");
    return nullptr;
  }
  if (!require_encoder(ctx)) return nullptr;
  const vek_codec_cx_pkt* packet = ctx->iface->get_cx_data(ctx->priv, iterator);
  // Packets of other kinds stay where the codec put them, as frames do while no destination is
  // set.
  if (!packet || packet->kind != VEK_PACKET_FRAME || !ctx->priv->destination.buf) return packet;
  return relocate(*ctx->priv, packet);
}

vek_codec_err_t vek_codec_set_cx_data_buf(CodecContext* ctx, const FixedBuffer* buffer,
                                          unsigned pad_before, unsigned pad_after) {
  if (!ctx || !ctx->priv) return VEK_CODEC_INVALID_PARAM;
  // The caller's record is copied, so the space used up shows only in the private state. Giving
  // the same buffer again starts at its beginning.
  ctx->priv->destination = buffer ? *buffer : FixedBuffer{};
  ctx->priv->pad_before = buffer ? pad_before : 0;
  ctx->priv->pad_after = buffer ? pad_after : 0;
  return VEK_CODEC_OK;
}

const vek_image* vek_codec_get_preview_frame(CodecContext* ctx) {
  if (!require_encoder(ctx)) return nullptr;
  return call_optional(*ctx, ctx->iface->get_preview, "Codec has no preview");
}

FixedBuffer* vek_codec_get_global_headers(CodecContext* ctx) {
  if (!require_encoder(ctx)) return nullptr;
  return call_optional(*ctx, ctx->iface->get_global_headers, "Codec has no global headers");
}

// Copies the packet record but not the bytes that it points to. A full list is left unchanged.
vek_codec_err_t vek::vek_codec_pkt_list_add(CodecPacketList& list, const vek_codec_cx_pkt& packet) {
  if (list.count >= list.capacity) return VEK_CODEC_ERROR;
  list.packets[list.count++] = packet;
  return VEK_CODEC_OK;
}

const vek_codec_cx_pkt* vek::vek_codec_pkt_list_get(const CodecPacketList& list,
                                                    CodecIterator* iterator) {
  // The iterator is the address of the next packet, and null stands for the start of the list.
  if (!*iterator) *iterator = list.packets;
  const auto* packet = static_cast<const vek_codec_cx_pkt*>(*iterator);
  // The iterator stays put at the end, so further calls give null until a packet is added, which
  // the same iterator then reaches.
  if (packet >= list.packets + list.count) return nullptr;
  *iterator = packet + 1;
  return packet;
}
