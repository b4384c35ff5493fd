/*
 * Decodes the mode record of one block in bitstream order: segment, skip flag, q delta, inter
 * flag, transform size, modes or motion, transform type. The entry point at the end bundles its
 * arguments into a BlockSyntax that the readers share. Their results go into `mi`, where later
 * readers pick them up, so the calls cannot be reordered. Many symbols are also tallied in
 * `counts`, which may be null. Two per-frame arrays are filled along the way: the segment map and
 * the motion records.
 */
#include "decoder/read_mode_info.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "common/coding_trees.h"
#include "common/neighbor_contexts.h"
#include "decoder/block_syntax.h"
#include "decoder/read_inter_info.h"

namespace vek {

namespace {

// ---- Segment ----

int read_segment_symbol(const BlockSyntax& block) {
  return vek_read_cdf_symbol(block.reader, block.fc.segment_tree_cdf, kMaxSegments);
}

int predicted_segment(const BlockSyntax& block) {
  const uint8_t* map = block.cm.last_frame_seg_map;
  // With no last map the prediction is 0, the same id that carry_segment_map_over writes in that
  // case.
  if (!map) return 0;
  return zq5_get_segment_id(block.cm, map, block.mi.block_size, block.mi_row, block.mi_col);
}

// Unit by unit: the block may cover several segments of the last map.
void carry_segment_map_over(const BlockSyntax& block) {
  const CommonState& cm = block.cm;
  const BlockSize size = block.mi.block_size;
  if (!cm.last_frame_seg_map) {
    zq5_set_segment_id(cm, cm.current_frame_seg_map, size, block.mi_row, block.mi_col, 0);
    return;
  }
  const int cols = visible_mi_cols(cm, size, block.mi_col);
  const int rows = visible_mi_rows(cm, size, block.mi_row);
  for (int row = block.mi_row; row < block.mi_row + rows; ++row) {
    // The map is row-major with one byte per mode unit: with mi_cols 10, row 2 and mi_col 3 start
    // at byte 23, the next row at 33. Copying more than the visible columns would run from the
    // right edge into the following row.
    const int offset = row * cm.mi_cols + block.mi_col;
    std::memcpy(cm.current_frame_seg_map + offset, cm.last_frame_seg_map + offset, cols);
  }
}

// One flag says whether the id from the last map holds. Only if it does not is the id itself
// coded, and it is then tallied in a table of its own.
int read_segment_with_prediction(const BlockSyntax& block) {
  const int context = get_segment_pred_context(block.xd);
  const int predicted = vek_read_(block.reader, block.fc.segment_pred_probs[context]);
  if (block.counts) ++block.counts->segment_pred[context][predicted];
  block.mi.segment_predicted = static_cast<uint8_t>(predicted);
  if (predicted) return predicted_segment(block);

  const int segment = read_segment_symbol(block);
  if (block.counts) ++block.counts->segment_tree_mispredicted[segment];
  return segment;
}

int read_segment_without_prediction(const BlockSyntax& block) {
  const int segment = read_segment_symbol(block);
  if (block.counts) ++block.counts->segment_tree_total[segment];
  return segment;
}

// Intra frames always update the map, and never by prediction.
int read_segment(const BlockSyntax& block) {
  const CommonState& cm = block.cm;
  if (!cm.seg.enabled) return 0;
  // Nothing is read from the stream here. The map is still copied, as the current frame's map
  // would otherwise get no ids for this block.
  if (!cm.seg.update_map) {
    carry_segment_map_over(block);
    return predicted_segment(block);
  }
  const int segment = cm.seg.temporal_update ? read_segment_with_prediction(block)
                                             : read_segment_without_prediction(block);
  // Done for predicted ids as well, and with one id for the whole block, whereas the carry-over
  // above keeps differing ids within it.
  zq5_set_segment_id(cm, cm.current_frame_seg_map, block.mi.block_size, block.mi_row, block.mi_col,
                     segment);
  return segment;
}

// ---- Residual ----

int read_skip(const BlockSyntax& block) {
  if (block.has_feature(SEGF_SKIP)) return 1;
  const int context = get_skip_context(block.xd);
  const int skip = vek_read_(block.reader, block.fc.skip_probs[context]);
  if (block.counts) ++block.counts->skip[context][skip];
  return skip;
}

// In steps of the frame's resolution. Small magnitudes are unary; the others escape to raw bits.
int read_delta_qindex(const BlockSyntax& block) {
  const BlockModeInfo& mi = block.mi;
  // The skip flag is an input here, so it has to be in the record by now. A delta that is not
  // coded counts as 0 and leaves the running index alone.
  if (!delta_q_is_coded(mi.block_size, mi.skip_flag, block.mi_row, block.mi_col)) return 0;

  int magnitude = 0;
  // Each unary step has its own probability and is tallied, the closing 0 included: if
  // kDeltaQContexts is above 1, bits 1, 0 stop at magnitude 1 with one count in delta_q[0][1] and
  // one in delta_q[1][0].
  for (; magnitude < kDeltaQContexts; ++magnitude) {
    const int larger = vek_read_(block.reader, block.fc.delta_q_probs[magnitude]);
    if (block.counts) ++block.counts->delta_q[magnitude][larger];
    if (!larger) break;
  }
  if (magnitude == kDeltaQContexts) {
    // Reached only if no 0 ended the run. The first literal gives the bit count of the second:
    // length 2 and then 3 make 3 + 4 + 1 = 8.
    const int length = vek_read_raw_literal(block.reader, kDeltaQLengthBits);
    magnitude = vek_read_raw_literal(block.reader, length) + (1 << length) + 1;
  }
  // A sign bit follows only a nonzero magnitude; reading one after 0 would shift everything behind
  // it.
  return magnitude != 0 && vek_read_raw_bit(block.reader) ? -magnitude : magnitude;
}

// Category 0 offers two sizes and each further category one more, hence `category + 2` symbols.
// The symbol is the size itself.
TX_SIZE read_selected_tx_size(const BlockSyntax& block, int category) {
  const int context = get_tx_size_context(block.xd);
  const int size =
      vek_read_cdf_symbol(block.reader, block.pbi.tx_size_cdf[category][context], category + 2);
  if (block.counts) ++block.counts->tx_size[category][context][size];
  return static_cast<TX_SIZE>(size);
}

// `inter` is passed in because the record's reference frames are not yet written when the size is
// read.
TX_SIZE read_tx_size(const BlockSyntax& block, bool inter) {
  const BlockSize size = block.mi.block_size;
  if (tx_size_is_coded(block.cm, block.xd, block.mi, inter)) {
    return read_selected_tx_size(block, intra_tx_size_cat_lookup[size]);
  }
  return implied_tx_size(block.cm, block.xd, block.mi);
}

// Needs the modes in the record: the reference frames tell inter from intra, and for intra blocks
// the luma mode picks the context. Tallies are indexed by the type, after the mapping from symbol
// to type.
TX_TYPE read_tx_type(const BlockSyntax& block) {
  const BlockModeInfo& mi = block.mi;
  if (!tx_type_is_coded(block.cm, mi)) return TXT_DCT_DCT;
  const auto read = [&](const uint16_t* cdf) {
    return zq5_ext_tx_inv[vek_read_cdf_symbol(block.reader, cdf, kTxTypes)];
  };

  const TX_SIZE size = mi.transform_size;
  if (is_inter_block(mi)) {
    const TX_TYPE type = read(block.fc.inter_ext_tx_cdf[size]);
    if (block.counts) ++block.counts->inter_ext_tx[size][type];
    return type;
  }
  const int context = intra_mode_to_tx_type_context[mi.luma_mode];
  const TX_TYPE type = read(block.fc.intra_ext_tx_cdf[size][context]);
  if (block.counts) ++block.counts->intra_ext_tx[size][context][type];
  return type;
}

// ---- Prediction ----

bool read_is_inter(const BlockSyntax& block) {
  // A segment can fix the reference frame; the flag is then absent from the stream and nothing is
  // tallied.
  if (block.has_feature(SEGF_REF_FRAME)) {
    return get_segdata(block.cm.seg, block.mi.segment, SEGF_REF_FRAME) != RF_INTRA;
  }
  const int context = zq5_get_intra_inter_context(block.xd);
  const int inter = vek_read_(block.reader, block.fc.intra_inter_probs[context]);
  if (block.counts) ++block.counts->intra_inter[context][inter];
  return inter;
}

PredictionMode read_intra_mode(BoolReader& reader, const uint16_t* cdf) {
  return zq5_intra_mode_inv[vek_read_cdf_symbol(reader, cdf, kIntraModes)];
}

// Intra frames go by the modes of the neighbours, other frames by the size of the block.
PredictionMode read_luma_mode(const BlockSyntax& block, int subblock) {
  if (frame_is_intra(block.cm)) {
    const PredictionMode above = zq5_above_block_mode(block.mi, block.xd.above_mode_info, subblock);
    const PredictionMode left = zq5_left_block_mode(block.mi, block.xd.left_mode_info, subblock);
    return read_intra_mode(block.reader, block.cm.kf_y_mode_cdf[above][left]);
  }
  const int group = size_group_lookup[block.mi.block_size];
  const PredictionMode mode = read_intra_mode(block.reader, block.fc.y_mode_cdf[group]);
  if (block.counts) ++block.counts->y_mode[group][mode];
  return mode;
}

void read_intra_block_mode_info(const BlockSyntax& block) {
  BlockModeInfo& mi = block.mi;
  mi.ref_frames[0] = RF_INTRA;
  mi.ref_frames[1] = RF_NONE;
  // Cleared because store_motion_records runs for intra blocks too.
  mi.motion_vectors[0] = mi.motion_vectors[1] = {};

  if (mi.block_size >= BSZ_8X8) {
    mi.luma_mode = read_luma_mode(block, 0);
  } else {
    for_each_subblock(block, [&](int subblock) {
      // Stored before the next subblock is read, since on intra frames read_luma_mode passes this
      // record to the neighbour look-ups. `luma_mode` ends up as the mode of the last subblock,
      // which then selects the chroma CDF below and the transform type context.
      mi.luma_mode = mi.subblocks[subblock].mode = read_luma_mode(block, subblock);
    });
  }
  mi.chroma_mode = read_intra_mode(block.reader, block.fc.uv_mode_cdf[mi.luma_mode]);
  if (block.counts) ++block.counts->uv_mode[mi.luma_mode][mi.chroma_mode];
}

// Leaves the block's motion for the next frame.
void store_motion_records(const BlockSyntax& block) {
  const CommonState& cm = block.cm;
  const BlockModeInfo& mi = block.mi;
  const FrameMvRef motion = motion_record(cm, mi);
  const int stride = cm.mi_cols;
  const int cols = visible_mi_cols(cm, mi.block_size, block.mi_col);
  const int rows = visible_mi_rows(cm, mi.block_size, block.mi_row);
  FrameMvRef* const first = cm.cur_frame->mvs + block.mi_row * stride + block.mi_col;
  // Member by member: a copy of the whole record would take its padded last word from the stack
  // in every iteration, after a narrower store there, which stalls the loop.
  for (int row = 0; row < rows; ++row) {
    for (FrameMvRef& cell : std::span(first + row * stride, cols)) {
      std::copy_n(motion.motion_vectors, 2, cell.motion_vectors);
      std::copy_n(motion.predicted_mvs, 2, cell.predicted_mvs);
      std::copy_n(motion.ref_frames, 2, cell.ref_frames);
    }
  }
}

}  // namespace

void zq5_read_mode_info(DecoderInstance& pbi, BlockContext& xd, int mi_row, int mi_col,
                        BoolReader& reader) {
  const CommonState& cm = pbi.cm;
  BlockModeInfo& mi = *xd.mode_info[0];
  const BlockSyntax block = {pbi, cm, *xd.fc, xd, mi, reader, xd.counts, mi_row, mi_col};

  // Goes first: read_is_inter looks up the segment's features by this id.
  mi.segment = static_cast<uint8_t>(read_segment(block));
  mi.skip_flag = static_cast<uint8_t>(read_skip(block));
  if (cm.delta_q_present) {
    // The index runs on from block to block: from 60, a delta of -3 at resolution 4 gives 48. A
    // block with delta 0 still records the current index.
    xd.prev_qindex += read_delta_qindex(block) * cm.delta_q_res;
    mi.current_qindex = xd.current_qindex = xd.prev_qindex;
  }

  const bool inter = !frame_is_intra(cm) && read_is_inter(block);
  mi.transform_size = read_tx_size(block, inter);
  if (inter) {
    read_inter_block_mode_info(block);
  } else {
    read_intra_block_mode_info(block);
  }
  mi.transform_type = read_tx_type(block);
  store_motion_records(block);
}

}  // namespace vek
