/*
 * Turns the blocks of one tile into symbols for the bool writer. write_tile resets the contexts
 * and goes through the superblocks in raster order; write_modes_sb follows the partitions down to
 * blocks, and write_modes_b writes a block's mode information and then its tokens. The order of
 * the symbols is the format, so a reader must be able to derive each condition and context from
 * what came before. Two things move along with the walk: the block context, which supplies the
 * neighbours, and a cursor through the tile's stored tokens.
 */
#include "encoder/bitstream/tile_writer.h"

#include <array>
#include <cstdlib>

#include "common/coef_tokens.h"
#include "common/inter_mode_context.h"
#include "common/neighbor_contexts.h"
#include "encoder/bitstream/mv_writer.h"
#include "encoder/encoder_instance.h"

namespace vek {

namespace {

// The state of one tile's walk. Apart from `xd` and the `token` cursor, its members stay the same
// from the first block to the last.
struct TileWriter {
  EncoderInstance& cpi;
  const CommonState& cm;
  const ProbabilityContext& fc;
  BoolWriter& writer;
  BlockContext xd;  // A copy, so that packing leaves the search's context alone.
  const CoefficientToken* token;
  const CoefficientToken* token_end;
};

constexpr auto tx_size_encodings =
    make_table<std::array<TreeToken, kSquareTxSizes>, kTxSizeCategories>([](int category) {
      // Entries start at zero, so a size that the category's tree does not reach keeps an empty
      // code.
      std::array<TreeToken, kSquareTxSizes> codes{};
      zq5_tokens_from_tree(codes.data(), zq5_tx_size_tree[category]);
      return codes;
    });

void write_flag(TileWriter& tw, bool flag, uint8_t prob) { vek_write_bool(tw.writer, flag, prob); }

template <int N>
void write_symbol(TileWriter& tw, int symbol, const uint16_t (&cdf)[N]) {
  vek_write_cdf_symbol(tw.writer, symbol, cdf, N);
}

bool has_feature(const TileWriter& tw, const BlockModeInfo& mi, SegFeature feature) {
  return segfeature_active(tw.cm.seg, mi.segment, feature);
}

// ---- Segment, skip, q index and transform ----

void write_segment_id(TileWriter& tw, const BlockModeInfo& mi) {
  const SegmentationParams& seg = tw.cm.seg;
  if (!seg.enabled || !seg.update_map) return;
  if (seg.temporal_update) {
    // The flag was set by zq5_choose_segmap_coding_method, which must have run on this frame's
    // final segment ids. A correct prediction ends here, as the reader takes the id from the last
    // map.
    write_flag(tw, mi.segment_predicted, tw.fc.segment_pred_probs[get_segment_pred_context(tw.xd)]);
    if (mi.segment_predicted) return;
  }
  write_symbol(tw, mi.segment, tw.fc.segment_tree_cdf);
}

// Returns the flag as the reader will have it.
bool write_skip(TileWriter& tw, const BlockModeInfo& mi) {
  // The segment already implies the skip, so no flag is spent and the block counts as skipped
  // whatever its own flag says.
  if (has_feature(tw, mi, SEGF_SKIP)) return true;
  write_flag(tw, mi.skip_flag, tw.fc.skip_probs[get_skip_context(tw.xd)]);
  return mi.skip_flag;
}

// Small magnitudes are unary; the others follow as a length and that many raw bits.
void write_delta_qindex(TileWriter& tw, int steps) {
  const int magnitude = std::abs(steps);
  // A magnitude below kDeltaQContexts is closed by a 0: 1 gives the flags 1, 0. From
  // kDeltaQContexts on, all the flags are 1 and no 0 follows, which tells the reader to expect a
  // length.
  for (int i = 0; i <= magnitude && i < kDeltaQContexts; ++i) {
    write_flag(tw, i < magnitude, tw.fc.delta_q_probs[i]);
  }
  if (magnitude >= kDeltaQContexts) {
    // The top bit of magnitude - 1 is implied by the length and not sent. For a magnitude of 10 on
    // this path, 9 has its top bit at position 3, so the length 3 goes out, then 9 - 8 = 1 in
    // three bits.
    const int length = get_msb(magnitude - 1);
    vek_write_raw_literal(tw.writer, length, kDeltaQLengthBits);
    vek_write_raw_literal(tw.writer, magnitude - 1 - (1 << length), length);
  }
  // Zero has no sign, so nothing more is written for it.
  if (magnitude > 0) vek_write_raw_bit(tw.writer, steps < 0);
}

void write_selected_tx_size(TileWriter& tw, const BlockModeInfo& mi) {
  const int category = intra_tx_size_cat_lookup[mi.block_size];
  // The codes are kept for square sizes, so a rectangular transform is first mapped to a square
  // one. Tree, probabilities and code must all come from the same category.
  const TreeToken leaf = tx_size_encodings[category][txsize_sqr_up_map[mi.transform_size]];
  vek_write_tree_symbol(tw.writer, zq5_tx_size_tree[category],
                        tw.fc.tx_size_probs[category][get_tx_size_context(tw.xd)], leaf.code,
                        leaf.code_len);
}

void write_tx_type(TileWriter& tw, const BlockModeInfo& mi) {
  const TX_SIZE size = mi.transform_size;
  // The intra tables are also chosen by the luma mode, so this symbol has to come after the
  // prediction modes.
  write_symbol(tw, zq5_ext_tx_ind[mi.transform_type],
               is_inter_block(mi)
                   ? tw.fc.inter_ext_tx_cdf[size]
                   : tw.fc.intra_ext_tx_cdf[size][intra_mode_to_tx_type_context[mi.luma_mode]]);
}

// ---- Intra blocks ----

void write_luma_mode(TileWriter& tw, const BlockModeInfo& mi, int subblock) {
  const int symbol = zq5_intra_mode_ind[subblock_mode(mi, subblock)];
  if (frame_is_intra(tw.cm)) {
    // Intra frames take the context from the modes above and to the left of the sub-block; in
    // other frames the block's size group replaces them.
    const PredictionMode above = zq5_above_block_mode(mi, tw.xd.above_mode_info, subblock);
    const PredictionMode left = zq5_left_block_mode(mi, tw.xd.left_mode_info, subblock);
    write_symbol(tw, symbol, tw.cm.kf_y_mode_cdf[above][left]);
  } else {
    write_symbol(tw, symbol, tw.fc.y_mode_cdf[size_group_lookup[mi.block_size]]);
  }
}

void write_intra_prediction(TileWriter& tw, const BlockModeInfo& mi) {
  for_each_subblock(mi.block_size, [&](int subblock) { write_luma_mode(tw, mi, subblock); });
  write_symbol(tw, zq5_intra_mode_ind[mi.chroma_mode], tw.fc.uv_mode_cdf[mi.luma_mode]);
}

// ---- Inter blocks ----

void write_ref_frames(TileWriter& tw, const BlockModeInfo& mi) {
  const BlockContext& xd = tw.xd;
  const RefFrame ref = mi.ref_frames[0];
  // When the frame fixes the reference mode, the reader knows it already and no flag is sent.
  if (tw.cm.frame_reference_mode == RMODE_SELECT) {
    write_flag(tw, has_second_ref(mi),
               tw.fc.comp_inter_probs[zq5_get_reference_mode_context(tw.cm, xd)]);
  }
  if (has_second_ref(mi)) {
    // For two references, one flag tells whether the first is RF_GOLDEN; the second is not
    // written.
    write_flag(tw, ref == RF_GOLDEN,
               tw.fc.comp_ref_probs[zq5_get_pred_context_comp_ref_p(tw.cm, xd)]);
    return;
  }
  // A single reference takes one or two flags: RF_LAST is 0, RF_GOLDEN is 1, 0 and any other is 1,
  // 1.
  write_flag(tw, ref != RF_LAST, tw.fc.single_ref_probs[zq5_get_pred_context_single_ref_p1(xd)][0]);
  if (ref == RF_LAST) return;
  write_flag(tw, ref != RF_GOLDEN,
             tw.fc.single_ref_probs[zq5_get_pred_context_single_ref_p2(xd)][1]);
}

void write_inter_mode(TileWriter& tw, PredictionMode mode, int16_t word) {
  // One context word serves all three decisions. PM_NEW_MV is 0, PM_ZERO_MV is 1, 0, PM_NEAREST_MV
  // is 1, 1, 0 and the remaining mode is 1, 1, 1. When the word says that all candidates are zero,
  // the modes other than PM_NEW_MV are not told apart, and the first flag is the last.
  write_flag(tw, mode != PM_NEW_MV, tw.fc.newmv_probs[new_mv_context(word)]);
  if (mode == PM_NEW_MV || all_candidates_zero(word)) return;
  write_flag(tw, mode != PM_ZERO_MV, tw.fc.zeromv_probs[zero_mv_context(word)]);
  if (mode == PM_ZERO_MV) return;
  write_flag(tw, mode != PM_NEAREST_MV, tw.fc.refmv_probs[ref_mv_context(word)]);
}

void write_ref_mv_index(TileWriter& tw, const BlockModeInfo& mi, const BlockModeInfoExt& ext) {
  const RefTypeIndex type = ref_type_index(mi.ref_frames);
  const int highest = max_ref_mv_index(mi.luma_mode, ext.ref_mv_count[type]);
  // Unary, without a closing 0 at the highest index. With `highest` 2, index 0 is written as 0,
  // index 1 as 1, 0 and index 2 as 1, 1; with `highest` 0 nothing is written.
  for (int index = 0; index < highest && index <= mi.ref_mv_index; ++index) {
    const int position = first_ref_mv_entry(mi.luma_mode) + index;
    write_flag(tw, mi.ref_mv_index > index,
               tw.fc.drl_probs[drl_context(ext.ref_mv_stack[type], position)]);
  }
}

void write_interp_filter(TileWriter& tw, const BlockModeInfo& mi) {
  write_symbol(tw, zq5_switchable_interp_ind[mi.filter_kind],
               tw.fc.switchable_interp_cdf[zq5_get_pred_context_switchable_interp(tw.xd)]);
  // Writing also gathers statistics in the encoder instance, so packing a tile twice counts its
  // filters twice.
  ++tw.cpi.interp_filter_uses[0][mi.filter_kind];
}

// The vector of the block's reference `ref` (0 or 1), against `predicted`.
void write_new_mv(TileWriter& tw, const BlockModeInfo& mi, const BlockModeInfoExt& ext, int ref,
                  MotionVector mv, MotionVector predicted) {
  const RefTypeIndex type = ref_type_index(mi.ref_frames);
  // Blocks below 8x8 have no coded index, so their context comes from the first entry.
  const int entry = mi.block_size < BSZ_8X8 ? 0 : mi.ref_mv_index;
  const int context = mv_context(ext.ref_mv_count[type], ext.ref_mv_stack[type], ref, entry);
  zq5_encode_mv(tw.cpi, tw.writer, mv, predicted, tw.fc.mv[context], tw.cm.high_precision_mv);
}

void write_subblock_motion(TileWriter& tw, const BlockModeInfo& mi, const BlockModeInfoExt& ext,
                           int subblock) {
  const SubBlockInfo& sub = mi.subblocks[subblock];
  write_inter_mode(
      tw, sub.mode,
      mode_context_word(ext.mode_context_words, mi.ref_frames, mi.block_size, subblock));
  if (sub.mode != PM_NEW_MV) return;
  for (int ref = 0; ref <= has_second_ref(mi); ++ref) {
    write_new_mv(tw, mi, ext, ref, sub.motion_vectors[ref], sub.predicted_mvs[ref]);
  }
}

void write_inter_prediction(TileWriter& tw, const BlockModeInfo& mi, const BlockModeInfoExt& ext) {
  // The order matters: references first, then the mode of a whole block, the filter, and the
  // vectors last. Blocks below 8x8 have their modes written after the filter, each followed by its
  // own vectors.
  if (!has_feature(tw, mi, SEGF_REF_FRAME)) write_ref_frames(tw, mi);
  if (mi.block_size >= BSZ_8X8 && !has_feature(tw, mi, SEGF_SKIP)) {
    write_inter_mode(tw, mi.luma_mode,
                     mode_context_word(ext.mode_context_words, mi.ref_frames, mi.block_size));
    write_ref_mv_index(tw, mi, ext);
  }
  if (tw.cm.frame_filter_kind == FILT_SWITCHABLE) write_interp_filter(tw, mi);

  if (mi.block_size < BSZ_8X8) {
    for_each_subblock(mi.block_size,
                      [&](int subblock) { write_subblock_motion(tw, mi, ext, subblock); });
  } else if (mi.luma_mode == PM_NEW_MV) {
    for (int ref = 0; ref <= has_second_ref(mi); ++ref) {
      write_new_mv(tw, mi, ext, ref, mi.motion_vectors[ref],
                   ext.reference_mvs[mi.ref_frames[ref]][0]);
    }
  }
}

// ---- Coefficients ----

void write_token(BoolWriter& writer, const CoefficientToken& entry, TX_SIZE tx_size) {
  const int token = entry.token;
  // An entry with skip_eob_check must not hold TOK_EOB, since nothing at all would be written for
  // it.
  if (!entry.skip_eob_check) vek_write_bool(writer, token != TOK_EOB, entry.model_probs[kEobNode]);
  if (token == TOK_EOB) return;
  vek_write_bool(writer, token != TOK_ZERO, entry.model_probs[kZeroNode]);
  if (token == TOK_ZERO) return;
  // Zero and end of block are ruled out by now, so the table starts at TOK_ONE.
  vek_write_cdf_symbol(writer, token - TOK_ONE, entry.token_cdf, kNonzeroTokens);

  // The magnitude's bits sit above the sign, so the last of them is bit 1.
  const TokenExtraBits& code = zq5_extra_bits[token];
  // With 2 bits and extra = 5 (binary 101), the magnitude bits are 1 and 0 and the sign is 1.
  // TOK_CAT6 leaves out the top bits that tx_size does not need; as `i` starts higher, the
  // remaining bits keep their own probabilities.
  for (int i = token == TOK_CAT6 ? cat6_skipped_bits(tx_size) : 0; i < code.bits; ++i) {
    vek_write_bool(writer, entry.extra >> (code.bits - i) & 1, code.probs[i]);
  }
  vek_write_raw_bit(writer, entry.extra & 1);
}

void write_plane_tokens(TileWriter& tw, TX_SIZE tx_size) {
  const CoefficientToken* entry = tw.token;
  for (; entry < tw.token_end && entry->token != kEndOfPlaneToken; ++entry) {
    write_token(tw.writer, *entry, tx_size);
  }
  // Steps over the end marker, so that the next plane begins at its first token. Tokens must
  // therefore be stored in the order in which blocks and planes are visited here.
  tw.token = entry + 1;
}

// ---- Blocks and partitions ----

const BlockModeInfo& block_at(const CommonState& cm, int mi_row, int mi_col) {
  return *cm.mi_grid_visible[mi_row * cm.mi_stride + mi_col];
}

void write_modes_b(TileWriter& tw, int mi_row, int mi_col) {
  const CommonState& cm = tw.cm;
  BlockContext& xd = tw.xd;
  const BlockModeInfo& mi = block_at(cm, mi_row, mi_col);
  // The contexts below are looked up through `xd`, so it has to be moved to this block before the
  // first symbol.
  set_block_position(xd, cm, mi_row, mi_col, mi.block_size);

  write_segment_id(tw, mi);
  const bool skip = write_skip(tw, mi);
  if (cm.delta_q_present && delta_q_is_coded(mi.block_size, skip, mi_row, mi_col)) {
    // Counted from the last coded q index: from 100 to 108 with delta_q_res 4 gives 2 steps. The
    // division drops a remainder, so differences have to be multiples of delta_q_res. Blocks
    // without a coded delta leave prev_qindex alone.
    write_delta_qindex(tw, (mi.current_qindex - xd.prev_qindex) / cm.delta_q_res);
    xd.prev_qindex = mi.current_qindex;
  }
  if (!frame_is_intra(cm) && !has_feature(tw, mi, SEGF_REF_FRAME)) {
    write_flag(tw, is_inter_block(mi), tw.fc.intra_inter_probs[zq5_get_intra_inter_context(xd)]);
  }
  if (tx_size_is_coded(cm, xd, mi, is_inter_block(mi))) write_selected_tx_size(tw, mi);
  if (is_inter_block(mi)) {
    // This array is indexed with mi_cols, unlike the visible grid, which uses mi_stride.
    write_inter_prediction(tw, mi, tw.cpi.mode_info_ext[mi_row * cm.mi_cols + mi_col]);
  } else {
    write_intra_prediction(tw, mi);
  }
  if (tx_type_is_coded(cm, mi)) write_tx_type(tw, mi);

  // The cursor does not move for a skipped block, so the token list must hold nothing for it, end
  // markers included.
  if (mi.skip_flag) return;
  for (int plane = 0; plane < kPlanes; ++plane) {
    write_plane_tokens(tw, get_plane_tx_size(xd, plane));
  }
}

// A square whose lower or right half lies outside the frame must be cut there, which leaves only
// the choice of splitting it in four; with both outside, not even that.
void write_partition(TileWriter& tw, PartitionType partition, int context, bool has_lower_half,
                     bool has_right_half) {
  if (has_lower_half && has_right_half) {
    write_symbol(tw, partition, tw.fc.partition_cdf[context]);
  } else if (has_lower_half || has_right_half) {
    // Without a lower half the choice is PART_HORZ or PART_SPLIT; without a right half it is
    // PART_VERT or PART_SPLIT. The partition's value doubles as the index of the tree node whose
    // probability fits.
    const int node = has_right_half ? PART_HORZ : PART_VERT;
    write_flag(tw, partition == PART_SPLIT, tw.fc.partition_probs[context][node]);
  }
}

void write_modes_sb(TileWriter& tw, int mi_row, int mi_col, BlockSize square) {
  const CommonState& cm = tw.cm;
  // Splitting at the frame's edge yields quarters that start outside it; they take no symbols.
  if (mi_row >= cm.mi_rows || mi_col >= cm.mi_cols) return;
  const int half = mi_size_wide[square] / 2;
  // For a square of 8 units at row 40, a frame of 44 rows has no lower half (40 + 4 is not below
  // 44), while one of 45 rows has.
  const bool has_lower_half = mi_row + half < cm.mi_rows;
  const bool has_right_half = mi_col + half < cm.mi_cols;
  const PartitionType partition =
      partition_lookup[b_width_log2_lookup[square]][block_at(cm, mi_row, mi_col).block_size];
  const BlockSize subsize = subsize_lookup[partition][square];
  write_partition(tw, partition, get_partition_context(tw.xd, mi_row, mi_col, square),
                  has_lower_half, has_right_half);

  // The pieces of an 8x8 square are the sub-blocks of one block.
  const PartitionType layout = square == BSZ_8X8 ? PART_NONE : partition;
  if (layout == PART_SPLIT) {
    for (int i = 0; i < 4; ++i) {
      write_modes_sb(tw, mi_row + (i >> 1) * half, mi_col + (i & 1) * half, subsize);
    }
    // Each quarter has recorded its own partition context, so the square must not overwrite it.
    return;
  }
  write_modes_b(tw, mi_row, mi_col);
  if (layout == PART_HORZ && has_lower_half) write_modes_b(tw, mi_row + half, mi_col);
  if (layout == PART_VERT && has_right_half) write_modes_b(tw, mi_row, mi_col + half);
  // Done after the square's own context was read, for the squares that follow. A split 8x8 square
  // gets here too, because its layout is PART_NONE.
  update_partition_context(tw.xd, mi_row, mi_col, subsize, square);
}

}  // namespace

void write_tile(EncoderInstance& cpi, int tile_row, int tile_col, BoolWriter& writer) {
  CommonState& cm = cpi.cm;
  const CoefficientToken* tokens = cpi.tile_tok[tile_row][tile_col];
  TileWriter tw = {.cpi = cpi,
                   .cm = cm,
                   .fc = *cm.fc,
                   .writer = writer,
                   .xd = cpi.td.block.block_ctx,
                   .token = tokens,
                   .token_end = tokens + cpi.tile_token_count[tile_row][tile_col]};
  BlockContext& xd = tw.xd;
  zq5_init_block_context(xd, cm);
  zq5_tile_init(xd.tile, cm, tile_row, tile_col);
  // Needs the tile's bounds, so it follows zq5_tile_init.
  zq5_clear_above_contexts(cm, xd.tile);
  // Deltas restart from the frame's q index in each tile, so none depends on another tile's
  // blocks.
  xd.prev_qindex = cm.base_qindex;

  for (int mi_row = xd.tile.mi_row_start; mi_row < xd.tile.mi_row_end; mi_row += kSuperblockMi) {
    zq5_clear_left_contexts(xd);
    for (int mi_col = xd.tile.mi_col_start; mi_col < xd.tile.mi_col_end; mi_col += kSuperblockMi) {
      write_modes_sb(tw, mi_row, mi_col, kSuperblockSize);
    }
  }
}

}  // namespace vek
