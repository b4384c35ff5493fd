// The encoding calls. Fill a configuration with vek_codec_enc_config_default, adjust it and
// initialise a context; then for each picture call vek_codec_encode and drain
// vek_codec_get_cx_data. At the end, flush and drain until a flush yields no packet.
//
// vek_codec.h has the statuses that all calls share. In addition, a call that needs an encoder
// gives VEK_CODEC_NOT_CAPABLE for a decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_api/vek_codec.h"
#include "codec_api/vek_export.h"
#include "codec_api/vek_image.h"

// The `version` argument of the init calls.
inline constexpr int VEK_ENC_INIT_VERSION = 5 + VEK_CODEC_LAYOUT_VERSION;

// Capability bit of an encoder, and the init flag it admits: emit a PSNR packet per shown frame.
inline constexpr uint64_t VEK_CAPS_MEASURES_PSNR = 0x10000;
inline constexpr uint64_t VEK_INIT_MEASURE_PSNR = 0x10000;

// Deadlines choose how hard the encoder searches. Any other value counts as VEK_DEADLINE_GOOD, and
// so does VEK_DEADLINE_REALTIME in the last of two passes. The first pass always counts as
// VEK_DEADLINE_BEST.
inline constexpr uint64_t VEK_DEADLINE_BEST = 0;
inline constexpr uint64_t VEK_DEADLINE_REALTIME = 1;
inline constexpr uint64_t VEK_DEADLINE_GOOD = 1000000;

// Flags of one vek_codec_encode call. Those from bit 16 up are the codec's own (zq5_encoder.h).
using vek_enc_frame_flags = uint64_t;
inline constexpr vek_enc_frame_flags VEK_ENC_FORCE_KEY_FRAME = 0x1;

enum vek_rc_pass : int32_t {
  VEK_RC_ONE_PASS = 0,
  VEK_RC_FIRST_PASS = 1,  // Emits statistics and no frames.
  VEK_RC_LAST_PASS = 2,   // Reads those statistics from `rc_twopass_stats_in`.
};

enum vek_rc_end_usage : int32_t {
  VEK_VBR = 0,  // Meet the target rate on average.
  // One pass: meet the rate within the buffer model of the rc_buffer_* fields, dropping frames
  // under rc_dropframe_thresh. The last of two passes has no buffer model: it shares out the clip
  // of its statistics as VEK_VBR does, but leaves the bits that earlier frames missed out of the
  // targets of later ones and chooses no size of its own under rc_resize_allowed; only the
  // quantizer range, widened once the rate error passes rc_undershoot_pct or rc_overshoot_pct,
  // steers it back towards the rate. A frame, a key frame above all, may take more than a whole
  // buffer of rc_buffer_ms would hold.
  VEK_CBR = 1,
  // As VEK_VBR, but code ordinary inter frames no finer than ZQ5_ENC_SET_CQ_LEVEL, save that the
  // level falls in proportion while less than a tenth of the target has been spent, and that the
  // last pass may go a little finer to spend bits that it has missed. Key, golden and alt-ref
  // frames may be finer.
  VEK_CQ = 2,
  // Code at ZQ5_ENC_SET_CQ_LEVEL, brought within the quantizer range, whatever the rate: key,
  // golden and alt-ref frames, and in one pass some of the others, finer.
  VEK_Q = 3,
};

enum vek_kf_mode : int32_t {
  VEK_KF_DISABLED = 0,  // The encoder does not look for scene changes.
  // The last of two passes also puts key frames at scene changes and where a still scene starts,
  // unless kf_min_dist equals kf_max_dist.
  VEK_KF_AUTO = 1,
};

// The ranges and defaults are those of the ZQ5 encoder. Without a range, any value is accepted.
struct vek_codec_enc_cfg {
  // The set of defaults that this configuration started from: 0.
  unsigned g_usage_code;
  // Most threads to use, 0..64, default 8; 0 counts as 1. At most one works on each tile column.
  // A frame with more than one tile row codes its tiles on the caller's thread alone; the alt-ref
  // filter still shares its rows out among the threads, and so, once they run, does the loop
  // filter.
  unsigned g_threads;
  // 0..1: 0 (default) for 4:2:0 input, 1 for 4:2:2, 4:4:0 and 4:4:4.
  unsigned g_profile;
  // Size of the input pictures, 1..65535 each, default 320 x 240.
  unsigned g_w;
  unsigned g_h;
  // Depth of the coded samples and of the input. Both must be 8, the default.
  vek_bit_depth g_bit_depth;
  unsigned g_input_bit_depth;
  // Seconds per unit of time stamps and durations: 1 <= num <= den <= 10^9, default 1/30.
  CodecRational g_timebase;
  // Nonzero codes every frame so that it can be parsed after earlier ones were lost, and marks
  // VEK_FRAME_IS_DROPPABLE the frames that no reference takes. Default 0. A change takes effect
  // from the next frame coded, key frame or not; after a frame so marked, the frame that follows
  // a switch to 0 is still coded resilient, as no frame may depend on one that was left out.
  unsigned g_resilience_flags;
  // Default VEK_RC_ONE_PASS.
  vek_rc_pass g_pass;
  // Pictures the encoder may hold back to look ahead, 0..25, default 25. Alt-ref frames need at
  // least 2.
  unsigned g_lag_in_frames;

  // One-pass VEK_CBR drops frames when the buffer falls to this percentage of its optimal level.
  // 0..100, default 0, which never drops.
  unsigned rc_dropframe_thresh;
  // 1 lets the encoder code frames at a reduced size. 0..1, default 0.
  unsigned rc_resize_allowed;
  // That size, at most g_w x g_h, for every frame from the first in each rate mode, except while
  // a ZQ5_ENC_SET_SCALE_MODE other than VEK_SCALE_NORMAL holds; the first pass measures the
  // pictures at g_w x g_h all the same. When either is 0, the default, one-pass VEK_CBR and
  // two-pass VEK_VBR choose the size as they go, and the other modes keep g_w x g_h, as lossless
  // frames do in every mode. Choosing, they reduce the size of a scale mode that holds as they
  // would g_w x g_h, and come back to it; a change after which they no longer choose brings that
  // size back from the next frame.
  unsigned rc_scaled_width;
  unsigned rc_scaled_height;
  // Percentages, 0..100, default 60 and 30. They are checked and have no effect.
  unsigned rc_resize_up_thresh;
  unsigned rc_resize_down_thresh;
  // Default VEK_VBR.
  vek_rc_end_usage rc_end_usage;
  // For VEK_RC_LAST_PASS: every statistics packet of a first pass of this g_w x g_h, flush
  // included, end to end; what no such pass writes is refused. The bytes are read when the buffer
  // or the size is given or changed, are not copied, and must stay as they are until the encoder
  // is destroyed. Other statistics start the last pass again before the first picture, and are
  // refused after it; the same bytes at another address are taken, and read on from there.
  // The last pass plans the clip that the statistics describe, and not the one that it is given:
  // rc_target_bitrate over the time that their pictures lasted, in real time whatever the units of
  // g_timebase, shared out among their pictures, with the key frame and each golden frame boosted
  // for their whole groups. Each picture takes its share in turn, however long it lasts. So only
  // the same pictures with the same durations can meet the target: pictures that last otherwise
  // miss it by up to the ratio of the durations, shorter ones above it and longer ones below; a
  // last pass that takes fewer pictures, or more, misses it too, one that stops early mostly above
  // it, as it has spent the boosts of groups that it does not finish. Pictures past the end of the
  // statistics keep the target of the last one that they cover, a key frame within a key frame's
  // limits. kf_max_dist holds among them too, counted from the last key frame coded, forced or not;
  // no key frame comes there for a change of scene. Default empty.
  FixedBuffer rc_twopass_stats_in;
  // Not read. Default empty.
  FixedBuffer rc_spare_buf;
  // In kilobits per second, default 256.
  unsigned rc_target_bitrate;
  // Finest and coarsest quantizer, 0 <= min <= max <= 63, default 0 and 63.
  unsigned rc_min_quantizer;
  unsigned rc_max_quantizer;
  // 0..100, default 25 each. In one-pass VEK_CBR they limit how far a frame's target is corrected
  // downwards and upwards. In the last of two passes, but for VEK_Q, they are the rate errors that
  // are tolerated before the quantizer range is widened. One-pass VEK_VBR, VEK_CQ and VEK_Q ignore
  // them.
  unsigned rc_undershoot_pct;
  unsigned rc_overshoot_pct;
  // The decoder's buffer in milliseconds at the target rate: its size, its level at the start and
  // the level to aim for. Default 6000, 4000 and 5000; a size or a level to aim for of 0 counts as
  // 125 ms. Only one-pass VEK_CBR reads them, for its frame targets, its quantizer range, its frame
  // drops and the size that it chooses under rc_resize_allowed. VEK_VBR, VEK_CQ and VEK_Q ignore
  // them, and so does the last of two passes in every mode, VEK_CBR included.
  unsigned rc_buffer_ms;
  unsigned rc_buffer_initial_ms;
  unsigned rc_buffer_optimal_ms;
  // How closely two-pass bits follow complexity, from 0 (evenly spread) to 100. Default 50.
  unsigned rc_2pass_vbr_bias_pct;
  // The least and most complexity that the last pass credits a frame with when it shares out the
  // bits, in percent of the average frame's. Any value, default 0 and 2000. In every mode but
  // VEK_Q, and in one pass as in the last, save one-pass VEK_CBR, the least is also a floor under
  // each inter frame's target, in percent of the mean frame at the target rate; the most is a
  // ceiling on every frame's target where it lies above 2025000 bits and 250 per macroblock.
  unsigned rc_2pass_section_min_pct;
  unsigned rc_2pass_section_max_pct;

  // Default VEK_KF_AUTO.
  vek_kf_mode kf_mode;
  // Least and most frames from one key frame to the next, default 0 and 9999. With VEK_KF_AUTO the
  // least must be 0, or equal to the most for a fixed interval, which counts the pictures that the
  // encoder took in. The interval keeps its positions: a key frame that the caller forces in
  // between is added, and the next fixed one comes where it would have come without it. With
  // VEK_KF_DISABLED the least is not read, and the most still holds. A most of 0, as one of 1,
  // makes every frame a key frame.
  unsigned kf_min_dist;
  unsigned kf_max_dist;
};

enum vek_packet_kind : int32_t {
  VEK_PACKET_FRAME = 0,
  VEK_PACKET_FIRST_PASS_STATS = 1,
  // Precedes the packet of the frame that it measures. A frame that one-pass VEK_CBR drops has one
  // too, which measures the frame that stays on display, and no frame packet.
  VEK_PACKET_PSNR = 3,
};

// Flags of a frame packet. The bits from 16 up are the encoder's own.
inline constexpr uint32_t VEK_FRAME_IS_KEY = 0x1;
inline constexpr uint32_t VEK_FRAME_IS_DROPPABLE = 0x2;  // No later frame depends on it.

// One shown frame, preceded by any hidden frames coded since the last packet.
struct FramePacket {
  void* buf;
  size_t sz;    // In bytes.
  int64_t pts;  // This and the duration are those that the frame's picture was given.
  uint64_t duration;
  uint32_t flags;
  int partition_id;  // -1: the whole frame.
};

// Index 0 is the whole frame, 1 to 3 are the Y, U and V planes.
struct PsnrPacket {
  uint32_t samples[4];
  uint64_t sse[4];
  double psnr[4];  // In decibels, at most 100.
};

struct vek_codec_cx_pkt {
  vek_packet_kind kind;
  union {
    FramePacket frame;
    FixedBuffer first_pass_stats;
    PsnrPacket psnr;
  } data;
};

// Fills `cfg` with the defaults of a usage; the ZQ5 encoder has usage 0 only. A null argument or an
// unknown usage is VEK_CODEC_INVALID_PARAM.
VEK_API vek_codec_err_t vek_codec_enc_config_default(const CodecInterfaceRecord* iface,
                                                     vek_codec_enc_cfg* cfg, int usage);

// Makes `ctx` an encoder. `cfg` is copied. `flags` are VEK_INIT_ bits.
// Fails with VEK_CODEC_ABI_CONFLICT unless `version` is VEK_ENC_INIT_VERSION, with
// VEK_CODEC_INVALID_PARAM for a null argument or a bad setting (vek_codec_error_detail names it),
// and with VEK_CODEC_NOT_CAPABLE for a flag that the record does not admit. After a failure there
// is nothing to destroy.
VEK_API vek_codec_err_t vek_codec_enc_init_ver(CodecContext* ctx, const CodecInterfaceRecord* iface,
                                               const vek_codec_enc_cfg* cfg, uint64_t flags,
                                               int version);

// Makes `count` (1..16) encoders of one picture at falling resolutions, which one vek_codec_encode
// call on ctx[0] drives with as many consecutive images. `ctx`, `cfg` and `down_sampling` are
// arrays of that length; each factor needs 1 <= den <= num <= 4096. `kf_mode` is set to
// VEK_KF_DISABLED in every configuration but the last. The ZQ5 encoder cannot work this way and
// gives VEK_CODEC_NOT_CAPABLE.
//
// A failing encoder takes the earlier ones with it; a bad factor leaves them initialised. The
// status is stored in the last context that remains, or in ctx[0].
VEK_API vek_codec_err_t vek_codec_enc_init_multi_ver(
    CodecContext* ctx, const CodecInterfaceRecord* iface, vek_codec_enc_cfg* cfg, int count,
    uint64_t flags, const CodecRational* down_sampling, int version);

// Replaces the configuration between frames. The ZQ5 encoder cannot increase its lag, and follows a
// change of size only in one pass with a lag of at most 1. Size, profile and the length of a unit
// of `g_timebase` are fixed while it holds pictures back, so that their packets carry the time
// stamps they were given: flush first. The first pass holds none back, and needs no flush for
// them. The pass and its statistics are fixed from the first picture on. Breaking these rules, a
// bad setting, a null `cfg` and an uninitialised context give VEK_CODEC_INVALID_PARAM. After any
// failure the old configuration is in force. The configuration in force given again changes no
// byte of the stream. A change keeps the size that the encoder has chosen itself under
// rc_resize_allowed unless g_w, g_h, rc_resize_allowed or a fixed scaled size changes or the
// encoder starts or stops choosing it (by the end usage, lossless coding or a quantizer range of
// 0 to 0, which codes without loss), and the alt-ref frame already sent for the pictures held back
// unless those, g_lag_in_frames or the alt-ref setting change. A real change holds from the next
// frame coded, the pictures held back among them: after a lower kf_max_dist the next key frame
// comes at most that many frames after the last one, at once where that is past, and a new
// kf_mode or kf_min_dist places the key frames still to come; the last pass shares out what is
// left of the clip at a new rc_target_bitrate.
VEK_API vek_codec_err_t vek_codec_enc_config_set(CodecContext* ctx, const vek_codec_enc_cfg* cfg);

// Submits one picture, which is copied, or flushes when `image` is null. `pts` and `duration` are
// in units of `g_timebase`. In the first pass a flush ends the statistics with the packet of their
// totals, and pictures after it are refused. Gives VEK_CODEC_INVALID_PARAM for a duration of 0,
// a picture after the first pass was flushed, conflicting flags, an image whose size or format the
// configuration does not allow, also when memory is short, or a `pts` or `pts` + `duration` beyond
// what 64-bit ticks of 100 ns can hold.
// A call refused before it codes anything keeps the packets of the last call: a fresh drain then
// hands out those that no drain has handed out yet, and no packet twice. When coding fails
// part-way, for instance with VEK_CODEC_NO_MEMORY when the output buffer cannot grow while frames
// are packed, the packets finished before that can still be drained, and the stream goes on from a
// key frame. Such a call has already let go of the last call's packets: those that no drain handed
// out are lost, as are the picture of a shown frame that failed and the hidden frames that waited
// to leave with it. A caller that drains after each call loses no packet of an earlier one.
VEK_API vek_codec_err_t vek_codec_encode(CodecContext* ctx, const vek_image* image, int64_t pts,
                                         uint64_t duration, vek_enc_frame_flags flags,
                                         uint64_t deadline);

// The next packet of the last encode call that coded, or null. Packets and their bytes are the
// encoder's and valid until the next such call. A status is stored only on failure.
VEK_API const vek_codec_cx_pkt* vek_codec_get_cx_data(CodecContext* ctx, CodecIterator* iterator);

// Has vek_codec_get_cx_data copy frames into `buffer` one after another, each between gaps of
// `pad_before` and `pad_after` unwritten bytes that count as part of the packet. Such a packet
// record is valid until the next one. A frame that does not fit is returned where it is, without
// gaps. A null `buffer` ends the copying. Stores no status; an uninitialised context gives
// VEK_CODEC_INVALID_PARAM. It needs no encoder: on a decoder's context it succeeds and does
// nothing.
VEK_API vek_codec_err_t vek_codec_set_cx_data_buf(CodecContext* ctx, const FixedBuffer* buffer,
                                                  unsigned pad_before, unsigned pad_after);

// The last coded frame as a decoder will see it, or null. The image is the encoder's, valid until
// the next call on the context. A status is stored only on failure.
VEK_API const vek_image* vek_codec_get_preview_frame(CodecContext* ctx);

// The stream's out-of-band headers. ZQ5 has none: null, and VEK_CODEC_NOT_CAPABLE is stored.
VEK_API FixedBuffer* vek_codec_get_global_headers(CodecContext* ctx);
