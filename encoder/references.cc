#include "encoder/references.h"

#include <algorithm>
#include <utility>

#include "codec_api/vek_mem.h"
#include "encoder/picture_scaling.h"

namespace vek {

namespace {

constexpr int kUpsampling = 8;
constexpr int kNoCopy = -1;

// The search window lets a whole superblock, and a little more, leave the frame.
constexpr int kUpsampledBorder = kUpsampling * (kSuperblockPixels + 16);

int frame_index_of(const EncoderInstance& cpi, RefFrame ref) {
  return cpi.cm.slot_map[slot_of(cpi, ref)];
}

bool has_size(const Yv12Buffer& frame, int width, int height) {
  return frame.luma_crop_width == width && frame.luma_crop_height == height;
}

bool has_coded_size(const CommonState& cm, int pool_index) {
  return has_size(cm.pool->frames[pool_index].buf, cm.width, cm.height);
}

void release_frame(FrameBufferPool& pool, int& holder) {
  if (holder != kNoFrame) --pool.frames[holder].ref_count;
  holder = kNoFrame;
}

// ---- Up-sampled copies ----

void release_upsampled_copy(EncoderInstance& cpi, int slot) {
  int& index = cpi.upsampled_ref_index[slot];
  if (index != kNoCopy) --cpi.upsampled_refs[index].ref_count;
  index = kNoCopy;
}

bool has_current_upsampled_copy(const EncoderInstance& cpi, int slot) {
  const int index = cpi.upsampled_ref_index[slot];
  return index != kNoCopy && has_size(cpi.upsampled_refs[index].frame, kUpsampling * cpi.cm.width,
                                      kUpsampling * cpi.cm.height);
}

// The copy of another slot that holds the same frame.
int find_upsampled_copy(const EncoderInstance& cpi, int pool_index) {
  for (int slot = 0; slot < kRefSlots; ++slot) {
    if (cpi.cm.slot_map[slot] == pool_index && has_current_upsampled_copy(cpi, slot)) {
      return cpi.upsampled_ref_index[slot];
    }
  }
  return kNoCopy;
}

// These pictures are so large that they get no chroma planes and are not cleared.
void lay_out_upsampled_frame(CommonState& cm, Yv12Buffer& frame) {
  const int width = kUpsampling * cm.width;
  const int height = kUpsampling * cm.height;
  // The search reads every eighth row. With an odd number of cache lines in that distance, the rows
  // of a block do not compete for the same few places in the cache.
  constexpr int kEighthOfCacheLine = 8;
  const int stride = (width + 2 * kUpsampledBorder) | kEighthOfCacheLine;
  const size_t size = static_cast<size_t>(stride) * (height + 2 * kUpsampledBorder);
  if (frame.allocation_size < size) {
    vek_free_frame_buffer(&frame);
    frame.allocation = static_cast<uint8_t*>(vek_malloc(size));
    if (!frame.allocation) {
      vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY,
                         "Failed to allocate up-sampled frame buffer");
    }
    frame.allocation_size = size;
  }
  frame.luma_width = frame.luma_crop_width = width;
  frame.luma_height = frame.luma_crop_height = height;
  frame.luma_stride = stride;
  frame.border = kUpsampledBorder;
  frame.frame_size = size;
  frame.planes[VEK_PLANE_Y] = frame.allocation + size_t{kUpsampledBorder} * (stride + 1);
}

int build_upsampled_copy(EncoderInstance& cpi, const Yv12Buffer& picture) {
  static_assert(kUpsampledBuffers > kRefSlots, "One buffer is always free.");
  int index = 0;
  while (cpi.upsampled_refs[index].ref_count > 0) ++index;
  Yv12Buffer& copy = cpi.upsampled_refs[index].frame;
  lay_out_upsampled_frame(cpi.cm, copy);
  scale_and_extend_frame(picture, copy);
  return index;
}

// ---- Slots ----

// A key frame replaces every slot, but the encoder keeps only those that it may ever name: the last
// pass has one more, for its inner alt-ref.
int slots_in_use(const EncoderInstance& cpi) {
  return cpi.config.pass == VEK_RC_LAST_PASS ? kRefsPerFrame + 1 : kRefsPerFrame;
}

// An overlay goes into the alt-ref's slot, so that the old golden frame survives as the alt-ref.
bool preserves_golden(const EncoderInstance& cpi) {
  return cpi.cm.frame_kind != FT_KEY && cpi.refresh.golden && cpi.rc.source_is_altref &&
         !cpi.multi_altref_allowed;
}

void pass_on_filter_uses(EncoderInstance& cpi) {
  const auto pass_to = [&cpi](RefFrame ref) {
    std::copy_n(cpi.interp_filter_uses[0], kSwitchableFilters, cpi.interp_filter_uses[ref]);
  };
  const bool overlay = cpi.rc.source_is_altref;
  if (cpi.cm.frame_kind != FT_KEY && !preserves_golden(cpi)) {
    if (cpi.refresh.altref) pass_to(RF_ALTREF);
    if (cpi.refresh.golden && !overlay) pass_to(RF_GOLDEN);
  }
  if (cpi.refresh.last && !overlay) pass_to(RF_LAST);
}

// The next frame reads this one's motion records while it writes its own, so the frame is held even
// if no slot took it.
void keep_as_previous_frame(CommonState& cm) {
  if (cm.prev_frame) --cm.prev_frame->ref_count;
  cm.prev_frame = cm.cur_frame;
  ++cm.prev_frame->ref_count;
}

}  // namespace

void forget_references(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  for (RefCountedFrame& frame : cm.pool->frames) frame.ref_count = 0;
  std::ranges::fill(cm.slot_map, kNoFrame);
  std::ranges::fill(cpi.scaled_ref_index, kNoFrame);
  cpi.last_shown_index = kNoFrame;
  cm.new_frame_index = kNoFrame;
  cm.prev_frame = nullptr;
  cm.frame_to_show = nullptr;
  reset_use_upsampled_references(cpi);
}

void claim_new_frame(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  release_frame(*cm.pool, cm.new_frame_index);
  cm.new_frame_index = zq5_claim_free_frame(*cm.pool);
  if (cm.new_frame_index == kNoFrame) {
    vek_internal_error(cm.error, VEK_CODEC_ERROR, "Failed to find a free frame buffer");
  }
  cm.cur_frame = &cm.pool->frames[cm.new_frame_index];
}

void lay_out_pool_frame(CommonState& cm, RefCountedFrame& frame) {
  if (zq5_ensure_frame_mvs(frame, cm.mi_rows, cm.mi_cols)) {
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate new_fb_ptr->mvs");
  }
  if (vek_realloc_frame_buffer(&frame.buf, cm.width, cm.height, cm.subsampling_x, cm.subsampling_y,
                               VEK_ENC_BORDER, cm.byte_alignment, nullptr, nullptr, nullptr)) {
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate frame buffer");
  }
}

int slots_to_renew(const EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  const SequenceHeader& header = cm.sequence_header;
  if (!header.frame_ids_present) return 0;
  const int id_mask = (1 << header.frame_id_bits()) - 1;
  // A frame names references up to 1 << bits frames back, but follows the frame decoded before it
  // by less than that. Renewed a frame early, slots stay nameable for a decoder that leaves out
  // every droppable frame in between: it sees the renewing frame close enough to the last one.
  const int oldest = (1 << header.delta_frame_id_bits()) - 1;  // In frames.
  int slots = 0;
  for (int slot = 0; slot < slots_in_use(cpi); ++slot) {
    if (((cm.current_frame_id - cm.ref_frame_id[slot]) & id_mask) >= oldest) slots |= 1 << slot;
  }
  return slots;
}

void zq5_update_reference_frames(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  int frames_before[kRefFrames];
  for (const RefFrame ref : kInterReferences) frames_before[ref] = frame_index_of(cpi, ref);

  for (int slot = 0; slot < slots_in_use(cpi); ++slot) {
    if (!(cm.refresh_mask >> slot & 1)) continue;
    zq5_assign_frame(*cm.pool, cm.slot_map[slot], cm.new_frame_index);
    release_upsampled_copy(cpi, slot);
  }
  if (preserves_golden(cpi)) std::swap(slot_of(cpi, RF_GOLDEN), slot_of(cpi, RF_ALTREF));

  for (const RefFrame ref : kInterReferences) {
    if (frame_index_of(cpi, ref) != frames_before[ref]) {
      release_frame(*cm.pool, cpi.scaled_ref_index[ref - RF_LAST]);
    }
  }
  pass_on_filter_uses(cpi);
  if (cm.frame_shown) zq5_assign_frame(*cm.pool, cpi.last_shown_index, cm.new_frame_index);
  keep_as_previous_frame(cm);
}

void zq5_scale_references(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  FrameBufferPool& pool = *cm.pool;
  for (int& scaled : cpi.scaled_ref_index) {
    if (scaled != kNoFrame && !has_coded_size(cm, scaled)) release_frame(pool, scaled);
  }

  for (const RefFrame ref : kInterReferences) {
    int& scaled = cpi.scaled_ref_index[ref - RF_LAST];
    const int original = frame_index_of(cpi, ref);
    if (!may_reference(cpi, ref) || original == kNoFrame || scaled != kNoFrame) continue;

    if (has_coded_size(cm, original)) {
      zq5_assign_frame(pool, scaled, original);
      continue;
    }
    scaled = zq5_claim_free_frame(pool);
    if (scaled == kNoFrame) return;
    lay_out_pool_frame(cm, pool.frames[scaled]);
    scale_and_extend_planes(pool.frames[original].buf, pool.frames[scaled].buf);
  }
}

void release_scaled_references(EncoderInstance& cpi) {
  for (const RefFrame ref : kInterReferences) {
    int& scaled = cpi.scaled_ref_index[ref - RF_LAST];
    if (cpi.config.pass != VEK_RC_ONE_PASS || scaled == frame_index_of(cpi, ref)) {
      release_frame(*cpi.cm.pool, scaled);
    }
  }
}

void upsample_references(EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  for (const RefFrame ref : kInterReferences) {
    const int slot = slot_of(cpi, ref);
    const int original = cm.slot_map[slot];
    if (original == kNoFrame || has_current_upsampled_copy(cpi, slot)) continue;
    release_upsampled_copy(cpi, slot);
    if (!may_reference(cpi, ref) && !has_coded_size(cm, original)) continue;

    int index = find_upsampled_copy(cpi, original);
    if (index == kNoCopy) {
      const int scaled = cpi.scaled_ref_index[ref - RF_LAST];
      index =
          build_upsampled_copy(cpi, cm.pool->frames[scaled == kNoFrame ? original : scaled].buf);
    }
    cpi.upsampled_ref_index[slot] = index;
    ++cpi.upsampled_refs[index].ref_count;
  }
}

void forget_copies_of(EncoderInstance& cpi, int pool_index) {
  for (const RefFrame ref : kInterReferences) {
    if (frame_index_of(cpi, ref) == pool_index) {
      release_frame(*cpi.cm.pool, cpi.scaled_ref_index[ref - RF_LAST]);
    }
  }
  for (int slot = 0; slot < kRefSlots; ++slot) {
    if (cpi.cm.slot_map[slot] == pool_index) release_upsampled_copy(cpi, slot);
  }
}

void reset_use_upsampled_references(EncoderInstance& cpi) {
  for (UpsampledReference& copy : cpi.upsampled_refs) copy.ref_count = 0;
  std::ranges::fill(cpi.upsampled_ref_index, kNoCopy);
}

}  // namespace vek
