// The first of two passes: a quick luma analysis of every frame, emitted as statistics packets.
#pragma once

#include <cstddef>

namespace vek {

struct EncoderInstance;
struct LookaheadEntry;

// The payload of a statistics packet. The last packet of a clip holds the sums of all others.
// Fields ending in _pct are fractions of the frame's macroblocks, 0 to 1.
struct FirstPassStats {
  double frame_index;
  double weight;
  double intra_error;
  double coded_error;       // With the better of intra and last-frame prediction.
  double second_ref_error;  // With the golden frame in place of the last one.
  double inter_pct;
  double motion_pct;
  double second_ref_pct;
  double neutral_pct;  // Intra and inter prediction do about equally well.
  double intra_skip_pct;
  double inactive_rows;  // Blank macroblock rows at the top, as of a letterbox.
  double inactive_cols;
  double mv_row_mean;  // Vectors are in 1/8 pel.
  double mv_row_abs_mean;
  double mv_col_mean;
  double mv_col_abs_mean;
  double mv_row_var;
  double mv_col_var;
  double mv_in_out;  // Positive when motion points outwards.
  double new_mv_count;
  double duration;  // In ticks.
  double count;
};
static_assert(sizeof(FirstPassStats) == 176);

struct MacroblockFindings;

// What the first pass keeps from frame to frame, so that its threads can analyse the macroblock
// rows of a frame in any order and still add up the findings in the order of the macroblocks.
struct FirstPassScratch {
  MacroblockFindings* findings;  // One per macroblock, in raster order.
  int* rows_done;                // Per macroblock row: how many of its macroblocks are analysed.
  int macroblock_capacity;
  int row_capacity;
};

void zq5_free_first_pass_scratch(FirstPassScratch& scratch);

void zq5_init_first_pass(EncoderInstance& cpi);
void zq5_first_pass(EncoderInstance& cpi, const LookaheadEntry& source);
void zq5_end_first_pass(EncoderInstance& cpi);

// Why `count` records at `records` (in any alignment), the last of them the totals, cannot be what
// a first pass over pictures of `width` x `height` wrote; null if they can. The reason is a
// constant text that names the field. The frame records are read before the totals.
const char* zq5_first_pass_stats_fault(const void* records, size_t count, int width, int height);

}  // namespace vek
