// The features that the frame header may give to each of the eight segments.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/enums.h"

namespace vek {

struct SegmentationParams {
  bool enabled;
  bool update_map;       // The frame codes a new segment map.
  bool update_data;      // The frame codes new feature data.
  bool absolute_delta;   // Feature values replace the frame's value instead of adding to it.
  bool temporal_update;  // Segment ids are predicted from the previous map.
  int16_t feature_data[kMaxSegments][kSegFeatures];
  uint32_t feature_mask[kMaxSegments];  // Bit f enables SegFeature f.
};

inline constexpr int seg_feature_data_max[kSegFeatures] = {255, 63, 3, 0};
inline constexpr bool seg_feature_data_signed[kSegFeatures] = {true, true, false, false};

constexpr int zq5_seg_feature_data_max(SegFeature feature) { return seg_feature_data_max[feature]; }

constexpr bool zq5_is_segfeature_signed(SegFeature feature) {
  return seg_feature_data_signed[feature];
}

// False whenever segmentation is off.
constexpr bool segfeature_active(const SegmentationParams& seg, int segment, SegFeature feature) {
  return seg.enabled && (seg.feature_mask[segment] >> feature & 1);
}

constexpr bool any_segment_has(const SegmentationParams& seg, SegFeature feature) {
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    if (segfeature_active(seg, segment, feature)) return true;
  }
  return false;
}

constexpr int get_segdata(const SegmentationParams& seg, int segment, SegFeature feature) {
  return seg.feature_data[segment][feature];
}

// `value` must be within the feature's limit.
constexpr void zq5_set_segdata(SegmentationParams& seg, int segment, SegFeature feature,
                               int value) {
  seg.feature_data[segment][feature] = static_cast<int16_t>(value);
}

constexpr void zq5_enable_segfeature(SegmentationParams& seg, int segment, SegFeature feature) {
  seg.feature_mask[segment] |= 1u << feature;
}

// Leaves the five flags as they are.
inline void zq5_clearall_segfeatures(SegmentationParams& seg) {
  std::memset(seg.feature_data, 0, sizeof(seg.feature_data));
  std::memset(seg.feature_mask, 0, sizeof(seg.feature_mask));
}

}  // namespace vek
