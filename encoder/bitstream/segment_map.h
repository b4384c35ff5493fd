// Shapes the frame's segmentation settings, and chooses how its segment map is coded.
#pragma once

#include "common/block_context.h"

namespace vek {

void zq5_enable_segmentation(SegmentationParams& seg);
void zq5_disable_segmentation(SegmentationParams& seg);
void zq5_set_segment_data(SegmentationParams& seg,
                          const int16_t (&feature_data)[kMaxSegments][kSegFeatures],
                          bool absolute_delta);
void zq5_disable_segfeature(SegmentationParams& seg, int segment, SegFeature feature);
void zq5_clear_segdata(SegmentationParams& seg, int segment, SegFeature feature);
void zq5_reset_segment_features(CommonState& cm);

// Gives the feature its value and switches it on.
inline void set_segment_feature(SegmentationParams& seg, int segment, SegFeature feature,
                                int value) {
  zq5_set_segdata(seg, segment, feature, value);
  zq5_enable_segfeature(seg, segment, feature);
}

// Counts the segment ids, marks the blocks that the last map predicts, and decides whether
// prediction pays. `xd` is moved over the whole frame.
void zq5_choose_segmap_coding_method(CommonState& cm, BlockContext& xd);

}  // namespace vek
