/*
 * Sizes, reuses and releases the CommonState buffers that depend on the frame size, and keeps the
 * segment maps and compound references in order. zq5_alloc_context_buffers sets the unit counts
 * first, because the three growth helpers read them to decide whether the present buffers suffice.
 * A buffer that is large enough is kept with its old contents. Mode information is handled through
 * hooks in the state, which must be installed before growth or setup.
 */
#include "common/common_state.h"

#include <cstring>
#include <utility>

#include "codec_api/vek_mem.h"

namespace vek {

namespace {

uint8_t* alloc_zeroed(int bytes) { return static_cast<uint8_t*>(vek_calloc(bytes, 1)); }

template <typename T>
void free_and_clear(T*& block) {
  vek_free(block);
  block = nullptr;
}

void free_mode_info(CommonState& cm) {
  // An instance whose creation failed early has no hooks yet.
  if (cm.free_mi) cm.free_mi(cm);
  cm.mi_capacity = 0;
}

void free_seg_maps(CommonState& cm) {
  for (uint8_t*& map : cm.seg_maps) free_and_clear(map);
  cm.current_frame_seg_map = nullptr;
  if (!cm.frame_parallel_decode) cm.last_frame_seg_map = nullptr;
  cm.seg_map_capacity = 0;
}

void free_above_contexts(CommonState& cm) {
  for (uint8_t*& context : cm.above_context) free_and_clear(context);
  free_and_clear(cm.above_partition_context);
  cm.above_context_capacity = 0;
}

// Each of the next three returns false if memory runs out.

bool grow_mode_info(CommonState& cm) {
  // Room for the border row, and for a last superblock row that reaches past the frame.
  const int count = cm.mi_stride * (cm.mi_rows + kSuperblockMi);
  if (cm.mi_capacity >= count) return true;
  free_mode_info(cm);
  // The hook has to record the new capacity itself: it is 0 at this point, and if it stayed so the
  // next call would release and allocate again.
  return cm.alloc_mi(cm, count) == 0;
}

bool grow_seg_maps(CommonState& cm) {
  const int size = cm.mi_rows * cm.mi_cols;
  if (cm.seg_map_capacity >= size) return true;
  free_seg_maps(cm);
  for (uint8_t*& map : cm.seg_maps) {
    map = alloc_zeroed(size);
    if (!map) return false;
  }
  // Set only once both maps exist. After a failure it stays 0, and zq5_alloc_context_buffers
  // releases a first map that was obtained.
  cm.seg_map_capacity = size;
  cm.seg_map_index = 0;
  cm.prev_seg_map_index = 1;
  cm.current_frame_seg_map = cm.seg_maps[cm.seg_map_index];
  if (!cm.frame_parallel_decode) cm.last_frame_seg_map = cm.seg_maps[cm.prev_seg_map_index];
  return true;
}

bool grow_above_contexts(CommonState& cm) {
  // The capacity is a whole number of superblocks, so comparing it with the unaligned width is
  // enough: 10 columns allocate 16, which also serve 11 to 16.
  if (cm.above_context_capacity >= cm.mi_cols) return true;
  free_above_contexts(cm);
  const int columns = align_mi_to_superblock(cm.mi_cols);
  for (uint8_t*& context : cm.above_context) {
    context = alloc_zeroed(2 * columns);
    if (!context) return false;
  }
  cm.above_partition_context = alloc_zeroed(columns);
  if (!cm.above_partition_context) return false;
  cm.above_context_capacity = columns;
  return true;
}

}  // namespace

void zq5_setup_compound_references(CommonState& cm) {
  const int* bias = cm.ref_sign_bias;
  // Biases 0, 0, 1 for last, golden and altref make altref fixed. Three equal biases select it
  // too, so the result has meaning only if compound_reference_allowed holds.
  cm.comp_fixed_ref = bias[RF_LAST] == bias[RF_GOLDEN]   ? RF_ALTREF
                      : bias[RF_LAST] == bias[RF_ALTREF] ? RF_GOLDEN
                                                         : RF_LAST;
  cm.comp_var_ref[0] = cm.comp_fixed_ref == RF_LAST ? RF_GOLDEN : RF_LAST;
  cm.comp_var_ref[1] = cm.comp_fixed_ref == RF_ALTREF ? RF_GOLDEN : RF_ALTREF;
}

int zq5_get_segment_id(const CommonState& cm, const uint8_t* map, BlockSize size, int mi_row,
                       int mi_col) {
  const int cols = visible_mi_cols(cm, size, mi_col);
  const int rows = visible_mi_rows(cm, size, mi_row);
  // One more than the largest id, so any stored id replaces it.
  int segment = kMaxSegments;
  for (int row = mi_row; row < mi_row + rows; ++row) {
    const uint8_t* ids = map + row * cm.mi_cols + mi_col;
    for (int col = 0; col < cols; ++col) segment = std::min<int>(segment, ids[col]);
  }
  return segment;
}

void zq5_set_segment_id(const CommonState& cm, uint8_t* map, BlockSize size, int mi_row, int mi_col,
                        int segment) {
  const int cols = visible_mi_cols(cm, size, mi_col);
  const int rows = visible_mi_rows(cm, size, mi_row);
  for (int row = mi_row; row < mi_row + rows; ++row) {
    // Rows are `mi_cols` apart with no padding, so an unclipped block would spill into the next
    // row. At column 8 of 10, a block 8 units wide writes 2 ids.
    std::memset(map + row * cm.mi_cols + mi_col, segment, cols);
  }
}

void zq5_swap_current_and_last_seg_map(CommonState& cm) {
  std::swap(cm.seg_map_index, cm.prev_seg_map_index);
  cm.current_frame_seg_map = cm.seg_maps[cm.seg_map_index];
  cm.last_frame_seg_map = cm.seg_maps[cm.prev_seg_map_index];
}

void zq5_set_mb_mi(CommonState& cm, int width, int height) {
  // For 1920x1080 this gives 240x135 units, a stride of 248 and 120x68 macroblocks; the odd row
  // count rounds up.
  cm.mi_cols = pixels_to_mi(width);
  cm.mi_rows = pixels_to_mi(height);
  cm.mi_stride = cm.mi_cols + kSuperblockMi;
  cm.mb_cols = (cm.mi_cols + 1) >> 1;
  cm.mb_rows = (cm.mi_rows + 1) >> 1;
  cm.mb_count = cm.mb_rows * cm.mb_cols;
}

int zq5_alloc_context_buffers(CommonState& cm, int width, int height) {
  zq5_set_mb_mi(cm, width, height);
  if (grow_mode_info(cm) && grow_seg_maps(cm) && grow_above_contexts(cm)) return 0;

  zq5_set_mb_mi(cm, 0, 0);
  zq5_free_context_buffers(cm);
  return 1;
}

void zq5_init_context_buffers(CommonState& cm) {
  cm.setup_mi(cm);
  // In frame-parallel decoding, clearing would wipe a map that another instance owns.
  if (cm.last_frame_seg_map && !cm.frame_parallel_decode) {
    std::memset(cm.last_frame_seg_map, 0, cm.mi_rows * cm.mi_cols);
  }
}

void zq5_free_context_buffers(CommonState& cm) {
  free_mode_info(cm);
  free_seg_maps(cm);
  free_above_contexts(cm);
}

void zq5_remove_common(CommonState& cm) {
  zq5_free_context_buffers(cm);
  free_and_clear(cm.fc);
  free_and_clear(cm.frame_contexts);
}

}  // namespace vek
