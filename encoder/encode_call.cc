// The encode call: checks the caller's picture, hands it to the frame driver, and gathers the
// frames that come back into packets.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "codec_api/zq5_encoder.h"
#include "encoder/frame_driver.h"
#include "encoder/interface_context.h"
#include "runtime/image_view.h"
#include "vek_dsp/arith.h"

namespace vek {

namespace {

constexpr size_t kMinCompressedSize = 8192;

// A packet's flags hold the CodedFrameFlag bits from here up.
constexpr int kCodedFlagsShift = 16;

// ---- Time stamps ----

// Rate control follows the pictures' times in ticks. Their products need more than 64 bits.
using WideTime = __int128;

// Empty when the time lies beyond what 64-bit ticks can hold.
std::optional<int64_t> to_ticks(WideTime units, CodecRational timebase) {
  const WideTime ticks = units * kTicksPerSecond * timebase.num / timebase.den;
  if (ticks < INT64_MIN || ticks > INT64_MAX) return std::nullopt;
  return static_cast<int64_t>(ticks);
}

// ---- The arguments ----

// This and the next give the reason for refusing the picture, or null.
const char* check_format(vek_img_fmt format, unsigned profile) {
  switch (format) {
    case VEK_IMG_FMT_I420:
    case VEK_IMG_FMT_YV12:
      return nullptr;
    case VEK_IMG_FMT_I422:
    case VEK_IMG_FMT_I444:
    case VEK_IMG_FMT_I440:
      if (profile == 1) return nullptr;
      return "Invalid image format. I422, I444, I440 images are not supported in profile.";
    case VEK_IMG_FMT_I422_16BIT:
    case VEK_IMG_FMT_I444_16BIT:
    case VEK_IMG_FMT_I440_16BIT:
      if (profile != 1) {
        return "Invalid image format. 16-bit I422, I444, I440 images are not supported in profile.";
      }
      [[fallthrough]];
    case VEK_IMG_FMT_I420_16BIT:
      return "Invalid image format. 16-bit images are not supported.";
    default:
      return "Invalid image format. Only YV12, I420, I422, I444 images are supported.";
  }
}

// The stream's rules are those of the settings that the call puts in force. A change that ran out
// of memory may have left the instance with others until then.
const char* check_image(const EncoderInterfaceContext& ctx, const vek_image& image) {
  const vek_codec_enc_cfg& cfg = ctx.cfg;
  if (const char* fault = check_format(image.fmt, cfg.g_profile)) return fault;
  if (image.d_w != cfg.g_w || image.d_h != cfg.g_h) {
    return "Image size must match encoder init configuration size";
  }
  Yv12Buffer picture;
  image_to_yv12_buffer(image, picture);
  return zq5_format_conflict(*ctx.cpi, ctx.enc_config, picture);
}

const char* check_time(CodecRational timebase, int64_t pts, uint64_t duration) {
  if (!to_ticks(pts, timebase)) {
    return "pts beyond the 64-bit range of 100 ns ticks at this g_timebase";
  }
  if (!to_ticks(WideTime{pts} + duration, timebase)) {
    return "pts + duration beyond the 64-bit range of 100 ns ticks at this g_timebase";
  }
  return nullptr;
}

const char* check_picture(const EncoderInterfaceContext& ctx, const vek_image& image, int64_t pts,
                          uint64_t duration) {
  // The totals close the statistics, and the last pass reads none after them.
  if (ctx.cpi->twopass.first_pass_done) {
    return "Cannot take pictures after the first pass is flushed";
  }
  if (const char* fault = check_image(ctx, image)) return fault;
  return check_time(ctx.cfg.g_timebase, pts, duration);
}

bool flags_conflict(vek_enc_frame_flags flags) {
  return ((flags & VEK_ENC_NO_UPD_GOLDEN) && (flags & VEK_ENC_FORCE_GOLDEN)) ||
         ((flags & VEK_ENC_NO_UPD_ALTREF) && (flags & VEK_ENC_FORCE_ALTREF));
}

EncodingMode mode_for_deadline(vek_rc_pass pass, uint64_t deadline) {
  if (pass == VEK_RC_FIRST_PASS || deadline == VEK_DEADLINE_BEST) return EMODE_BEST;
  return pass == VEK_RC_ONE_PASS && deadline == VEK_DEADLINE_REALTIME ? EMODE_REALTIME : EMODE_GOOD;
}

vek_codec_err_t select_mode(EncoderInterfaceContext& ctx, uint64_t deadline) {
  const EncodingMode mode = mode_for_deadline(ctx.cfg.g_pass, deadline);
  if (mode == ctx.enc_config.mode) return restore_buffers(ctx);
  ctx.enc_config.mode = mode;
  return apply_config(ctx, ctx.enc_config);
}

// Where a picture stands in a fixed key-frame interval, which counts the pictures taken in.
struct IntervalStep {
  unsigned count;  // Pictures of the interval once this one is in.
  bool key_frame;  // Whether this one opens the next interval.
};

IntervalStep next_in_fixed_interval(const EncoderInterfaceContext& ctx) {
  const unsigned interval = fixed_key_interval(ctx.cfg);
  if (interval == 0) return {ctx.fixed_kf_counter, false};
  if (ctx.fixed_kf_counter < interval) return {ctx.fixed_kf_counter + 1, false};
  return {1, true};
}

// The time stamps have been checked.
vek_codec_err_t receive_image(EncoderInterfaceContext& ctx, const vek_image& image, int64_t pts,
                              uint64_t duration, vek_enc_frame_flags flags) {
  Yv12Buffer picture;
  image_to_yv12_buffer(image, picture);
  const int64_t start = *to_ticks(pts, ctx.cfg.g_timebase);
  const int64_t end = *to_ticks(WideTime{pts} + duration, ctx.cfg.g_timebase);
  const IntervalStep interval = next_in_fixed_interval(ctx);
  flags &= ~kFixedIntervalKeyFrame;
  if (interval.key_frame) flags |= kFixedIntervalKeyFrame;
  return call_instance(ctx, [&] {
    const auto all_flags = static_cast<uint32_t>(flags | ctx.next_frame_flags);
    zq5_receive_raw_frame(*ctx.cpi, all_flags, picture, start, end, {pts, duration});
    // A refused picture leaves them to the next one, and is not counted.
    ctx.next_frame_flags = 0;
    ctx.fixed_kf_counter = interval.count;
  });
}

// ---- The output ----

void forget_pending_frames(EncoderInterfaceContext& ctx) {
  ctx.pending_frame_count = 0;
  ctx.pending_data_size = 0;
  ctx.pending_frame_referenced = false;
}

vek_codec_err_t refused(EncoderInterfaceContext& ctx, vek_codec_err_t status) {
  keep_undrained_packets(ctx);
  return status;
}

// Forgets the packets of the last call. Only the pending frames stay in the buffer, and the frames
// coded next overwrite the rest, so a failure while coding cannot give the packets back.
void start_output(EncoderInterfaceContext& ctx) {
  ctx.pkt_list.count = 0;
  ctx.pkt_list.capacity = CodecPacketList::kMaxPackets;
  ctx.packets_handed_out = 0;
  ctx.drain_start = 0;
  ctx.refusals_seen = ctx.base.refused_encodes;
  OutputBuffer& output = ctx.out_buf;
  const size_t kept = ctx.pending_data_size;
  if (kept != 0) std::memmove(output.data, output.data + output.used - kept, kept);
  output.used = kept;
}

// The buffer may move while frames are coded, so packets get their addresses last.
void locate_frame_packets(EncoderInterfaceContext& ctx) {
  uint8_t* next = ctx.out_buf.data;
  for (vek_codec_cx_pkt& packet : std::span(ctx.pkt_list.packets, ctx.pkt_list.count)) {
    if (packet.kind != VEK_PACKET_FRAME) continue;
    packet.data.frame.buf = next;
    next += packet.data.frame.sz;
  }
}

// Makes room for a few raw pictures, so that the buffer seldom has to grow while frames are packed.
// The packets of the last call keep their bytes, which may move.
vek_codec_err_t reserve_for_picture(EncoderInterfaceContext& ctx, vek_img_fmt format) {
  const int bits_per_pixel = format == VEK_IMG_FMT_I444                                 ? 24
                             : format == VEK_IMG_FMT_I422 || format == VEK_IMG_FMT_I440 ? 16
                                                                                        : 12;
  const size_t pixels =
      align_power_of_two<size_t>(ctx.cfg.g_w, 5) * align_power_of_two<size_t>(ctx.cfg.g_h, 5);
  const int pictures = ctx.cpi->multi_altref_allowed ? 8 : 2;
  const size_t capacity = std::max(pixels * bits_per_pixel / 8 * pictures, kMinCompressedSize);
  if (capacity <= ctx.out_buf.capacity) return VEK_CODEC_OK;
  const vek_codec_err_t status = call_instance(
      ctx, [&] { reserve_output(ctx.out_buf, capacity - ctx.out_buf.used, ctx.cpi->cm.error); });
  locate_frame_packets(ctx);
  return status;
}

// This and the next take the frame that has just been written after the used part of the buffer.
void hold_hidden_frame(EncoderInterfaceContext& ctx, size_t size) {
  if (ctx.pending_frame_count == kMaxHiddenFrames) {
    vek_internal_error(ctx.cpi->cm.error, VEK_CODEC_ERROR, "Too many hidden frames in a row");
  }
  ctx.pending_frame_sizes[ctx.pending_frame_count++] = size;
  ctx.pending_data_size += size;
  ctx.pending_frame_referenced |= !ctx.cpi->droppable;
  ctx.out_buf.used += size;
}

// Returns the length of the index, which follows a shown frame of `shown_size` bytes.
size_t append_superframe_index(EncoderInterfaceContext& ctx, size_t shown_size) {
  ctx.out_buf.used += shown_size;
  uint8_t* index = reserve_output(ctx.out_buf, kMaxSuperframeIndexSize, ctx.cpi->cm.error);
  return write_superframe_index(std::span(ctx.pending_frame_sizes, ctx.pending_frame_count), index);
}

void add_frame_packet(EncoderInterfaceContext& ctx, const CodedFrame& frame) {
  // A packet can be left out only if all of its frames can.
  const bool droppable = ctx.cpi->droppable && !ctx.pending_frame_referenced;
  size_t size = ctx.pending_data_size + frame.size;
  const size_t start = ctx.out_buf.used - ctx.pending_data_size;
  if (ctx.pending_frame_count != 0) size += append_superframe_index(ctx, frame.size);
  ctx.out_buf.used = start + size;
  forget_pending_frames(ctx);

  const uint32_t flags = frame.flags << kCodedFlagsShift |
                         (frame.flags & kFrameIsKey ? VEK_FRAME_IS_KEY : 0) |
                         (droppable ? VEK_FRAME_IS_DROPPABLE : 0);
  const FramePacket packet = {.buf = nullptr,
                              .sz = size,
                              .pts = frame.caller_time.pts,
                              .duration = frame.caller_time.duration,
                              .flags = flags,
                              .partition_id = -1};
  vek_codec_pkt_list_add(ctx.pkt_list, {.kind = VEK_PACKET_FRAME, .data = {.frame = packet}});
}

void collect_frames(EncoderInterfaceContext& ctx, bool flush) {
  CommonState& cm = ctx.cpi->cm;
  CodedFrame frame = {};
  while (zq5_get_compressed_data(*ctx.cpi, ctx.out_buf, flush, frame)) {
    if (cm.invalid_delta_frame_id) {
      cm.invalid_delta_frame_id = false;
      vek_internal_error(cm.error, VEK_CODEC_ERROR, "Invalid delta_frame_id_minus1");
    }
    if (frame.size == 0) continue;
    if (!cm.frame_shown) {
      hold_hidden_frame(ctx, frame.size);
      continue;
    }
    add_frame_packet(ctx, frame);
    // The caller repeats a flush until it yields nothing, so there is no need to grow for the rest.
    if (flush && ctx.out_buf.used > ctx.out_buf.capacity / 2) break;
  }
}

// After a frame was lost part-way, the references may not be those that a decoder holds. The stream
// goes on from a key frame, which has no use for the pending frames.
void restart_from_key_frame(EncoderInterfaceContext& ctx) {
  forget_pending_frames(ctx);
  ctx.cpi->key_frame_owed = true;
}

vek_codec_err_t code_ready_frames(EncoderInterfaceContext& ctx, bool flush) {
  const vek_codec_err_t status = call_instance(ctx, [&] { collect_frames(ctx, flush); });
  if (status != VEK_CODEC_OK) restart_from_key_frame(ctx);
  locate_frame_packets(ctx);
  return status;
}

}  // namespace

vek_codec_err_t encoder_encode(CodecPrivate* priv, const vek_image* image, int64_t pts,
                               uint64_t duration, vek_enc_frame_flags flags, uint64_t deadline) {
  EncoderInterfaceContext& ctx = encoder_context(priv);
  if (!ctx.cpi) return refuse(ctx.base, "Encoder has no instance");

  // Until the call is known to code, the packets of the last one stay as they are. The arguments
  // are checked before anything is allocated, so that a refusal names their fault and not a
  // shortage of memory. A refused picture codes nothing and needs no room, but its call's mode is
  // still put in force: a change of mode at the next call would clear the flags that it leaves.
  if (flags_conflict(flags)) return refused(ctx, refuse(ctx.base, "Conflicting flags."));
  const char* image_fault = image ? check_picture(ctx, *image, pts, duration) : nullptr;
  if (image && !image_fault) {
    if (const auto status = reserve_for_picture(ctx, image->fmt)) return refused(ctx, status);
  }
  const vek_codec_err_t mode_status = select_mode(ctx, deadline);
  if (mode_status != VEK_CODEC_OK && !image_fault) return refused(ctx, mode_status);

  // The flags take effect even when the picture is refused, where its mode could be put in force.
  if (mode_status == VEK_CODEC_OK) zq5_apply_encoding_flags(*ctx.cpi, flags);
  if (image_fault) return refused(ctx, refuse(ctx.base, image_fault));
  if (ctx.base.init_flags & VEK_INIT_MEASURE_PSNR) ctx.cpi->psnr_requested = true;

  // Coding goes on after a failed intake: a full lookahead would otherwise never make room. A
  // picture that the intake refuses for its format codes nothing, so the last call's packets stay.
  const vek_codec_err_t intake_status =
      image ? receive_image(ctx, *image, pts, duration, flags) : VEK_CODEC_OK;
  if (intake_status == VEK_CODEC_INVALID_PARAM) return refused(ctx, intake_status);
  start_output(ctx);
  const vek_codec_err_t coding_status = code_ready_frames(ctx, /*flush=*/!image);
  return coding_status != VEK_CODEC_OK ? coding_status : intake_status;
}

}  // namespace vek
