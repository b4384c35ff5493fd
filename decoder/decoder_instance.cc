/*
 * Takes in a stream one frame at a time and keeps the state that must outlast each frame.
 * zq5_receive_compressed_data takes a buffer from the pool and runs the frame decoder under a jump
 * target; finish_frame then installs the new reference slots, or abandon_frame gives back what the
 * frame had taken. Either way the outcome is left in `cm` and `frame_delivered`, from which
 * zq5_get_raw_frame serves the picture. The reference controls copy samples between a slot and a
 * caller's picture and belong between frames, when no jump target is armed.
 */
#include "decoder/decoder_instance.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>

#include "codec_api/vek_mem.h"
#include "common/intra_pred.h"
#include "common/loop_filter.h"
#include "decoder/decode_frame.h"
#include "decoder/decode_tiles.h"
#include "decoder/frame_references.h"
#include "decoder/frame_worker.h"
#include "runtime/typed_memory.h"
#include "vek_dsp/dispatch.h"

namespace vek {

namespace {

// Each of these guards itself, so every instance may call them.
void initialize_dec() {
  zq5_rtcd();
  vek_dsp_rtcd();
  vek_scale_rtcd();
  zq5_init_intra_predictors();
}

// ---- Mode-info hooks ----

int zq5_dec_alloc_mi(CommonState& cm, int count) {
  // A nonzero result means failure. An array that was obtained stays in `cm`, where
  // zq5_dec_free_mi finds it.
  cm.mi_array = static_cast<BlockModeInfo*>(vek_calloc_working_set(count, sizeof(BlockModeInfo)));
  cm.mi_grid_base = static_cast<BlockModeInfo**>(vek_calloc(count, sizeof(BlockModeInfo*)));
  cm.mi_capacity = count;
  return !cm.mi_array || !cm.mi_grid_base;
}

void zq5_dec_free_mi(CommonState& cm) {
  release(cm.mi_array);
  release(cm.mi_grid_base);
}

// The records are not cleared: a block writes every field that is read of it.
void zq5_dec_setup_mi(CommonState& cm) {
  // The visible area starts one row and one column in, so the neighbours above and to the left of
  // the first block exist. With a stride of 10 it starts at entry 11; entry 1 lies above it and
  // entry 10 to its left.
  cm.mi_visible = cm.mi_array + cm.mi_stride + 1;
  cm.mi_grid_visible = cm.mi_grid_base + cm.mi_stride + 1;
  std::fill_n(cm.mi_grid_base, cm.mi_stride * (cm.mi_rows + 1), nullptr);
}

// ---- Intake ----

// An empty frame stands for a lost one, which leaves its reference out of date.
void mark_reference_of_lost_frame(CommonState& cm) {
  const FrameReference& last = cm.frame_references[0];
  if (last.pool_index > 0 && !cm.frame_parallel_decode) last.buf->corrupted = 1;
}

// The only function here that an error jumps back to.
bool try_decode_frame(DecoderInstance& pbi, size_t size, const uint8_t*& position) {
  InternalErrorInfo& error = pbi.cm.error;
  // An error lands here a second time with a nonzero value. Both ways out disarm the target,
  // because it dies with this stack frame and later calls of vek_internal_error in this file rely
  // on getting control back.
  if (setjmp(error.jump_target)) {
    error.armed = 0;
    return false;
  }
  error.armed = 1;
  zq5_decode_frame(pbi, position, position + size, position);
  error.armed = 0;
  return true;
}

void finish_frame(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  zq5_swap_slots(pbi);
  cm.frame_to_show = &new_frame_buffer(cm);
  zq5_retire_new_frame(pbi);
  zq5_forget_active_references(cm);

  // Showing an existing frame decodes nothing, so the size and segment map that the next frame
  // compares with stay those of the last decoded one.
  if (!cm.show_existing_frame) {
    cm.last_frame_shown = cm.frame_shown;
    cm.last_width = cm.width;
    cm.last_height = cm.height;
    if (cm.seg.enabled && !cm.frame_parallel_decode) zq5_swap_current_and_last_seg_map(cm);
  }
  cm.frame_counter += cm.frame_shown;
}

void abandon_frame(DecoderInstance& pbi) {
  CommonState& cm = pbi.cm;
  // Tile workers may still be writing to the frame, so they must stop before it is marked and
  // dropped.
  zq5_sync_tile_workers(pbi);
  // The mark goes on while the frame is still ours.
  if (pbi.decoding_frame) zq5_frameworker_mark_corrupted(*pbi.decoding_frame);

  if (pbi.context_published) {
    // Later frames already count on the new slots. Those that use this frame fail on its mark.
    zq5_swap_slots(pbi);
  } else {
    zq5_undo_references(pbi);
    pbi.refresh_mask = 0;  // No slot has changed.
    pbi.resync_pending = true;
    cm.frame_shown = false;
  }
  zq5_drop_frame(*cm.pool, cm.new_frame_index);
  // Makes zq5_get_raw_frame return null for the failed frame.
  pbi.frame_delivered = true;
}

// ---- Reference controls ----

vek_codec_err_t refuse(CommonState& cm, const char* detail) {
  vek_internal_error(cm.error, VEK_CODEC_ERROR, "%s", detail);
  return VEK_CODEC_ERROR;
}

// A caller's picture has neither padding nor borders, so only visible samples count.
vek_codec_err_t copy_visible_samples(CommonState& cm, const Yv12Buffer& from,
                                     const Yv12Buffer& to) {
  // All planes are compared before the first is copied, so a refusal leaves the destination
  // untouched.
  for (int plane = 0; plane < kPlanes; ++plane) {
    if (from.crop_width(plane) != to.crop_width(plane) ||
        from.crop_height(plane) != to.crop_height(plane)) {
      return refuse(cm, "Incorrect buffer dimensions");
    }
  }
  for (int plane = 0; plane < kPlanes; ++plane) {
    for (int y = 0; y < from.crop_height(plane); ++y) {
      // The caller's picture may be a view of this very reference.
      std::memmove(to.pixel(plane, 0, y), from.pixel(plane, 0, y), from.crop_width(plane));
    }
  }
  return VEK_CODEC_OK;
}

}  // namespace

// The instance starts zeroed, so zq5_decoder_remove can also clean up one that is only half built.
DecoderInstance* zq5_decoder_create(FrameBufferPool& pool) {
  DecoderInstance* pbi = allocate_zeroed<DecoderInstance>();
  if (!pbi) return nullptr;
  initialize_dec();
  vek_get_worker_interface()->init(&pbi->lf_worker);
  // Nothing can be predicted from yet, so the first frame must be an intra frame.
  pbi->resync_pending = true;
  pbi->frame_delivered = true;

  CommonState& cm = pbi->cm;
  cm.pool = &pool;
  cm.new_frame_index = kNoFrame;
  std::fill_n(cm.slot_map, kRefSlots, kNoFrame);
  std::fill_n(cm.next_slot_map, kRefSlots, kNoFrame);
  cm.bit_depth = cm.dequant_bit_depth = VEK_BITS_8;
  cm.alloc_mi = zq5_dec_alloc_mi;
  cm.free_mi = zq5_dec_free_mi;
  cm.setup_mi = zq5_dec_setup_mi;
  zq5_loop_filter_init(cm);

  cm.fc = allocate_zeroed<ProbabilityContext>();
  cm.frame_contexts = allocate_zeroed<ProbabilityContext>(kFrameContexts);
  if (cm.fc && cm.frame_contexts) return pbi;
  zq5_decoder_remove(pbi);
  return nullptr;
}

void zq5_decoder_remove(DecoderInstance* pbi) {
  if (!pbi) return;
  zq5_free_tile_state(*pbi);
  zq5_remove_common(pbi->cm);
  vek_free(pbi->inherited_map);
  vek_free(pbi);
}

vek_codec_err_t zq5_receive_compressed_data(DecoderInstance& pbi, size_t size,
                                            const uint8_t*& position) {
  CommonState& cm = pbi.cm;
  cm.error.error_code = VEK_CODEC_OK;
  pbi.frame_delivered = false;
  pbi.context_published = false;
  if (size == 0) mark_reference_of_lost_frame(cm);

  if (!zq5_take_new_frame(pbi)) {
    // No jump target is armed here, so this records the error and returns.
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "No free frame buffer");
    abandon_frame(pbi);
  } else if (try_decode_frame(pbi, size, position)) {
    finish_frame(pbi);
  } else {
    abandon_frame(pbi);
  }

  // Cleared only now, because abandon_frame marks the frame through it.
  pbi.decoding_frame = nullptr;
  // MMX code shares its registers with the x87 unit, whose floating-point results would be wrong
  // without this.
  vek_reset_mmx_state();
  // Failed frames get here as well as decoded ones.
  if (cm.frame_parallel_decode) zq5_frameworker_publish_context(pbi);
  return cm.error.error_code;
}

const Yv12Buffer* zq5_get_raw_frame(DecoderInstance& pbi) {
  if (pbi.frame_delivered) return nullptr;
  // Set even if the frame is hidden; asking again gives null in either case.
  pbi.frame_delivered = true;
  return zq5_get_frame_to_show(pbi);
}

const Yv12Buffer* zq5_get_frame_to_show(const DecoderInstance& pbi) {
  return pbi.cm.frame_shown ? pbi.cm.frame_to_show : nullptr;
}

vek_codec_err_t zq5_copy_reference_dec(DecoderInstance& pbi, int flag, const Yv12Buffer& picture) {
  CommonState& cm = pbi.cm;
  if (flag != REFF_LAST) return refuse(cm, "Invalid reference frame");
  const Yv12Buffer* reference = slot_frame_buffer(cm, 0);
  if (!reference) return refuse(cm, "No 'last' reference frame");
  return copy_visible_samples(cm, *reference, picture);
}

vek_codec_err_t zq5_set_reference_dec(CommonState& cm, int flag, const Yv12Buffer& picture) {
  if (flag != REFF_LAST && flag != REFF_GOLDEN && flag != REFF_ALTREF) {
    return refuse(cm, "Invalid reference frame");
  }
  // The position of the flag's bit is the slot: a flag of 4 gives slot 2. The test above admits no
  // combination of flags.
  Yv12Buffer* reference = slot_frame_buffer(cm, std::countr_zero(static_cast<unsigned>(flag)));
  if (!reference) return refuse(cm, "Invalid reference frame map");
  const vek_codec_err_t status = copy_visible_samples(cm, picture, *reference);
  // Prediction may read beyond the picture's edge, so the borders must be rebuilt from the new
  // samples.
  if (status == VEK_CODEC_OK) vek_extend_frame_borders_c(*reference);
  return status;
}

}  // namespace vek
