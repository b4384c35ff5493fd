// Resampling of 4:2:0 frames by fixed ratios. 4:5, 3:5 and 1:2 have filters of their own that work
// on bands of lines; any other ratio is interpolated linearly, along rows and then down columns.
//
// A direction is given as (scale, ratio): the output has ratio / scale times the pixels of the
// input. Filters are chosen by ratio * 10 / scale, truncated, so 2/3 gets those of 3:5.
//
// Nothing is checked. The filters read a few pixels right of and below the source and write whole
// groups and bands, so both planes need a border.
#pragma once

#include <cstdint>

#include "runtime/yv12_buffer.h"

namespace vek {

// Scales the aligned area of every plane. Where `dst` is larger than the result, its right and
// bottom margins, and the last scaled column and row, repeat the second-to-last column and row.
//
// `temp` holds rows of the destination's stride: 6 for the vertical ratios 4:5 and 3:5, 3 for 1:2,
// and `temp_height` (at least 2, and enough to yield one output line) when either direction has no
// filter of its own. `interlaced` makes vertical 1:2 drop lines instead of interpolating.
void vek_scale_frame(const Yv12Buffer& src, Yv12Buffer& dst, uint8_t* temp, uint8_t temp_height,
                     unsigned horizontal_scale, unsigned horizontal_ratio, unsigned vertical_scale,
                     unsigned vertical_ratio, bool interlaced);

// Scales one plane. The source pitch may be negative.
void Scale2D(const uint8_t* src, int src_pitch, unsigned src_width, unsigned src_height,
             uint8_t* dst, unsigned dst_pitch, unsigned dst_width, unsigned dst_height,
             uint8_t* temp, uint8_t temp_height, unsigned horizontal_scale,
             unsigned horizontal_ratio, unsigned vertical_scale, unsigned vertical_ratio,
             bool interlaced);

// Line filters: 4, 3 or 1 outputs for every started group of 5, 5 or 2 source pixels.
void vek_horizontal_line_5_4_scale_c(const uint8_t* src, unsigned src_width, uint8_t* dst,
                                     unsigned dst_width);
void vek_horizontal_line_5_3_scale_c(const uint8_t* src, unsigned src_width, uint8_t* dst,
                                     unsigned dst_width);
void vek_horizontal_line_2_1_scale_c(const uint8_t* src, unsigned src_width, uint8_t* dst,
                                     unsigned dst_width);

// Band filters: 4, 3 or 1 lines from 5, 5 or 2. The interpolating 1:2 form (`_i`) also reads the
// line above the band.
void vek_vertical_band_5_4_scale_c(const uint8_t* src, unsigned src_pitch, uint8_t* dst,
                                   unsigned dst_pitch, unsigned dst_width);
void vek_vertical_band_5_3_scale_c(const uint8_t* src, unsigned src_pitch, uint8_t* dst,
                                   unsigned dst_pitch, unsigned dst_width);
void vek_vertical_band_2_1_scale_c(const uint8_t* src, unsigned src_pitch, uint8_t* dst,
                                   unsigned dst_pitch, unsigned dst_width);
void vek_vertical_band_2_1_scale_i_c(const uint8_t* src, unsigned src_pitch, uint8_t* dst,
                                     unsigned dst_pitch, unsigned dst_width);

// One-dimensional scalers that write `dst_length` samples; steps are in bytes. They are, in order,
// linear interpolation by any ratio, 1:2 by point sampling, and 1:2 by a 3-10-3 filter.
void scale1d_c(const uint8_t* src, int src_step, unsigned src_scale, unsigned src_length,
               uint8_t* dst, int dst_step, unsigned dst_scale, unsigned dst_length);
void scale1d_2t1_ps(const uint8_t* src, int src_step, unsigned src_scale, unsigned src_length,
                    uint8_t* dst, int dst_step, unsigned dst_scale, unsigned dst_length);
void scale1d_2t1_i(const uint8_t* src, int src_step, unsigned src_scale, unsigned src_length,
                   uint8_t* dst, int dst_step, unsigned dst_scale, unsigned dst_length);

}  // namespace vek
