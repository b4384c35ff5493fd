// Refines the two vectors of a compound prediction against each other.
#pragma once

#include "encoder/search/subpel_search.h"

namespace vek {

struct EncoderInstance;

// Starts from `single_new_mvs` and leaves the result in the two references' entries of `frame_mvs`
// (both by RefFrame, in eighth pels). Returns the weighted rate of the two vectors.
int joint_motion_search(const EncoderInstance& cpi, EncoderBlock& block, BlockSize bsize,
                        MotionVector (&frame_mvs)[kRefFrames], int mi_row, int mi_col,
                        const MotionVector (&single_new_mvs)[kRefFrames], int subblock);

// The sub-pixel search of the block's first reference view, which shows `ref`. It reads the
// upsampled copy of that reference when the speed features ask for it. `subblock` is the raster
// index of a 4x4 unit for sizes below 8x8, else 0. `params` must hold the block's width and height.
SubpelSearchResult refine_to_subpel(const EncoderInstance& cpi, EncoderBlock& block, RefFrame ref,
                                    int mi_row, int mi_col, int subblock,
                                    SubpelSearchParams params);

}  // namespace vek
