#include "common/loop_filter_plane.h"

#include <algorithm>
#include <bit>

#include "vek_dsp/loop_filter.h"

namespace vek {

namespace {

constexpr int kCellSize = 8;     // In pixels of the plane.
constexpr int kInnerOffset = 4;  // From a cell's edge to its inner edge.

// The edges of a run of cells in one direction; bit i belongs to cell i.
struct EdgeMasks {
  uint32_t mask_16x16;
  uint32_t mask_8x8;
  uint32_t mask_4x4;
  uint32_t mask_4x4_int;

  uint32_t any() const { return mask_16x16 | mask_8x8 | mask_4x4 | mask_4x4_int; }

  // For cells at the edge of the frame.
  void keep_only_inner_edges(uint32_t cells) {
    mask_16x16 &= ~cells;
    mask_8x8 &= ~cells;
    mask_4x4 &= ~cells;
  }
};

constexpr uint32_t kAllCells = ~0u;

// `count` cells of a superblock's masks, from cell `first` on.
template <typename Bits>
EdgeMasks slice(const Bits* edges, Bits inner, int first, int count) {
  const auto cut = [=](Bits bits) {
    return static_cast<uint32_t>(bits >> first) & ((1u << count) - 1);
  };
  return {cut(edges[TXS_16X16]), cut(edges[TXS_8X8]), cut(edges[TXS_4X4]), cut(inner)};
}

int mi_rows_inside(const CommonState& cm, int mi_row) {
  return std::min(cm.mi_rows - mi_row, kSuperblockMi);
}

// ---- Kernel calls ----

void filter_one(LoopFilterFn kernel, uint8_t* s, int pitch, const LoopFilterThresholds& t) {
  kernel(s, pitch, t.block_limit, t.limit, t.hev_threshold);
}

void filter_two(LoopFilterDualFn kernel, uint8_t* s, int pitch, const LoopFilterThresholds& first,
                const LoopFilterThresholds& second) {
  kernel(s, pitch, first.block_limit, first.limit, first.hev_threshold, second.block_limit,
         second.limit, second.hev_threshold);
}

// The 16-wide filter takes the thresholds of the first segment for both.
void filter_two(LoopFilterFn kernel, uint8_t* s, int pitch, const LoopFilterThresholds& first,
                const LoopFilterThresholds&) {
  filter_one(kernel, s, pitch, first);
}

// Two consecutive 8-pixel segments of an edge.
struct SegmentPair {
  int pitch;
  int second_offset;  // In bytes from the first segment.
  uint32_t first_bit;
  uint32_t second_bit;
  const LoopFilterThresholds& first;
  const LoopFilterThresholds& second;

  // Filters those of the two that are in `mask`, with a single call.
  template <auto kSingle, auto kDual>
  [[gnu::always_inline]] void filter(uint8_t* s, uint32_t mask) const {
    if (!(mask & (first_bit | second_bit))) return;
    if (!(mask & second_bit)) {
      filter_one(kSingle, s, pitch, first);
    } else if (mask & first_bit) {
      filter_two(kDual, s, pitch, first, second);
    } else {
      filter_one(kSingle, s + second_offset, pitch, second);
    }
  }
};

// The vertical edges of two rows of cells; masks and levels hold the second row after the first.
// Each edge reads pixels that the one to its left has changed, so they go from left to right.
template <int kSubsampling>
void filter_selectively_vert_row2(uint8_t* pixels, int pitch, const EdgeMasks& edges,
                                  const LoopFilterThresholds* thresholds, const uint8_t* levels) {
  constexpr int kCells = kLumaCells >> kSubsampling;
  uint32_t columns = (edges.any() | edges.any() >> kCells) & ((1u << kCells) - 1);
  for (; columns; columns &= columns - 1) {
    const int col = std::countr_zero(columns);
    uint8_t* const s = pixels + col * kCellSize;
    const SegmentPair pair = {pitch,
                              kCellSize * pitch,
                              1u << col,
                              1u << (col + kCells),
                              thresholds[levels[col]],
                              thresholds[levels[col + kCells]]};
    pair.filter<vek_lpf_vertical_16_sse2, vek_lpf_vertical_16_dual_sse2>(s, edges.mask_16x16);
    pair.filter<vek_lpf_vertical_8_sse2, vek_lpf_vertical_8_dual_sse2>(s, edges.mask_8x8);
    pair.filter<vek_lpf_vertical_4_sse2, vek_lpf_vertical_4_dual_sse2>(s, edges.mask_4x4);
    pair.filter<vek_lpf_vertical_4_sse2, vek_lpf_vertical_4_dual_sse2>(s + kInnerOffset,
                                                                       edges.mask_4x4_int);
  }
}

// The horizontal edges of one row of cells. A cell shares its kernel call with the next when both
// have the same filter. Which cells pair up shows in the pixels, since a 16-wide pair has one
// level.
void filter_selectively_horiz(uint8_t* pixels, int pitch, const EdgeMasks& edges,
                              const LoopFilterThresholds* thresholds, const uint8_t* levels) {
  for (uint32_t pending = edges.any(); pending;) {
    const int col = std::countr_zero(pending);
    const uint32_t cell = 1u << col;
    const uint32_t next = cell << 1;
    uint8_t* const s = pixels + col * kCellSize;

    if (edges.mask_16x16 & cell) {
      const uint32_t partner = edges.mask_16x16 & next;
      filter_one(partner ? vek_lpf_horizontal_edge_16 : vek_lpf_horizontal_edge_8, s, pitch,
                 thresholds[levels[col]]);
      pending &= ~(cell | partner);
      continue;
    }

    const bool is_8_tap = edges.mask_8x8 & cell;
    const uint32_t outer = is_8_tap ? edges.mask_8x8 : edges.mask_4x4 & cell ? edges.mask_4x4 : 0;
    const uint32_t partner = outer & next;
    const SegmentPair pair = {pitch,
                              kCellSize,
                              cell,
                              partner,
                              thresholds[levels[col]],
                              thresholds[levels[partner ? col + 1 : col]]};
    if (is_8_tap) {
      pair.filter<vek_lpf_horizontal_8_sse2, vek_lpf_horizontal_8_dual_sse2>(s, outer);
    } else {
      pair.filter<vek_lpf_horizontal_4_sse2, vek_lpf_horizontal_4_dual_sse2>(s, outer);
    }
    pair.filter<vek_lpf_horizontal_4_sse2, vek_lpf_horizontal_4_dual_sse2>(s + kInnerOffset * pitch,
                                                                           edges.mask_4x4_int);
    pending &= ~(cell | partner);
  }
}

// The vertical edges of one row of cells.
void filter_selectively_vert(uint8_t* pixels, int pitch, const EdgeMasks& edges,
                             const LoopFilterThresholds* thresholds, const uint8_t* levels) {
  for (uint32_t columns = edges.any(); columns; columns &= columns - 1) {
    const int col = std::countr_zero(columns);
    const uint32_t cell = 1u << col;
    uint8_t* const s = pixels + col * kCellSize;
    const LoopFilterThresholds& t = thresholds[levels[col]];
    if (edges.mask_16x16 & cell) {
      filter_one(vek_lpf_vertical_16_sse2, s, pitch, t);
    } else if (edges.mask_8x8 & cell) {
      filter_one(vek_lpf_vertical_8_sse2, s, pitch, t);
    } else if (edges.mask_4x4 & cell) {
      filter_one(vek_lpf_vertical_4_sse2, s, pitch, t);
    }
    if (edges.mask_4x4_int & cell) filter_one(vek_lpf_vertical_4_sse2, s + kInnerOffset, pitch, t);
  }
}

// ---- Planes that a LoopFilterMask describes ----

uint8_t* cell_row_pixels(const PlaneBlockContext& plane, int row) {
  return plane.recon.buf + row * kCellSize * plane.recon.stride;
}

// Leaves out the top edge of the frame, and the inner edges of a row of cells of which only the
// upper half is inside. `mi_row` is the first mode-info row under the cells.
void crop_horizontal_edges(const CommonState& cm, int mi_row, int sub_y, EdgeMasks& edges) {
  if (mi_row == 0) edges.keep_only_inner_edges(kAllCells);
  if (sub_y && mi_row == cm.mi_rows - 1) edges.mask_4x4_int = 0;
}

template <int kSubsampling, typename Bits>
void filter_vertical_edges(const CommonState& cm, const PlaneBlockContext& plane, int mi_row,
                           const Bits* vert, Bits inner, const uint8_t* levels) {
  constexpr int kCells = kLumaCells >> kSubsampling;
  const int mi_rows = mi_rows_inside(cm, mi_row);
  for (int row = 0; row << kSubsampling < mi_rows; row += 2) {
    filter_selectively_vert_row2<kSubsampling>(cell_row_pixels(plane, row), plane.recon.stride,
                                               slice(vert, inner, row * kCells, 2 * kCells),
                                               cm.lf_info.thresholds, levels + row * kCells);
  }
}

template <int kSubsampling, typename Bits>
void filter_horizontal_edges(const CommonState& cm, const PlaneBlockContext& plane, int mi_row,
                             const Bits* horz, Bits inner, const uint8_t* levels) {
  constexpr int kCells = kLumaCells >> kSubsampling;
  const int mi_rows = mi_rows_inside(cm, mi_row);
  for (int row = 0; row << kSubsampling < mi_rows; ++row) {
    EdgeMasks edges = slice(horz, inner, row * kCells, kCells);
    if (!edges.any()) continue;
    crop_horizontal_edges(cm, mi_row + (row << kSubsampling), kSubsampling, edges);
    filter_selectively_horiz(cell_row_pixels(plane, row), plane.recon.stride, edges,
                             cm.lf_info.thresholds, levels + row * kCells);
  }
}

// A chroma cell has the level of the first of its four luma cells.
void fill_chroma_levels(LoopFilterMask& mask) {
  for (int row = 0; row < kChromaCells; ++row) {
    for (int col = 0; col < kChromaCells; ++col) {
      mask.levels_uv[row * kChromaCells + col] = mask.levels_y[2 * row * kLumaCells + 2 * col];
    }
  }
}

// ---- Planes of any subsampling ----

enum EdgeDirection : uint8_t { kVerticalEdges, kHorizontalEdges };

// The mask for the edge of cell `index` (across the edge) with transforms of this extent.
// `half_inside` says that the frame ends in the middle of the cell.
uint32_t& mask_for_edge(EdgeMasks& edges, TX_SIZE extent, int index, bool half_inside) {
  if (extent >= TXS_16X16) return half_inside ? edges.mask_8x8 : edges.mask_16x16;
  const bool on_32x32_boundary = index % (tx_size_wide[TXS_32X32] / kCellSize) == 0;
  return extent == TXS_8X8 || on_32x32_boundary ? edges.mask_8x8 : edges.mask_4x4;
}

// The edges and levels of the row of cells that starts at mode-info row `r` of the superblock.
template <EdgeDirection kDirection>
EdgeMasks plan_cell_row(const CommonState& cm, const PlaneBlockContext& plane,
                        const BlockModeInfo* const* grid, int mi_row, int mi_col, int r,
                        uint8_t levels[kLumaCells]) {
  const int mi_cols = std::min(cm.mi_cols - mi_col, kSuperblockMi);
  const int row = r >> plane.sub_y;
  const bool half_row = plane.sub_y && mi_row + r == cm.mi_rows - 1;
  EdgeMasks edges = {};
  for (int col = 0, c = 0; c < mi_cols; ++col, c += 1 << plane.sub_x) {
    const BlockModeInfo& mi = *grid[r * cm.mi_stride + c];
    levels[col] = block_filter_level(cm.lf_info, mi);
    if (levels[col] == 0) continue;

    const TX_SIZE tx = plane.plane_kind == PLT_LUMA ? mi.transform_size : get_uv_tx_size(mi, plane);
    const bool transform_edges = has_transform_edges(mi);
    const bool half_column = plane.sub_x && mi_col + c == cm.mi_cols - 1;
    const int within_transform = (tx_size_wide[txsize_sqr_up_map[tx]] - 1) / kCellSize;
    const uint32_t cell = 1u << col;

    if constexpr (kDirection == kVerticalEdges) {
      const bool block_edge = (c & (mi_size_wide[mi.block_size] - 1)) == 0;
      if ((block_edge || transform_edges) && !(col & within_transform)) {
        mask_for_edge(edges, txsize_horz_map[tx], col, half_column) |= cell;
      }
    } else {
      const bool block_edge = (r & (mi_size_high[mi.block_size] - 1)) == 0;
      if ((block_edge || transform_edges) && !(row & within_transform)) {
        mask_for_edge(edges, txsize_vert_map[tx], row, half_row) |= cell;
      }
    }
    // A transform with a side of 4 lies within one cell.
    if (transform_edges && !half_column && txsize_sqr_map[tx] == TXS_4X4) {
      edges.mask_4x4_int |= cell;
    }
  }
  return edges;
}

}  // namespace

void zq5_filter_block_plane_ss00_ver(const CommonState& cm, const PlaneBlockContext& plane,
                                     int mi_row, const LoopFilterMask& mask) {
  filter_vertical_edges<0>(cm, plane, mi_row, mask.vert_y, mask.inner4x4_y, mask.levels_y);
}

void zq5_filter_block_plane_ss00_hor(const CommonState& cm, const PlaneBlockContext& plane,
                                     int mi_row, const LoopFilterMask& mask) {
  filter_horizontal_edges<0>(cm, plane, mi_row, mask.horz_y, mask.inner4x4_y, mask.levels_y);
}

void zq5_filter_block_plane_ss11_ver(const CommonState& cm, const PlaneBlockContext& plane,
                                     int mi_row, LoopFilterMask& mask) {
  fill_chroma_levels(mask);
  filter_vertical_edges<1>(cm, plane, mi_row, mask.vert_uv, mask.inner4x4_vert_uv, mask.levels_uv);
}

void zq5_filter_block_plane_ss11_hor(const CommonState& cm, const PlaneBlockContext& plane,
                                     int mi_row, LoopFilterMask& mask) {
  fill_chroma_levels(mask);
  filter_horizontal_edges<1>(cm, plane, mi_row, mask.horz_uv, mask.inner4x4_horz_uv,
                             mask.levels_uv);
}

void zq5_filter_block_plane_non420_ver(const CommonState& cm, const PlaneBlockContext& plane,
                                       const BlockModeInfo* const* grid, int mi_row, int mi_col) {
  for (int r = 0; r < mi_rows_inside(cm, mi_row); r += 1 << plane.sub_y) {
    uint8_t levels[kLumaCells];
    EdgeMasks edges = plan_cell_row<kVerticalEdges>(cm, plane, grid, mi_row, mi_col, r, levels);
    if (mi_col == 0) edges.keep_only_inner_edges(1);
    filter_selectively_vert(cell_row_pixels(plane, r >> plane.sub_y), plane.recon.stride, edges,
                            cm.lf_info.thresholds, levels);
  }
}

void zq5_filter_block_plane_non420_hor(const CommonState& cm, const PlaneBlockContext& plane,
                                       const BlockModeInfo* const* grid, int mi_row, int mi_col) {
  for (int r = 0; r < mi_rows_inside(cm, mi_row); r += 1 << plane.sub_y) {
    uint8_t levels[kLumaCells];
    EdgeMasks edges = plan_cell_row<kHorizontalEdges>(cm, plane, grid, mi_row, mi_col, r, levels);
    crop_horizontal_edges(cm, mi_row + r, plane.sub_y, edges);
    filter_selectively_horiz(cell_row_pixels(plane, r >> plane.sub_y), plane.recon.stride, edges,
                             cm.lf_info.thresholds, levels);
  }
}

}  // namespace vek
