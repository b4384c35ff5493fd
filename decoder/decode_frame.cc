#include "decoder/decode_frame.h"

#include <cstddef>

#include "common/loop_filter.h"
#include "decoder/compressed_header.h"
#include "decoder/decode_tiles.h"
#include "decoder/decrypt.h"
#include "decoder/frame_header.h"
#include "decoder/frame_references.h"
#include "decoder/frame_worker.h"

namespace vek {

namespace {

void error_handler(void* error) {
  vek_internal_error(*static_cast<InternalErrorInfo*>(error), VEK_CODEC_FRAME_CORRUPTED,
                     "Truncated packet");
}

// Reads the uncompressed header and returns the position after it.
const uint8_t* read_first_header(DecoderInstance& pbi, const uint8_t* data, const uint8_t* data_end,
                                 FrameHeader& header) {
  uint8_t clear[kMaxUncompressedHeaderBytes];
  const auto bytes = clear_bytes(pbi.decrypt_fn, pbi.decrypt_user, data, data_end - data, clear);
  ReadBitBuffer rb = {bytes.data(), bytes.data() + bytes.size(), 0, &pbi.cm.error, error_handler};
  header = zq5_read_uncompressed_header(pbi, rb);
  return data + vek_rb_bytes_read(rb);
}

void show_existing_frame(DecoderInstance& pbi, int pool_index) {
  CommonState& cm = pbi.cm;
  if (cm.frame_parallel_decode) {
    zq5_frameworker_wait(*pbi.owner_worker, &cm.pool->frames[pool_index], kFrameComplete);
  }
  zq5_take_existing_frame(pbi, pool_index);
  pbi.block_template.cur_buf = &new_frame_buffer(cm);
}

bool has_size_of_last_frame(const CommonState& cm) {
  return cm.width == cm.last_width && cm.height == cm.last_height;
}

// The state that follows from the uncompressed header and that the compressed one updates.
void prepare_frame(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  cm.setup_mi(cm);
  cm.use_prev_frame_mvs = !cm.error_resilient && has_size_of_last_frame(cm) &&
                          cm.last_frame_shown && cm.last_frame_kind != FT_KEY &&
                          !cm.last_intra_only_frame;

  // An inherited segment map is forgotten on the occasions when an instance's own is cleared.
  if (cm.frame_parallel_decode && (frame_is_past_independent(cm) || !has_size_of_last_frame(cm))) {
    cm.last_frame_seg_map = nullptr;
  }

  *cm.fc = cm.frame_contexts[cm.frame_context_index];
  if (!cm.fc->initialized) {
    vek_internal_error(cm.error, VEK_CODEC_FRAME_CORRUPTED, "Uninitialized entropy context.");
  }
  if (cm.context_refresh == kRefreshBackward) cm.counts = {};

  BlockContext& xd = pbi.block_template;
  xd.cur_buf = &new_frame_buffer(cm);
  xd.corrupted = false;
  zq5_setup_block_planes(xd, cm.subsampling_x, cm.subsampling_y);
  zq5_init_block_context(xd, cm);
}

void save_context(CommonState& cm) {
  if (!cm.error_resilient) cm.frame_contexts[cm.frame_context_index] = *cm.fc;
}

// Unscaled prediction stays within the inner border, so serial decoding fills the rest only for a
// reference that turns out to be scaled. With frames in parallel, others may be reading it by then.
void extend_borders(CommonState& cm) {
  if (cm.frame_parallel_decode) {
    vek_extend_frame_borders_c(new_frame_buffer(cm));
  } else {
    vek_extend_frame_inner_borders_c(new_frame_buffer(cm));
  }
}

void prepare_reference_pixels(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  for (const FrameReference& reference : cm.frame_references) {
    if (cm.frame_parallel_decode) {
      zq5_frameworker_wait(*pbi.owner_worker, &cm.pool->frames[reference.pool_index],
                           kFrameComplete);
    } else if (is_scaled(reference.scale)) {
      vek_extend_frame_borders_c(*reference.buf);
    }
  }
}

void decode_picture(DecoderInstance& pbi, const uint8_t* data, const uint8_t* data_end) {
  CommonState& cm = pbi.cm;
  if (!frame_is_intra(cm)) prepare_reference_pixels(pbi);
  zq5_decode_tiles(pbi, data, data_end);
  extend_borders(cm);
  if (cm.frame_parallel_decode) zq5_frameworker_broadcast(*cm.cur_frame, kFrameComplete);
}

}  // namespace

void zq5_decode_frame(DecoderInstance& pbi, const uint8_t* data, const uint8_t* data_end,
                      const uint8_t*& position) {
  CommonState& cm = pbi.cm;
  FrameHeader header;
  data = read_first_header(pbi, data, data_end, header);
  if (cm.show_existing_frame) {
    show_existing_frame(pbi, header.shown_pool_index);
    position = data;
    return;
  }

  if (header.compressed_size > data_end - data) {
    vek_internal_error(cm.error, VEK_CODEC_FRAME_CORRUPTED,
                       "Truncated packet or corrupt header length");
  }
  prepare_frame(pbi);
  zq5_read_compressed_header(pbi, data, header.compressed_size);
  if (loop_filter_applies(cm)) zq5_loop_filter_frame_init(cm, cm.lf.level);

  // Without adaptation the probabilities are final, and the next frame need not wait for the tiles.
  const bool adapts = cm.context_refresh == kRefreshBackward;
  const bool publishes_early = cm.frame_parallel_decode && !adapts;
  if (publishes_early) {
    save_context(cm);
    zq5_frameworker_publish_context(pbi);
  }

  decode_picture(pbi, data + header.compressed_size, data_end);

  if (adapts) zq5_adapt_frame_probs(cm);
  if (!publishes_early) save_context(cm);
  position = data_end;
}

}  // namespace vek
