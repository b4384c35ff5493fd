// The private state behind a decoder's CodecContext, and the frame workers that it feeds. Only the
// caller's thread touches it.
//
// Serial decoding has one worker, whose job runs on the caller's thread. In frame-parallel decoding
// frames go round the workers and are collected in the same order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_api/codec_internal.h"
#include "codec_api/zq5_decoder.h"
#include "common/frame_pool.h"
#include "decoder/frame_worker.h"
#include "runtime/worker.h"

namespace vek {

inline constexpr int kMaxFrameWorkers = 8;
inline constexpr int kOutputCacheSize = 6;

// A picture on its way to the caller.
struct OutputCacheEntry {
  int pool_index;
  vek_image image;
};

// How the frames of one packet ended: the failure of the earliest frame that failed.
struct PacketOutcome {
  vek_codec_err_t status;
  int64_t frame_number;  // Of the frame that failed.
  char detail[sizeof(InternalErrorInfo::detail)];
};

struct DecoderContext : CodecPrivate {
  vek_codec_dec_cfg dec_cfg;
  vek_codec_stream_info stream_info;  // Of the first frame that states a size.
  bool frame_parallel_decode;

  // Set by controls.
  vek_decrypt_cb decrypt_fn;
  void* decrypt_user;
  bool invert_tile_order;
  bool skip_loop_filter;
  int byte_alignment;
  int decode_tile_row;
  int decode_tile_col;

  // The caller's provider of frame storage, if any.
  GetFrameBufferFn fb_get;
  ReleaseFrameBufferFn fb_release;
  void* fb_user;

  // Null until the first packet.
  FrameBufferPool* pool;
  Worker* frame_workers;
  int frame_worker_count;

  // Frame-parallel decoding.
  int submit_index;       // The worker that takes the next frame,
  int last_submit_index;  // the one that took the last,
  int output_index;       // and the one to be collected next.
  int idle_workers;
  bool flushing;  // The last decode call had no data.
  // A decode call returns the outcome of the packet before, whose frames it waits for, so that
  // every packet is answered as serial decoding answers it, one call later. A call that the
  // interface refuses for its arguments never gets here, so it is neither a packet nor an answer.
  int64_t packet_number;      // Of the current decode call.
  int64_t frame_number;       // Frames submitted so far.
  PacketOutcome outcomes[2];  // Of the current packet and the one before, by packet number parity.
  // A ring of the pictures that were collected to free a worker before the caller asked for them.
  OutputCacheEntry output_cache[kOutputCacheSize];
  int cache_read;
  int cache_count;

  // Output.
  bool resync_pending;  // Nothing is handed out until an intra frame has been decoded cleanly.
  int held_output_fb;   // The pool index of the picture last handed out, or kNoFrame.
  vek_image output_image;
};

inline DecoderContext& decoder_context(CodecPrivate* priv) {
  return *static_cast<DecoderContext*>(priv);
}

// Returns `status`, with a detail text that may be null.
inline vek_codec_err_t report(DecoderContext& ctx, vek_codec_err_t status, const char* detail) {
  ctx.error_detail = detail;
  return status;
}

// Makes the pool and the workers with their instances. After a failure none of them remains.
vek_codec_err_t zq5_start_frame_workers(DecoderContext& ctx);

// Lets frames in progress finish, then frees the workers and the pool, if they exist.
void zq5_stop_frame_workers(DecoderContext& ctx);

// Serial decoding: decodes the frame at `position` and moves `position` past it.
vek_codec_err_t zq5_decode_frame_now(DecoderContext& ctx, const uint8_t*& position, size_t size,
                                     void* user_data);

// Frame-parallel decoding: gives a copy of the frame to the next worker. A failure of the frame
// itself shows only as a missing picture.
vek_codec_err_t zq5_submit_frame(DecoderContext& ctx, const uint8_t* data, size_t size,
                                 void* user_data);

// Frame-parallel decoding: notes how the current packet fared on the caller's thread, waits for the
// frames of the packet before and returns how that one fared. A flush is a packet without frames.
vek_codec_err_t zq5_answer_previous_packet(DecoderContext& ctx, vek_codec_err_t status);

// The next picture to hand out, or null. With `cached_only`, no worker is asked for one.
vek_image* zq5_next_output(DecoderContext& ctx, bool cached_only);

}  // namespace vek
