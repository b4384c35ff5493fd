/*
 * Lays out three-plane frames in a single block of memory, fills their borders and copies them. A
 * layout call first works out the area of each plane, then obtains the block, either its own or
 * from a callback, and only then writes the sizes and plane pointers. The border and copy routines
 * work purely from those fields, so they need a frame that has been laid out. A nonzero
 * `allocation_size` marks memory that the record owns and frees; borrowed memory leaves it at 0.
 */
#include "runtime/yv12_buffer.h"

#include <algorithm>
#include <cstring>

#include "codec_api/vek_mem.h"
#include "vek_dsp/arith.h"

namespace vek {

namespace {

// Frame memory, luma strides and borders are all multiples of this, so that luma rows are too.
constexpr int kRowAlignmentLog2 = 5;
constexpr int kRowAlignment = 1 << kRowAlignmentLog2;
// Aligned sizes cover whole 8x8 blocks.
constexpr int kSizeAlignmentLog2 = 3;

uint8_t* align_pointer(uint8_t* pointer, int alignment) {
  // Negating the address and masking gives the distance to the next multiple: address 37 with
  // alignment 32 moves by 27 to 64. An alignment of 0 or 1 gives a mask of 0 and leaves the
  // pointer as it is.
  const uintptr_t mask = std::max(alignment, 1) - 1;
  return pointer + (-reinterpret_cast<uintptr_t>(pointer) & mask);
}

// One plane with its border, and with the slack that aligning its first pixel may take.
struct PlaneArea {
  size_t size;
  size_t first_pixel;  // Offset from the start of the area, before alignment.
};

PlaneArea plane_area(int stride, int height, int border_x, int border_y, int byte_alignment) {
  const size_t row_bytes = stride;
  // Aligning moves the first pixel by at most `byte_alignment` - 1 bytes, so the extra bytes keep
  // the last row inside the area.
  return {.size = row_bytes * (height + 2 * border_y) + byte_alignment,
          .first_pixel = row_bytes * border_y + border_x};
}

void free_own_memory(Yv12Buffer& frame) {
  // For borrowed memory only the pointer is dropped.
  if (frame.allocation_size) vek_free(frame.allocation);
  frame.allocation = nullptr;
  frame.allocation_size = 0;
}

bool reserve_own_memory(Yv12Buffer& frame, size_t size) {
  if (size <= frame.allocation_size) return true;
  // The old block goes before the new one is requested, so the two never exist side by side, and
  // the old pixels are lost even if the request fails.
  free_own_memory(frame);
  frame.allocation = static_cast<uint8_t*>(vek_memalign_zeroed(kRowAlignment, size));
  if (!frame.allocation) return false;
  frame.allocation_size = size;
  return true;
}

bool borrow_memory(Yv12Buffer& frame, size_t size, CodecFrameBuffer& storage, GetFrameBufferFn get,
                   void* user_data) {
  // The callback may return any address, and moving it up to a multiple of 32 can cost 31 bytes.
  const size_t min_size = size + kRowAlignment - 1;
  if (get(user_data, min_size, &storage) < 0 || !storage.data || storage.size < min_size) {
    return false;
  }
  // Own memory is given up only after the callback has delivered, so a refusal leaves the record
  // unchanged. This also sets `allocation_size` to 0, which keeps the borrowed block from being
  // freed here.
  free_own_memory(frame);
  frame.allocation = align_pointer(storage.data, kRowAlignment);
  return true;
}

// Replicates the visible area of a plane out to `border_x` and `border_y` beyond its aligned size.
void extend_plane(Yv12Buffer& frame, int plane, int border_x, int border_y) {
  const int width = frame.crop_width(plane);
  const int height = frame.crop_height(plane);
  // The right and bottom extents include the margin between visible and aligned size. A visible
  // width of 35 is aligned to 40, so a border of 160 means filling 165 pixels on the right but 160
  // on the left.
  const int right = border_x + frame.width(plane) - width;
  const int bottom = border_y + frame.height(plane) - height;
  const ptrdiff_t stride = frame.stride(plane);

  uint8_t* row = frame.planes[plane];
  for (int y = 0; y < height; ++y, row += stride) {
    std::memset(row - border_x, row[0], border_x);
    // Reads the last visible pixel, so the plane must be at least one pixel wide.
    std::memset(row + width, row[width - 1], right);
  }

  const size_t row_size = border_x + width + right;
  uint8_t* first_row = frame.pixel(plane, -border_x, 0);
  uint8_t* last_row = frame.pixel(plane, -border_x, height - 1);
  // These rows start in the left border and include both sides filled above, which is how the
  // corners get their pixels. The sideways pass must therefore come first.
  for (int y = 1; y <= border_y; ++y) std::memcpy(first_row - y * stride, first_row, row_size);
  for (int y = 1; y <= bottom; ++y) std::memcpy(last_row + y * stride, last_row, row_size);
}

void extend_chroma(Yv12Buffer& frame, int border_x, int border_y) {
  extend_plane(frame, VEK_PLANE_U, border_x, border_y);
  extend_plane(frame, VEK_PLANE_V, border_x, border_y);
}

void extend_frame(Yv12Buffer& frame, int border) {
  // The shift is inferred from the aligned sizes: chroma 20 wide beside luma 40 gives 1, and a
  // border of 160 becomes 80.
  const int shift_x = frame.chroma_width < frame.luma_width;
  const int shift_y = frame.chroma_height < frame.luma_height;
  extend_plane(frame, VEK_PLANE_Y, border, border);
  extend_chroma(frame, border >> shift_x, border >> shift_y);
}

void copy_plane(const Yv12Buffer& src, Yv12Buffer& dst, int plane) {
  for (int y = 0; y < src.height(plane); ++y) {
    // Goes row by row because the two strides may differ.
    std::memcpy(dst.pixel(plane, 0, y), src.pixel(plane, 0, y), src.width(plane));
  }
}

}  // namespace

int vek_realloc_frame_buffer(Yv12Buffer* frame, int width, int height, int subsampling_x,
                             int subsampling_y, int border, int byte_alignment,
                             CodecFrameBuffer* storage, GetFrameBufferFn get, void* user_data) {
  if (!frame) return kLayoutNullRecord;

  // Example: 35x20 with both subsamplings 1, border 160 and no byte alignment. The aligned size is
  // 40x24 and the stride 360 rounded up to 384. Luma takes 384 * 344 = 132096 bytes and each
  // chroma plane 192 * 172 = 33024, together 198144.
  const int aligned_width = align_power_of_two(width, kSizeAlignmentLog2);
  const int aligned_height = align_power_of_two(height, kSizeAlignmentLog2);
  const int stride = align_power_of_two(aligned_width + 2 * border, kRowAlignmentLog2);
  const PlaneArea luma = plane_area(stride, aligned_height, border, border, byte_alignment);
  const PlaneArea chroma =
      plane_area(stride >> subsampling_x, aligned_height >> subsampling_y, border >> subsampling_x,
                 border >> subsampling_y, byte_alignment);
  const size_t frame_size = luma.size + 2 * chroma.size;

  const bool have_memory = get ? borrow_memory(*frame, frame_size, *storage, get, user_data)
                               : reserve_own_memory(*frame, frame_size);
  if (!have_memory) return kLayoutNoMemory;
  // The first luma pixel lies border rows and border bytes into the block. With the stride a
  // multiple of 32, a border that is one too keeps every luma row aligned.
  if (border % kRowAlignment != 0) return kLayoutBadBorder;

  frame->luma_width = aligned_width;
  frame->luma_height = aligned_height;
  frame->luma_crop_width = width;
  frame->luma_crop_height = height;
  frame->luma_stride = stride;
  frame->chroma_width = aligned_width >> subsampling_x;
  frame->chroma_height = aligned_height >> subsampling_y;
  // Rounds up, so that an odd last column or row keeps its chroma: 35 luma pixels give 18.
  frame->chroma_crop_width = (width + subsampling_x) >> subsampling_x;
  frame->chroma_crop_height = (height + subsampling_y) >> subsampling_y;
  frame->chroma_stride = stride >> subsampling_x;
  frame->border = border;
  frame->frame_size = frame_size;
  frame->subsampling_x = subsampling_x;
  frame->subsampling_y = subsampling_y;
  frame->corrupted = 0;

  uint8_t* first_u = frame->allocation + luma.size + chroma.first_pixel;
  frame->planes[VEK_PLANE_Y] = align_pointer(frame->allocation + luma.first_pixel, byte_alignment);
  frame->planes[VEK_PLANE_U] = align_pointer(first_u, byte_alignment);
  // Counted from the unaligned start of U, so the shift that aligned U does not add to the one for
  // V, and each plane uses only its own slack.
  frame->planes[VEK_PLANE_V] = align_pointer(first_u + chroma.size, byte_alignment);
  return kLayoutOk;
}

int vek_alloc_frame_buffer(Yv12Buffer* frame, int width, int height, int subsampling_x,
                           int subsampling_y, int border, int byte_alignment) {
  // Emptying the record first rules out reuse of an old block, which would not be cleared. A null
  // record passes through here and is reported by the layout call.
  vek_free_frame_buffer(frame);
  return vek_realloc_frame_buffer(frame, width, height, subsampling_x, subsampling_y, border,
                                  byte_alignment, nullptr, nullptr, nullptr);
}

int vek_free_frame_buffer(Yv12Buffer* frame) {
  if (!frame) return -1;
  free_own_memory(*frame);
  *frame = {};
  return 0;
}

void vek_extend_frame_borders_c(Yv12Buffer& frame) { extend_frame(frame, frame.border); }

void vek_extend_frame_inner_borders_c(Yv12Buffer& frame) {
  // The minimum keeps the fill inside frames whose border is narrower than kInnerBorder.
  extend_frame(frame, std::min(frame.border, kInnerBorder));
}

void vek_extend_frame_borders_y_c(Yv12Buffer& frame) {
  extend_plane(frame, VEK_PLANE_Y, frame.border, frame.border);
}

void vek_yv12_extend_frame_borders_c(Yv12Buffer& frame) {
  vek_extend_frame_borders_y_c(frame);
  extend_chroma(frame, frame.border / 2, frame.border / 2);
}

void vek_yv12_copy_frame_c(const Yv12Buffer& src, Yv12Buffer& dst) {
  for (int plane = VEK_PLANE_Y; plane <= VEK_PLANE_V; ++plane) copy_plane(src, dst, plane);
  // The extension works from the crop size of `dst`, so any margin beyond it that was just copied
  // is overwritten with replicated pixels.
  vek_extend_frame_borders_c(dst);
}

void vek_yv12_copy_y_c(const Yv12Buffer& src, Yv12Buffer& dst) {
  copy_plane(src, dst, VEK_PLANE_Y);
}

}  // namespace vek
