/*
 * Decodes one square of the frame, reading syntax and reconstructing pixels in a single pass.
 * `decode_partition` recurses into quadrants and hands each block to `decode_block`, which claims
 * its mode-info record, positions `xd`, reads the modes, and then predicts and adds the residual.
 * All symbols come from one reader, so the order of these steps is the order of the stream. `xd`
 * carries state from block to block, including the contexts taken from neighbours, the
 * dequantizers and the coefficient buffers, which have to be zero again after each transform
 * block.
 */
#include "decoder/decode_block.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/inter_pred.h"
#include "common/intra_pred.h"
#include "common/inverse_transform.h"
#include "common/neighbor_contexts.h"
#include "common/scan.h"
#include "decoder/decode_tokens.h"
#include "decoder/read_mode_info.h"
#include "runtime/prefetch.h"

namespace vek {

namespace {

// ---- Transform blocks ----

// What the transform blocks of one plane of a block have in common.
struct PlaneResidual {
  int plane;
  const ScanOrder& scan_order;
  // Shared by the plane's transform blocks except for `eob`, which `add_residual` sets afresh for
  // each one that has coefficients.
  InverseTransformParams transform;
};

PlaneResidual plane_residual(const BlockContext& xd, int plane) {
  const TX_SIZE tx_size = get_plane_tx_size(xd, plane);
  const TX_TYPE tx_type = get_tx_type(xd, plane, tx_size);
  // Inter blocks come through here too, so both kinds of block use these scan tables.
  return {plane,
          zq5_intra_scan_orders[tx_size][tx_type],
          {.tx_type = tx_type,
           .tx_size = tx_size,
           .eob = 0,
           .lossless = xd.segment_lossless[xd.mode_info[0]->segment]}};
}

inline uint8_t* transform_block_pixels(const PlaneView& view, int col, int row) {
  // `col` and `row` count 4-pixel units. With a stride of 100, column 3 of row 2 is at 4 * (200 +
  // 3) = 812, which is 8 lines down and 12 pixels across. The cast makes the product
  // pointer-sized.
  return view.buf + 4 * (static_cast<ptrdiff_t>(row) * view.stride + col);
}

// Reads the coefficients of the transform block at (col, row) and adds them to its prediction.
inline void add_residual(const BlockContext& xd, PlaneResidual& residual, int col, int row,
                         BoolReader& reader) {
  const CodedExtent coded = zq5_decode_block_tokens(xd, residual.plane, residual.scan_order, col,
                                                    row, residual.transform.tx_size, reader);
  // Without coefficients there is nothing to add and nothing to clear.
  if (coded.eob == 0) return;

  const PlaneBlockContext& pd = xd.planes[residual.plane];
  residual.transform.eob = coded.eob;
  inv_txfm_add(pd.dqcoeff, transform_block_pixels(pd.recon, col, row), pd.recon.stride,
               residual.transform);

  // Most blocks touch few coefficients, which one wide store clears without a call.
  constexpr int kShortRun = tx_size_2d[TXS_4X4];
  // The token reader expects a zeroed buffer, so what this block wrote is cleared up to its
  // highest raster position. The short run is the area of the smallest transform, so clearing all
  // of it stays within any block's coefficients.
  if (coded.max_raster_index < kShortRun) {
    std::memset(pd.dqcoeff, 0, kShortRun * sizeof(tran_low_t));
  } else {
    std::memset(pd.dqcoeff, 0, (coded.max_raster_index + 1) * sizeof(tran_low_t));
  }
}

// ---- Blocks. `size` is BSZ_8X8 for any smaller block. ----

// Each transform block is predicted from the reconstruction of those before it.
void reconstruct_intra_block(const BlockContext& xd, BlockSize size, BoolReader& reader) {
  const BlockModeInfo& mi = *xd.mode_info[0];
  for (int plane = 0; plane < kPlanes; ++plane) {
    const PlaneBlockContext& pd = xd.planes[plane];
    PlaneResidual residual = plane_residual(xd, plane);
    zq5_foreach_transformed_block_in_plane(
        xd, size, plane, [&](int, int, int row, int col, BlockSize, TX_SIZE tx_size) {
          // Luma looks its mode up by position, since the parts of a block below 8x8 can differ;
          // both chroma planes share one mode.
          const PredictionMode mode =
              plane == 0 ? subblock_mode(mi, 2 * row + col) : mi.chroma_mode;
          uint8_t* const pixels = transform_block_pixels(pd.recon, col, row);
          // Source and destination are the same buffer: the prediction is made in place from
          // pixels already reconstructed around it. That is why the residual must be added before
          // the next transform block is predicted.
          zq5_predict_intra_block(xd, pd.width, pd.height, tx_size, mode, pixels, pd.recon.stride,
                                  pixels, pd.recon.stride, col, row, plane);
          // A skipped block still has to be predicted one transform block at a time; it just has
          // no tokens to read.
          if (!mi.skip_flag) add_residual(xd, residual, col, row, reader);
        });
  }
}

// The blocks further right will probably move as this one does.
[[gnu::always_inline]] inline void prefetch_references(const BlockContext& xd, BlockSize size) {
  const BlockModeInfo& mi = *xd.mode_info[0];
  for (int ref = 0; ref < 1 + has_second_ref(mi); ++ref) {
    const MotionVector mv = mi.motion_vectors[ref];
    for (const PlaneBlockContext& pd : xd.planes) {
      const PlaneView& view = pd.ref_view[ref];
      // Vectors are in eighths of a pixel: a row of 40 is 5 luma lines, or 2 in a plane halved
      // vertically. The fraction can be dropped because this only picks cache lines, and the added
      // line aims to the right of the block.
      const ptrdiff_t y = mv.row / 8 >> pd.sub_y;
      const ptrdiff_t x = mv.col / 8 >> pd.sub_x;
      prefetch_column(view.buf, y * view.stride + x + kCacheLine, view.stride,
                      block_size_high[size] >> pd.sub_y);
    }
  }
}

void reconstruct_inter_block(const BlockContext& xd, int mi_row, int mi_col, BlockSize size,
                             BoolReader& reader) {
  prefetch_references(xd, size);
  // All planes are predicted before the first token is read. Unlike intra prediction, this does
  // not depend on the block's own residual.
  zq5_build_inter_predictors_sb(xd, mi_row, mi_col, size);
  if (xd.mode_info[0]->skip_flag) return;
  for (int plane = 0; plane < kPlanes; ++plane) {
    PlaneResidual residual = plane_residual(xd, plane);
    zq5_foreach_transformed_block_in_plane(xd, size, plane,
                                           [&](int, int, int row, int col, BlockSize, TX_SIZE) {
                                             add_residual(xd, residual, col, row, reader);
                                           });
  }
}

// Points the visible cells of the grid at the block's record.
BlockModeInfo& claim_mode_info(const CommonState& cm, int mi_row, int mi_col, BlockSize size) {
  const int offset = mi_row * cm.mi_stride + mi_col;
  const int stride = cm.mi_stride;
  const int cols = visible_mi_cols(cm, size, mi_col);
  const int rows = visible_mi_rows(cm, size, mi_row);
  // The record sits at the block's top-left cell, and the other cells it covers point to it, so a
  // later neighbour finds it from whichever cell it touches. The extent is clipped to the frame to
  // keep the writes inside the grid.
  BlockModeInfo& mi = cm.mi_visible[offset];
  BlockModeInfo** cells = cm.mi_grid_visible + offset;
  for (int row = 0; row < rows; ++row, cells += stride) std::fill_n(cells, cols, &mi);
  mi.block_size = size;
  return mi;
}

// With q deltas, the superblock's q index holds whatever the segment.
void apply_current_qindex(const CommonState& cm, BlockContext& xd, int segment) {
  // Plane 1 receives the chroma pair and plane 2 gets a copy. This overwrites the segment's entry,
  // which then stays until the next call for that segment.
  int16_t* const chroma = xd.planes[1].segment_dequant[segment];
  zq5_get_dequantizers(cm, xd.current_qindex, xd.planes[0].segment_dequant[segment], chroma);
  std::copy_n(chroma, 2, xd.planes[2].segment_dequant[segment]);
}

void decode_block(DecoderInstance& pbi, BlockContext& xd, int mi_row, int mi_col,
                  BoolReader& reader, BlockSize block_size) {
  const CommonState& cm = pbi.cm;
  // The record is still unread here: `zq5_read_mode_info` fills it in below, so its modes and
  // flags mean nothing before that call.
  const BlockModeInfo& mi = claim_mode_info(cm, mi_row, mi_col, block_size);
  place_block(xd, cm, mi_row, mi_col, block_size);
  zq5_setup_dst_planes(xd.planes, *xd.cur_buf, mi_row, mi_col);
  zq5_read_mode_info(pbi, xd, mi_row, mi_col, reader);

  // Sizes below 8x8 come earlier in the enumeration, so the maximum raises them to the whole
  // square.
  const BlockSize size = std::max(block_size, BSZ_8X8);
  // Some block shapes have no counterpart under the stream's chroma subsampling. They are rejected
  // before any prediction or residual uses the size.
  if (get_plane_block_size(size, xd.planes[1]) == BSZ_INVALID) {
    vek_internal_error(*xd.error_info, VEK_CODEC_FRAME_CORRUPTED, "Invalid block size.");
  }
  if (mi.skip_flag) {
    // A skipped block reads no tokens, so its coefficient contexts must be cleared explicitly, or
    // later neighbours would see those of an older block. It needs no dequantizers either.
    zq5_reset_skip_context(xd, size);
  } else if (cm.delta_q_present) {
    apply_current_qindex(cm, xd, mi.segment);
  }

  if (is_inter_block(mi)) {
    reconstruct_inter_block(xd, mi_row, mi_col, size, reader);
  } else {
    reconstruct_intra_block(xd, size, reader);
  }
}

// ---- Partitions ----

// A square whose lower or right half lies outside the frame must be cut along that line.
PartitionType read_partition(const BlockContext& xd, int context, bool has_rows, bool has_cols,
                             BoolReader& reader) {
  const ProbabilityContext& fc = *xd.fc;
  // Stands when neither half fits: the split is then implied and no bit is read.
  PartitionType partition = PART_SPLIT;
  if (has_rows && has_cols) {
    partition = static_cast<PartitionType>(
        vek_read_cdf_symbol(reader, fc.partition_cdf[context], kPartitionTypes));
  } else if (has_cols) {
    // With the lower half outside, only a horizontal cut or a split is possible, so one bit
    // decides: 0 for the cut, 1 for the split.
    if (!vek_read_(reader, fc.partition_probs[context][PART_HORZ])) partition = PART_HORZ;
  } else if (has_rows) {
    if (!vek_read_(reader, fc.partition_probs[context][PART_VERT])) partition = PART_VERT;
  }
  // Implied and one-bit partitions are counted like the rest. The counts are null when they are
  // not wanted.
  if (xd.counts) ++xd.counts->partition[context][partition];
  return partition;
}

}  // namespace

void decode_partition(DecoderInstance& pbi, BlockContext& xd, int mi_row, int mi_col,
                      BoolReader& reader, BlockSize size) {
  const CommonState& cm = pbi.cm;
  // Quadrants that start outside the frame take nothing from the stream, so the recursion below
  // need not test for them.
  if (mi_row >= cm.mi_rows || mi_col >= cm.mi_cols) return;

  const int half = mi_size_wide[size] / 2;
  // Tests where the lower half starts. With half = 4, row 8 and 12 rows in the frame, 8 + 4 < 12
  // fails, as that half would begin on the frame's edge.
  const bool has_rows = mi_row + half < cm.mi_rows;
  const bool has_cols = mi_col + half < cm.mi_cols;
  // Must be read before the blocks are decoded, as it depends on what earlier squares left in the
  // context.
  const int context = get_partition_context(xd, mi_row, mi_col, size);
  const PartitionType partition = read_partition(xd, context, has_rows, has_cols, reader);
  const BlockSize subsize = subsize_lookup[partition][size];

  if (size == BSZ_8X8) {
    // However it is cut, an 8x8 square is one block; the pieces are its sub-blocks.
    xd.subblock_width_log2 = b_width_log2_lookup[subsize];
    xd.subblock_height_log2 = b_height_log2_lookup[subsize];
    decode_block(pbi, xd, mi_row, mi_col, reader, subsize);
  } else if (partition == PART_SPLIT) {
    // Top left, top right, bottom left, bottom right: later quadrants predict from earlier ones,
    // and the stream has them in this order.
    decode_partition(pbi, xd, mi_row, mi_col, reader, subsize);
    decode_partition(pbi, xd, mi_row, mi_col + half, reader, subsize);
    decode_partition(pbi, xd, mi_row + half, mi_col, reader, subsize);
    decode_partition(pbi, xd, mi_row + half, mi_col + half, reader, subsize);
    // The quadrants have already recorded their own sizes in the partition context; updating it
    // here would overwrite that finer detail.
    return;
  } else {
    decode_block(pbi, xd, mi_row, mi_col, reader, subsize);
    // A cut forced by the frame's edge has no second half to decode.
    if (partition == PART_HORZ && has_rows) {
      decode_block(pbi, xd, mi_row + half, mi_col, reader, subsize);
    } else if (partition == PART_VERT && has_cols) {
      decode_block(pbi, xd, mi_row, mi_col + half, reader, subsize);
    }
  }
  update_partition_context(xd, mi_row, mi_col, subsize, size);
}

}  // namespace vek
