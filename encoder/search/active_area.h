// The edges of the active picture: the frame's own, or those of a letterbox that the first pass
// found. Blocks across them are worth a finer partition search.
#pragma once

namespace vek {

struct EncoderInstance;

bool zq5_internal_image_edge(const EncoderInstance& cpi);
bool zq5_active_h_edge(const EncoderInstance& cpi, int mi_row, int mi_step);
bool zq5_active_v_edge(const EncoderInstance& cpi, int mi_col, int mi_step);
bool zq5_active_edge_sb(const EncoderInstance& cpi, int mi_row, int mi_col);

}  // namespace vek
