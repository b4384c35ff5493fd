#include "encoder/picture_access.h"

#include <cstring>

#include "encoder/frame_copy.h"
#include "encoder/references.h"
#include "runtime/image_view.h"

namespace vek {

namespace {

bool has_layout_of(const vek_image& image, const Yv12Buffer& frame) {
  return (image.fmt & VEK_IMG_FMT_FLAG_PLANAR) && !(image.fmt & VEK_IMG_FMT_FLAG_16BIT) &&
         static_cast<int>(image.d_w) == frame.luma_crop_width &&
         static_cast<int>(image.d_h) == frame.luma_crop_height &&
         static_cast<int>(image.x_chroma_shift) == frame.subsampling_x &&
         static_cast<int>(image.y_chroma_shift) == frame.subsampling_y;
}

Yv12Buffer view_of(const vek_image& image) {
  Yv12Buffer view;
  image_to_yv12_buffer(image, view);
  return view;
}

void copy_visible_samples(const Yv12Buffer& source, const Yv12Buffer& destination) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    copy_and_extend_plane(source.planes[plane], source.stride(plane), destination.planes[plane],
                          destination.stride(plane), source.crop_width(plane),
                          source.crop_height(plane), {});
  }
}

bool is_macroblock_grid(const CommonState& cm, unsigned rows, unsigned cols) {
  return static_cast<int>(rows) == cm.mb_rows && static_cast<int>(cols) == cm.mb_cols;
}

// Calls visit(unit, macroblock) with the raster indices of each mode-info unit and its macroblock.
template <typename Visitor>
void for_each_unit(const CommonState& cm, Visitor visit) {
  for (int row = 0; row < cm.mi_rows; ++row) {
    for (int col = 0; col < cm.mi_cols; ++col) {
      visit(row * cm.mi_cols + col, (row >> 1) * cm.mb_cols + (col >> 1));
    }
  }
}

}  // namespace

ReferenceCopyResult zq5_copy_reference_enc(const EncoderInstance& cpi, RefFrame ref,
                                           vek_image& image) {
  const Yv12Buffer* reference = reference_picture(cpi, ref);
  if (!reference) return kReferenceMissing;
  if (!has_layout_of(image, *reference)) return kReferenceMismatch;
  copy_visible_samples(*reference, view_of(image));
  return kReferenceCopied;
}

ReferenceCopyResult zq5_set_reference_enc(EncoderInstance& cpi, RefFrame ref,
                                          const vek_image& image) {
  Yv12Buffer* reference = reference_picture(cpi, ref);
  if (!reference) return kReferenceMissing;
  if (!has_layout_of(image, *reference)) return kReferenceMismatch;
  copy_visible_samples(view_of(image), *reference);
  vek_extend_frame_borders_c(*reference);
  forget_copies_of(cpi, cpi.cm.slot_map[slot_of(cpi, ref)]);
  return kReferenceCopied;
}

bool zq5_set_active_map(EncoderInstance& cpi, const uint8_t* map, unsigned rows, unsigned cols) {
  if (!is_macroblock_grid(cpi.cm, rows, cols)) return false;
  ActiveMap& active_map = cpi.active_map;
  // A map that a reconfiguration holds back does not come back after another is given.
  active_map.held = false;
  bool same_map = map && active_map.enabled && active_map.width == cpi.cm.width &&
                  active_map.height == cpi.cm.height;
  bool any_inactive = false;
  if (map) {
    for_each_unit(cpi.cm, [&](int unit, int macroblock) {
      const uint8_t segment = map[macroblock] ? 0 : kInactiveSegment;
      same_map &= active_map.map[unit] == segment;
      active_map.map[unit] = segment;
      any_inactive |= segment == kInactiveSegment;
    });
    active_map.width = cpi.cm.width;
    active_map.height = cpi.cm.height;
  }
  if (same_map) return true;  // The map in force, given again.
  active_map.update = true;
  // A map that leaves every macroblock active asks for nothing that coding without one does not.
  active_map.enabled = any_inactive;
  return true;
}

bool zq5_get_active_map(const EncoderInstance& cpi, uint8_t* map, unsigned rows, unsigned cols) {
  const CommonState& cm = cpi.cm;
  if (!map || !is_macroblock_grid(cm, rows, cols)) return false;
  // The segments that the last frame left in force. The working map loses the inactive ones as the
  // next frame begins, and a reconfiguration turns segmentation off until that frame sends them
  // again. Those of a frame of another size do not carry over to this one.
  const bool same_size = cm.width == cm.last_width && cm.height == cm.last_height;
  const bool in_force =
      same_size && cpi.active_map.enabled && (cm.seg.enabled || cpi.active_map.update);
  std::memset(map, !in_force, cm.mb_count);
  if (!in_force) return true;
  for_each_unit(cm, [&](int unit, int macroblock) {
    map[macroblock] |= cm.current_frame_seg_map[unit] != kInactiveSegment;
  });
  return true;
}

}  // namespace vek
