// The per-stream state that the encoder and the decoder share word for word, and the buffers that
// grow with the frame size. Each instance embeds one CommonState, created zeroed.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec_api/codec_internal.h"
#include "codec_api/vek_codec.h"
#include "codec_api/vek_frame_buffer.h"
#include "codec_api/vek_image.h"
#include "common/block_geometry.h"
#include "common/counts.h"
#include "common/enums.h"
#include "common/frame_pool.h"
#include "common/frame_syntax.h"
#include "common/loop_filter_params.h"
#include "common/mode_info.h"
#include "common/probabilities.h"
#include "common/scale.h"
#include "common/segmentation.h"
#include "common/tile.h"
#include "runtime/yv12_buffer.h"

namespace vek {

struct CommonState {
  InternalErrorInfo error;

  // The picture. Sizes are in luma pixels.
  vek_color_space color_space;
  int color_range;
  int width;
  int height;
  int render_width;
  int render_height;
  int last_width;
  int last_height;
  int subsampling_x;
  int subsampling_y;

  // Frames and references.
  Yv12Buffer* frame_to_show;
  RefCountedFrame* prev_frame;   // Source of the previous frame's motion records.
  RefCountedFrame* cur_frame;    // The frame being coded.
  int slot_map[kRefSlots];       // The pool index in each reference slot, or kNoFrame.
  int next_slot_map[kRefSlots];  // The decoder's slot map once this frame is done.
  FrameReference frame_references[kRefsPerFrame];  // By RefFrame - RF_LAST.
  int new_frame_index;                             // The pool index of `cur_frame`.

  FrameType last_frame_kind;
  FrameType frame_kind;
  bool frame_shown;
  bool last_frame_shown;
  bool show_existing_frame;
  bool intra_only_frame;
  bool last_intra_only_frame;
  bool high_precision_mv;  // Vectors may use 1/8 pixel.
  FrameContextReset context_reset;

  // The size in 16x16 macroblocks and in mode-info units.
  int mb_count;
  int mb_rows;
  int mi_rows;
  int mb_cols;
  int mi_cols;
  int mi_stride;

  // Transform and quantizer.
  TxMode transform_mode;
  int base_qindex;
  int y_dc_delta_q;
  int uv_dc_delta_q;
  int uv_ac_delta_q;
  int16_t y_dequant[kMaxSegments][2];  // DC, AC.
  int16_t uv_dequant[kMaxSegments][2];

  // Mode information: records, and a grid that points every unit at its block's record. Both have
  // a border row above and a border column to the left of their visible origin, and grid entries
  // outside the frame are null. Only the encoder keeps the previous frame's.
  int mi_capacity;
  BlockModeInfo* mi_array;
  BlockModeInfo* mi_visible;
  BlockModeInfo* prev_mi_array;
  BlockModeInfo* prev_mi_visible;
  int (*alloc_mi)(CommonState& cm, int count);  // Nonzero on failure.
  void (*free_mi)(CommonState& cm);
  void (*setup_mi)(CommonState& cm);
  BlockModeInfo** mi_grid_base;
  BlockModeInfo** mi_grid_visible;
  BlockModeInfo** prev_mi_grid_base;
  BlockModeInfo** prev_mi_grid_visible;
  bool use_prev_frame_mvs;

  // Segment maps: one id per mode-info unit, in rows of `mi_cols`. In frame-parallel decoding the
  // last frame's map belongs to another instance.
  int seg_map_index;
  int prev_seg_map_index;
  uint8_t* seg_maps[2];
  uint8_t* last_frame_seg_map;
  uint8_t* current_frame_seg_map;
  int seg_map_capacity;

  InterpFilterKind frame_filter_kind;
  LoopFilterInfo lf_info;
  ContextRefresh context_refresh;
  int ref_sign_bias[kRefFrames];  // By RefFrame; 1 if the reference lies in the future.
  LoopFilterParams lf;
  SegmentationParams seg;
  bool frame_parallel_decode;

  // A compound block pairs the fixed reference with one of the two variable ones.
  RefFrame comp_fixed_ref;
  RefFrame comp_var_ref[2];
  ReferenceMode frame_reference_mode;

  ProbabilityContext* fc;              // Of the frame being coded.
  ProbabilityContext* frame_contexts;  // kFrameContexts saved ones.
  unsigned frame_context_index;
  SymbolCounts counts;

  unsigned frame_counter;  // Frames shown so far.
  int profile;
  vek_bit_depth bit_depth;
  vek_bit_depth dequant_bit_depth;
  bool error_resilient;

  int log2_tile_cols;
  int log2_tile_rows;
  int tile_cols;
  int tile_rows;
  int tile_width;  // In mode-info units.
  int tile_height;

  int byte_alignment;
  bool skip_loop_filter;

  // The provider of frame storage.
  void* fb_user;
  GetFrameBufferFn fb_get;
  ReleaseFrameBufferFn fb_release;
  InternalFrameBufferList internal_buffers;
  FrameBufferPool* pool;

  // What the blocks above left behind, across the width of the frame in whole superblocks.
  uint8_t* above_partition_context;  // One per mode-info column.
  uint8_t* above_context[kPlanes];   // One nonzero flag per 4 pixels of the plane.
  int above_context_capacity;        // In mode-info columns.

  KfYModeProbs kf_y_mode_probs;
  KfYModeCdfs kf_y_mode_cdf;

  bool delta_q_present;  // Superblocks may change the q index,
  int delta_q_res;       // in steps of 1, 2, 4 or 8.

  // Frame identifiers.
  SequenceHeader sequence_header;
  int current_frame_id;
  int ref_frame_id[kRefSlots];
  bool valid_for_referencing[kRefSlots];
  int refresh_mask;
  bool invalid_delta_frame_id;  // A reference was too old or too new for its id field.
};

// Mode-info units that cover so many luma pixels, and superblocks that cover so many units.
constexpr int pixels_to_mi(int pixels) { return (pixels + kMiSize - 1) >> kMiSizeLog2; }
constexpr int mi_to_superblocks(int mi) { return (mi + kSuperblockMiMask) >> kSuperblockMiLog2; }
constexpr int align_mi_to_superblock(int mi) { return mi_to_superblocks(mi) * kSuperblockMi; }

// A key frame or an intra-only frame.
inline bool frame_is_intra(const CommonState& cm) {
  return cm.frame_kind == FT_KEY || cm.intra_only_frame;
}

// Whether the frame must not rely on the probabilities or the segment map of earlier frames.
inline bool frame_is_past_independent(const CommonState& cm) {
  return frame_is_intra(cm) || cm.error_resilient;
}

// The picture that the current frame is reconstructed into.
inline Yv12Buffer& new_frame_buffer(const CommonState& cm) {
  return cm.pool->frames[cm.new_frame_index].buf;
}

// The picture in a reference slot; null if there is no such slot or it is empty.
inline Yv12Buffer* slot_frame_buffer(const CommonState& cm, int slot) {
  if (slot < 0 || slot >= kRefSlots || cm.slot_map[slot] < 0) return nullptr;
  return &cm.pool->frames[cm.slot_map[slot]].buf;
}

// Whether a segment with this q index is coded without loss.
inline bool is_lossless_qindex(const CommonState& cm, int qindex) {
  return qindex == 0 && cm.y_dc_delta_q == 0 && cm.uv_dc_delta_q == 0 && cm.uv_ac_delta_q == 0;
}

// The mode-info columns and rows of a block that lie inside the frame.
inline int visible_mi_cols(const CommonState& cm, BlockSize size, int mi_col) {
  return std::min<int>(mi_size_wide[size], cm.mi_cols - mi_col);
}
inline int visible_mi_rows(const CommonState& cm, BlockSize size, int mi_row) {
  return std::min<int>(mi_size_high[size], cm.mi_rows - mi_row);
}

// What a block leaves for the motion candidates of the next frame. Encoder and decoder must keep
// the same record: an intra frame's blocks have no reference at all.
inline FrameMvRef motion_record(const CommonState& cm, const BlockModeInfo& mi) {
  return {{mi.motion_vectors[0], mi.motion_vectors[1]},
          {mi.predicted_mvs[0], mi.predicted_mvs[1]},
          {frame_is_intra(cm) ? RF_NONE : mi.ref_frames[0],
           frame_is_intra(cm) ? RF_NONE : mi.ref_frames[1]}};
}

// Compound prediction needs references on both sides of the frame in time.
inline bool compound_reference_allowed(const CommonState& cm) {
  const int* bias = cm.ref_sign_bias;
  return !frame_is_intra(cm) &&
         (bias[RF_GOLDEN] != bias[RF_LAST] || bias[RF_ALTREF] != bias[RF_LAST]);
}

// Makes the reference whose sign bias stands alone the fixed one, the other two the variable ones.
void zq5_setup_compound_references(CommonState& cm);

// The smallest id that a segment map holds under the visible part of a block. Taken from the last
// frame's map, it is the prediction of the block's segment.
int zq5_get_segment_id(const CommonState& cm, const uint8_t* map, BlockSize size, int mi_row,
                       int mi_col);

// Writes `segment` under the visible part of a block.
void zq5_set_segment_id(const CommonState& cm, uint8_t* map, BlockSize size, int mi_row, int mi_col,
                        int segment);

void zq5_swap_current_and_last_seg_map(CommonState& cm);

// Derives the sizes in macroblocks and mode-info units; allocates nothing.
void zq5_set_mb_mi(CommonState& cm, int width, int height);

// Sets the size and grows mode information, segment maps and above contexts to fit it. Returns 0,
// or 1 if memory runs out; the size is then 0x0 and none of these buffers remains.
int zq5_alloc_context_buffers(CommonState& cm, int width, int height);

// Clears the mode information and the last frame's segment map.
void zq5_init_context_buffers(CommonState& cm);

void zq5_free_context_buffers(CommonState& cm);

// Frees the context buffers, `fc` and `frame_contexts`.
void zq5_remove_common(CommonState& cm);

}  // namespace vek
