/*
 * Tests whether blocks lie across an edge of the active picture. The row and column queries pass
 * their axis's blank margin and length to one interval test, and outside the last pass that margin
 * counts as zero.
 */
#include "encoder/search/active_area.h"

#include <algorithm>

#include "encoder/encoder_instance.h"
#include "encoder/macroblock_search.h"
#include "encoder/rate/saturating.h"

namespace vek {

namespace {

bool has_first_pass_stats(const EncoderInstance& cpi) {
  return cpi.config.pass == VEK_RC_LAST_PASS;
}

// Whether `step` units from `start` hold either edge of an axis of `length` units that has
// `inactive` blank macroblocks at each end.
bool spans_active_edge(const EncoderInstance& cpi, double inactive, int length, int start,
                       int step) {
  const int first =
      has_first_pass_stats(cpi) ? std::max(truncate_to<int>(kMiPerMacroblock * inactive), 0) : 0;
  // Margins that overlap make both edges coincide. The far edge is the first unit past the
  // picture: without margins, 8 units from 40 hold it when the length is 45, but not when it is
  // 48.
  const int last = std::max(first, length - first);
  const auto spans = [=](int edge) { return start <= edge && edge < start + step; };
  return spans(first) || spans(last);
}

}  // namespace

bool zq5_internal_image_edge(const EncoderInstance& cpi) {
  const FirstPassStats& stats = cpi.twopass.current_stats;
  return has_first_pass_stats(cpi) && (stats.inactive_rows > 0.0 || stats.inactive_cols > 0.0);
}

bool zq5_active_h_edge(const EncoderInstance& cpi, int mi_row, int mi_step) {
  return spans_active_edge(cpi, cpi.twopass.current_stats.inactive_rows, cpi.cm.mi_rows, mi_row,
                           mi_step);
}

bool zq5_active_v_edge(const EncoderInstance& cpi, int mi_col, int mi_step) {
  return spans_active_edge(cpi, cpi.twopass.current_stats.inactive_cols, cpi.cm.mi_cols, mi_col,
                           mi_step);
}

bool zq5_active_edge_sb(const EncoderInstance& cpi, int mi_row, int mi_col) {
  return zq5_active_h_edge(cpi, mi_row, kSuperblockMi) ||
         zq5_active_v_edge(cpi, mi_col, kSuperblockMi);
}

}  // namespace vek
