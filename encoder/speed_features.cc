/*
 * Turns the encoder's mode and speed into the switches and limits that the searches obey. The size
 * independent pass resets the features to the slowest settings, applies the shortcuts of the good
 * quality or real-time mode, and then the limits of the rate control pass. The size dependent pass
 * adjusts the result to the frame dimensions, so it must run second or its changes would be wiped
 * out. Within each pass later assignments win, which makes the order of the statements part of the
 * settings.
 */
#include "encoder/speed_features.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "encoder/encoder_instance.h"
#include "encoder/search/active_area.h"

namespace vek {

namespace {

// Masks with one bit per prediction mode, so that sets combine with a bitwise or.
constexpr int kIntraDc = 1 << PM_DC;
constexpr int kIntraDcHV = kIntraDc | 1 << PM_V | 1 << PM_H;
constexpr int kIntraAll = (1 << kIntraModes) - 1;

constexpr int kInterNearest = 1 << PM_NEAREST_MV;
constexpr int kInterNearestNearNew = kInterNearest | 1 << PM_NEAR_MV | 1 << PM_NEW_MV;
constexpr int kInterNearestZeroNew = kInterNearest | 1 << PM_ZERO_MV | 1 << PM_NEW_MV;
// The union adds zero motion to the first set and near motion to the second, which gives all four
// inter modes.
constexpr int kInterAll = kInterNearestNearNew | kInterNearestZeroNew;

// Values of split_disable_mask.
constexpr int kNoCompoundSplit = 0x18;
// Bit i rules out sub-8x8 candidate i. Here bits 1 to 4 are set, so candidates 0 and 5 remain.
constexpr int kSplitLastAndIntraOnly = 0x1e;
constexpr int kSplitIntraOnly = 0x1f;
constexpr int kNoSplit = 0x3f;

constexpr int kInterFrameSkips = kSkipCompoundWhenIntraBest | kSkipObliqueIntraWhenInterBest |
                                 kSkipIntraOffBestDirection | kSkipIntraAtLowVariance;

// One row of mesh settings, copied into the speed features by set_mesh_search.
struct MeshSearch {
  int max_percent;
  MeshStep steps[kMeshSteps];
};

constexpr MeshSearch kBestQualityMesh = {100, {{64, 4}, {28, 2}, {15, 1}, {7, 1}}};
constexpr MeshSearch kMeshBySpeed[] = {
    {50, {{64, 8}, {28, 4}, {15, 1}, {7, 1}}},  //
    {25, {{64, 8}, {28, 4}, {15, 1}, {7, 1}}},  //
    {15, {{64, 8}, {14, 2}, {7, 1}, {7, 1}}},   //
    {5, {{64, 16}, {24, 8}, {12, 4}, {7, 1}}},  //
    {1, {{64, 16}, {24, 8}, {12, 4}, {7, 1}}},  // And all higher speeds.
};

// By SubpelSearchMethod.
constexpr SubpelSearchFn kSubpelSearches[] = {
    zq5_find_best_sub_pixel_tree, zq5_find_best_sub_pixel_tree_pruned,
    zq5_find_best_sub_pixel_tree_pruned_more, zq5_find_best_sub_pixel_tree_pruned_evenmore};

// Graphics and letterbox edges are sharp enough to repay a finer partition search.
bool has_sharp_content(const EncoderInstance& cpi) {
  return cpi.twopass.animation_content || zq5_internal_image_edge(cpi);
}

// The argument names the exception: true keeps the full search and false tries only the largest
// transform.
TxSizeSearch tx_search_unless(bool thorough) {
  return thorough ? kTxSearchFullRd : kTxSearchLargestOnly;
}

// The slowest settings. Whatever is not named is zero, or off.
SpeedFeatures default_features(const EncoderConfig& config) {
  // The value initialization provides the zeros on which all the fields not assigned below depend.
  SpeedFeatures sf{};
  sf.motion_search_method = MSM_NSTEP;
  sf.fullpel_step_param = 6;
  sf.subpel_method = SPM_TREE;
  sf.subpel_iterations_per_step = 2;
  sf.upsampled_reference_search = true;
  sf.joint_search_min_size = BSZ_4X4;
  sf.exhaustive_search_enabled = true;

  sf.per_frame_mode_update = true;
  sf.recode_level = kRecodeAllFrames;
  sf.recode_tolerance_pct = 25;
  sf.filter_level_pick = kPickFromFullImage;
  sf.coef_update_method = kCoefUpdateTwoLoops;
  sf.coef_prob_update_step = 1;

  sf.partition_search = PST_RD_SEARCH;
  sf.fixed_partition_size = BSZ_16X16;
  sf.partition_range_min_limit = BSZ_4X4;
  sf.default_min_partition_size = BSZ_4X4;
  sf.default_max_partition_size = BSZ_64X64;
  sf.partition_redo_frequency = 4;

  sf.ref_narrowing_start = kModeCandidates;
  sf.max_intra_block_size = BSZ_64X64;
  std::ranges::fill(sf.luma_intra_mode_mask, kIntraAll);
  std::ranges::fill(sf.chroma_intra_mode_mask, kIntraAll);
  std::ranges::fill(sf.inter_modes_allowed, kInterAll);
  sf.default_interp_filter = FILT_SWITCHABLE;

  // The later functions only ever switch this off, so a lossless request stays without it at every
  // speed.
  sf.optimize_coefficients = !is_lossless_requested(config);
  sf.tx_size_search = kTxSearchFullRd;
  return sf;
}

// In the functions below, each speed adds to the shortcuts of those before it.

// ---- Good quality ----

void set_good_quality_partition_features(const EncoderInstance& cpi, SpeedFeatures& sf, int speed) {
  // The two conditions pick different frames to exempt from shortcuts, and the speeds below switch
  // between them.
  const bool intra = frame_is_intra(cpi.cm);
  const bool boosted = frame_is_boosted(cpi);

  if (speed < 2) return;
  // With sharp content, boosted frames keep the rectangular partitions; otherwise only intra
  // frames do.
  sf.square_partitions_only = has_sharp_content(cpi) ? !boosted : !intra;
  sf.skip_rect_after_split = true;
  sf.size_search_breakout = true;
  sf.breakout_rate_threshold = 80;

  if (speed < 3) return;
  sf.neighbour_partition_range = kRangeRelaxed;
  sf.allow_partition_search_skip = true;

  if (speed < 4) return;
  // From here on sharp content no longer matters, and speed 5 drops the exception for intra frames
  // too.
  sf.square_partitions_only = !intra;
  sf.chessboard_partition_range = !boosted;

  if (speed < 5) return;
  sf.square_partitions_only = true;
  sf.breakout_rate_threshold = 300;

  if (speed < 6) return;
  sf.breakout_rate_threshold = 500;
}

// No frame is exempt here, so these settings follow from the speed alone.
void set_good_quality_motion_features(SpeedFeatures& sf, int speed) {
  if (speed < 2) return;
  sf.reuse_pred_mv = true;
  sf.auto_first_step = true;
  sf.subpel_iterations_per_step = 1;
  // Holds for speeds 2 and 3. Speed 4 resets it to 0 and turns on the chessboard prediction
  // instead.
  sf.predict_interp_filter = 1;

  if (speed < 3) return;
  sf.filter_search_var_thresh = 100;
  sf.joint_search_min_size = BSZ_INVALID;
  sf.upsampled_reference_search = false;

  if (speed < 4) return;
  sf.subpel_method = SPM_TREE_PRUNED;
  sf.predict_interp_filter = 0;
  sf.chessboard_filter_prediction = true;
  sf.adaptive_interp_filter_search = true;

  if (speed < 5) return;
  // Speeds 5 and 6 each replace the method, while switches such as the chessboard prediction stay
  // on from speed 4.
  sf.motion_search_method = MSM_BIG_DIAMOND;
  sf.subpel_method = SPM_TREE_PRUNED_MORE;
  sf.filter_search_var_thresh = 200;

  if (speed < 6) return;
  sf.motion_search_method = MSM_HEX;
  sf.filter_search_var_thresh = 500;
  sf.reduce_first_step = 1;
}

void set_good_quality_mode_features(const EncoderInstance& cpi, SpeedFeatures& sf, int speed) {
  const bool key = cpi.cm.frame_kind == FT_KEY;

  if (speed < 2) return;
  sf.rd_breakout = true;
  sf.rd_thresh_adapt_level = 1;
  sf.ref_narrowing_start = 10;
  // Only the two largest transforms lose modes at first. At speed 4, 4x4 and 8x8 still try every
  // intra mode, 16x16 tries DC, V and H, and 32x32 only DC; speed 6 leaves DC for all.
  for (const TX_SIZE size : {TXS_16X16, TXS_32X32}) {
    sf.luma_intra_mode_mask[size] = sf.chroma_intra_mode_mask[size] = kIntraDcHV;
  }

  if (speed < 3) return;
  // These skips concern inter frames, so a key frame gets none.
  sf.mode_skip_flags = key ? 0 : kInterFrameSkips;
  sf.rd_thresh_adapt_level = 2;

  if (speed < 4) return;
  sf.adaptive_mode_pruning = true;
  sf.altref_focused_search = true;
  sf.rd_thresh_adapt_level = 3;
  sf.ref_narrowing_start = 6;
  sf.luma_intra_mode_mask[TXS_32X32] = sf.chroma_intra_mode_mask[TXS_32X32] = kIntraDc;

  if (speed < 5) return;
  sf.rd_thresh_adapt_level = 4;
  // Adds to the flags of speed 3 instead of replacing them, and leaves a key frame at zero.
  if (!key) sf.mode_skip_flags |= kSkipEarlyTermination;

  if (speed < 6) return;
  std::ranges::fill(sf.luma_intra_mode_mask, kIntraDc);
  std::ranges::fill(sf.chroma_intra_mode_mask, kIntraDc);
  sf.simple_rd_model = true;
}

void set_good_quality_residual_features(const EncoderInstance& cpi, SpeedFeatures& sf, int speed) {
  const bool intra = frame_is_intra(cpi.cm);
  const bool boosted = frame_is_boosted(cpi);

  if (speed < 1) return;
  sf.intra_default_type_first = true;
  sf.inter_default_type_first = true;

  if (speed < 2) return;
  sf.tx_type_pruning_mode = 1;
  sf.transform_domain_distortion = true;

  if (speed < 3) return;
  // The exemption shrinks step by step: boosted frames keep the full search at speed 3, intra
  // frames at speed 4, and none from speed 5 on.
  sf.tx_size_search = tx_search_unless(boosted);

  if (speed < 4) return;
  sf.tx_size_search = tx_search_unless(intra);

  if (speed < 5) return;
  sf.tx_size_search = kTxSearchLargestOnly;
  sf.fast_coef_costing = true;

  if (speed < 6) return;
  sf.optimize_coefficients = false;
}

void set_good_quality_frame_features(SpeedFeatures& sf, int speed) {
  if (speed < 2) return;
  // Each later level replaces this one. With one-pass rate control the caller overrides them all
  // and turns recoding off.
  sf.recode_level = kRecodeBoostedFrames;

  if (speed < 4) return;
  sf.recode_level = kRecodeAtMaxFrameSize;

  if (speed < 5) return;
  sf.coef_update_method = kCoefUpdateOneLoop;
}

// The five groups write different fields, so their order does not matter. Adding a field to a
// second group would change that.
void set_good_quality_features(const EncoderInstance& cpi, SpeedFeatures& sf, int speed) {
  set_good_quality_partition_features(cpi, sf, speed);
  set_good_quality_motion_features(sf, speed);
  set_good_quality_mode_features(cpi, sf, speed);
  set_good_quality_residual_features(cpi, sf, speed);
  set_good_quality_frame_features(sf, speed);
}

// ---- Real time ----

void set_realtime_partition_features(const EncoderInstance& cpi, SpeedFeatures& sf, int speed) {
  const bool key = cpi.cm.frame_kind == FT_KEY;
  const bool intra = frame_is_intra(cpi.cm);

  if (speed < 1) return;
  sf.skip_rect_after_split = true;
  // Intra frames keep rectangular partitions at speeds 1 and 2; speed 3 takes them away there as
  // well.
  sf.square_partitions_only = !intra;

  if (speed < 2) return;
  sf.neighbour_partition_range = kRangeRelaxed;
  sf.refine_given_partition = true;
  sf.partition_redo_frequency = 3;

  if (speed < 3) return;
  sf.square_partitions_only = true;
  sf.split_disable_mask = kNoSplit;

  if (speed < 4) return;
  sf.partition_redo_frequency = 4;
  sf.neighbour_partition_range = kRangeStrict;
  // Searches around the given partition when the frame kind changes, and otherwise on every fourth
  // frame: 3, 7 and 11 frames after the key frame, for instance. The frequency must be assigned
  // before this line because the modulo reads it.
  sf.refine_given_partition = cpi.cm.frame_kind != cpi.cm.last_frame_kind ||
                              (cpi.rc.frames_since_key + 1) % sf.partition_redo_frequency == 0;

  if (speed < 5) return;
  // A key frame returns to the wider range that speed 4 had just narrowed.
  if (key) sf.neighbour_partition_range = kRangeRelaxed;
  sf.default_max_partition_size = BSZ_32X32;
  sf.default_min_partition_size = BSZ_8X8;
  // This method and the variance based one of speed 6 are the two for which the variance
  // thresholds are computed.
  sf.partition_search = PST_REFERENCE;
  sf.breakout_rate_threshold = 200;

  if (speed < 6) return;
  sf.partition_search = PST_VARIANCE_BASED;
}

void set_realtime_motion_features(SpeedFeatures& sf, int speed) {
  // Stands before the first speed test, so it applies at speed 0 too.
  sf.upsampled_reference_search = false;

  if (speed < 1) return;
  sf.reuse_pred_mv = true;
  sf.predict_interp_filter = 1;
  sf.auto_first_step = true;

  if (speed < 2) return;
  sf.predict_interp_filter = 2;
  sf.filter_search_var_thresh = 50;
  sf.joint_search_min_size = BSZ_INVALID;

  if (speed < 3) return;
  sf.filter_search_var_thresh = 100;
  sf.subpel_iterations_per_step = 1;

  if (speed < 4) return;
  sf.subpel_stop_level = 1;
  // Used at speeds 4 and 5. Speed 6 goes back to the default method but reduces the first step,
  // and speed 7 replaces the method again.
  sf.motion_search_method = MSM_FAST_HEX;

  if (speed < 6) return;
  sf.motion_search_method = MSM_NSTEP;
  sf.reduce_first_step = 1;

  if (speed < 7) return;
  sf.motion_search_method = MSM_FAST_DIAMOND;
  sf.fullpel_step_param = 10;

  if (speed < 8) return;
  sf.subpel_stop_level = 2;
}

void set_realtime_mode_features(const EncoderInstance& cpi, SpeedFeatures& sf, int speed) {
  const bool key = cpi.cm.frame_kind == FT_KEY;

  // This level does not simply rise with speed: it runs 1, 2, 2, 4, 5 for speeds 0 to 4, falls
  // back to 2 at speeds 5 and 6, then becomes 3 and 4.
  sf.rd_thresh_adapt_level = 1;

  if (speed < 1) return;
  sf.rd_breakout = true;
  sf.rd_thresh_adapt_level = 2;
  sf.luma_intra_mode_mask[TXS_32X32] = kIntraDcHV;
  // Chroma is restricted from 16x16 upwards, luma only at 32x32; luma follows at 16x16 with speed
  // 2.
  sf.chroma_intra_mode_mask[TXS_16X16] = sf.chroma_intra_mode_mask[TXS_32X32] = kIntraDcHV;

  if (speed < 2) return;
  sf.mode_skip_flags = key ? 0 : kInterFrameSkips;
  sf.ref_narrowing_start = 11;
  sf.luma_intra_mode_mask[TXS_16X16] = kIntraDcHV;

  if (speed < 3) return;
  sf.rd_thresh_adapt_level = 4;
  sf.ref_narrowing_start = 6;

  if (speed < 4) return;
  sf.rd_thresh_adapt_level = 5;
  std::ranges::fill(sf.luma_intra_mode_mask, kIntraDcHV);
  // Must follow the fill, which would otherwise give 32x32 the V and H modes again.
  sf.luma_intra_mode_mask[TXS_32X32] = kIntraDc;
  std::ranges::fill(sf.chroma_intra_mode_mask, kIntraDc);
  // Blocks below 32x32 keep all inter modes. At this speed the larger the block, the fewer the
  // modes, down to the nearest vector alone above 32x32.
  sf.inter_modes_allowed[BSZ_32X32] = kInterNearestNearNew;
  for (const BlockSize size : {BSZ_32X64, BSZ_64X32, BSZ_64X64}) {
    sf.inter_modes_allowed[size] = kInterNearest;
  }
  sf.max_intra_block_size = BSZ_32X32;

  if (speed < 5) return;
  // Replaces the lists of speed 4 for all four sizes, so blocks above 32x32 regain zero and new
  // motion here.
  for (const BlockSize size : {BSZ_32X32, BSZ_32X64, BSZ_64X32, BSZ_64X64}) {
    sf.inter_modes_allowed[size] = kInterNearestZeroNew;
  }
  sf.rd_thresh_adapt_level = 2;
  sf.reuse_luma_prediction = true;
  // A plain assignment: it drops the other skips set at speed 2 and, unlike them, applies to key
  // frames too.
  sf.mode_skip_flags = kSkipIntraOffBestDirection;
  sf.simple_rd_model = true;

  if (speed < 7) return;
  sf.rd_thresh_adapt_level = 3;

  if (speed < 8) return;
  sf.rd_thresh_adapt_level = 4;
}

void set_realtime_residual_features(const EncoderInstance& cpi, SpeedFeatures& sf, int speed) {
  const bool key = cpi.cm.frame_kind == FT_KEY;
  const bool intra = frame_is_intra(cpi.cm);

  // Holds for speeds 0 to 3; speed 4 switches the fast costing off again.
  sf.fast_coef_costing = true;
  sf.transform_domain_distortion = true;

  if (speed < 1) return;
  sf.tx_size_search = tx_search_unless(intra);

  if (speed < 3) return;
  sf.optimize_coefficients = false;

  if (speed < 4) return;
  sf.fast_coef_costing = false;

  if (speed < 5) return;
  // A key frame tries only the largest transform, while other frames choose among the sizes up to
  // 8x8. Before this, from speed 1, only intra frames had the full search.
  sf.tx_size_search = key ? kTxSearchLargestOnly : kTxSearchUpTo8x8;
}

void set_realtime_frame_features(const EncoderInstance& cpi, SpeedFeatures& sf, int speed) {
  const bool key = cpi.cm.frame_kind == FT_KEY;

  sf.static_segmentation = false;

  if (speed < 3) return;
  sf.filter_level_pick = kPickFromQ;

  if (speed < 4) return;
  sf.per_frame_mode_update = false;

  if (speed < 5) return;
  sf.coef_prob_update_step = 4;
  // Key frames keep the two loops of the default at every real-time speed.
  sf.coef_update_method = key ? kCoefUpdateTwoLoops : kCoefUpdateOneLoop;

  if (speed < 8) return;
  sf.filter_level_pick = kPickMinimal;
}

// As in the good quality mode, the groups write separate fields and may run in any order.
void set_realtime_features(const EncoderInstance& cpi, SpeedFeatures& sf, int speed) {
  set_realtime_partition_features(cpi, sf, speed);
  set_realtime_motion_features(sf, speed);
  set_realtime_mode_features(cpi, sf, speed);
  set_realtime_residual_features(cpi, sf, speed);
  set_realtime_frame_features(cpi, sf, speed);
}

// ---- The mesh search, and what depends on the frame size ----

void set_mesh_search(const EncoderInstance& cpi, SpeedFeatures& sf, int speed) {
  const bool best = cpi.config.mode == EMODE_BEST;
  // Speeds past the end of the table use its last row, so speed 7 reads index 4. The best quality
  // mode ignores the speed altogether.
  const MeshSearch& mesh =
      best ? kBestQualityMesh : kMeshBySpeed[std::min<int>(speed, std::ssize(kMeshBySpeed) - 1)];
  sf.exhaustive_search_max_percent = mesh.max_percent;
  std::ranges::copy(mesh.steps, sf.mesh_steps);

  const int threshold = best ? 1 << 21 : speed == 0 ? 1 << 23 : 1 << 24;
  // Animation halves the limit, for example from 1 << 21 to 1 << 20 at best quality.
  sf.exhaustive_search_threshold = cpi.twopass.animation_content ? threshold / 2 : threshold;
}

// Tests the shorter side, so portrait and landscape are treated alike: 720x1280 is large, 1280x700
// is not.
bool is_large_frame(const CommonState& cm) { return std::min(cm.width, cm.height) >= 720; }

// A large frame that is shown loses all sub-8x8 candidates; one that is not shown keeps just the
// last.
int first_split_mask(const CommonState& cm) {
  if (!is_large_frame(cm)) return kNoCompoundSplit;
  return cm.frame_shown ? kNoSplit : kSplitIntraOnly;
}

BlockSize smallest_automatic_partition(const CommonState& cm) {
  // Widened before multiplying, so that the area of a very large frame cannot overflow an int.
  const int64_t area = int64_t{cm.width} * cm.height;
  // The limits themselves belong to the larger class: exactly 1280x720 gives 8x8, and exactly
  // 1920x1080 gives 16x16.
  return area < 1280 * 720 ? BSZ_4X4 : area < 1920 * 1080 ? BSZ_8X8 : BSZ_16X16;
}

// The blocks below run in rising order of speed, and each overwrites masks and thresholds of the
// ones before. At speed 3 a large frame ends with a distortion limit of 1 << 25 and a rate limit
// of 200.
void fit_good_quality_to_size(const EncoderInstance& cpi, SpeedFeatures& sf, int speed) {
  const CommonState& cm = cpi.cm;
  const bool large = is_large_frame(cm);

  if (speed < 1) return;
  sf.split_disable_mask = first_split_mask(cm);
  sf.breakout_dist_threshold = large ? 1 << 23 : 1 << 21;

  if (speed >= 2) {
    if (large) {
      sf.predict_interp_filter = 0;
    } else {
      // Small frames only; a large one keeps the mask chosen at speed 1.
      sf.split_disable_mask = kSplitLastAndIntraOnly;
    }
    sf.breakout_dist_threshold = large ? 1 << 24 : 1 << 22;
    sf.breakout_rate_threshold = large ? 120 : 100;
    sf.partition_range_min_limit = smallest_automatic_partition(cm);
  }

  if (speed >= 3) {
    if (!large) sf.max_intra_block_size = BSZ_32X32;
    sf.split_disable_mask = large ? kNoSplit : kSplitIntraOnly;
    sf.breakout_dist_threshold = large ? 1 << 25 : 1 << 23;
    sf.breakout_rate_threshold = large ? 200 : 120;
    // Depends on the quantizer of the current frame, so the outcome can change between frames of
    // equal size.
    sf.sort_modes_by_threshold = cm.base_qindex <= (large ? 219 : 174);
  }

  // Sits between speeds 3 and 4 on purpose of precedence: sharp content wins back most sub-8x8
  // candidates at speeds 1 to 3, and speed 4 then removes them regardless.
  if (cpi.config.pass == VEK_RC_LAST_PASS && has_sharp_content(cpi)) {
    sf.split_disable_mask = kNoCompoundSplit;
  }

  if (speed >= 4) {
    sf.split_disable_mask = kNoSplit;
    sf.breakout_dist_threshold = large ? 1 << 26 : 1 << 24;
  }
}

void fit_realtime_to_size(const CommonState& cm, SpeedFeatures& sf, int speed) {
  const bool large = is_large_frame(cm);
  if (speed >= 1) sf.split_disable_mask = first_split_mask(cm);
  // Replaces the mask of the previous line for small frames; large ones keep it at every higher
  // speed.
  if (speed >= 2 && !large) sf.split_disable_mask = kSplitLastAndIntraOnly;
  if (speed >= 5) sf.breakout_dist_threshold = large ? 1 << 25 : 1 << 23;
}

}  // namespace

void zq5_set_speed_features_framesize_independent(EncoderInstance& cpi) {
  const EncoderConfig& config = cpi.config;
  SpeedFeatures& sf = cpi.sf;
  // Saved around the reset, which would otherwise clear it with the other fields.
  const int filter_mask = sf.interp_filter_search_mask;  // The frame encode's to set.
  sf = default_features(config);
  sf.interp_filter_search_mask = filter_mask;

  // The best quality mode matches neither test and keeps the defaults.
  if (config.mode == EMODE_GOOD) set_good_quality_features(cpi, sf, config.speed);
  if (config.mode == EMODE_REALTIME) set_realtime_features(cpi, sf, config.speed);
  set_mesh_search(cpi, sf, config.speed);
  // Follows the mode settings so that it overrides them. Anything but a last pass, one-pass
  // encoding included, goes without coefficient optimization.
  if (config.pass != VEK_RC_LAST_PASS) sf.optimize_coefficients = false;
  if (config.pass == VEK_RC_ONE_PASS) sf.recode_level = kRecodeNever;

  cpi.full_search = zq5_full_search_sad;
  cpi.diamond_search = zq5_diamond_search_sad_c;
  // The table is indexed by the method, so this lookup must wait until the speed settings are
  // final.
  cpi.subpel_search = kSubpelSearches[sf.subpel_method];

  EncoderBlock& block = cpi.td.block;
  // The block holds its own copies of these three. The size dependent pass does not touch their
  // sources, so they remain in step.
  block.trellis_enabled = sf.optimize_coefficients;
  block.partition_min_size = sf.default_min_partition_size;
  block.partition_max_size = sf.default_max_partition_size;
}

void zq5_set_speed_features_framesize_dependent(EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  SpeedFeatures& sf = cpi.sf;
  // Applies to every mode. A 1920x1080 frame is still within the limit, a 3840x2160 one is not.
  if (std::min(cm.width, cm.height) > 1080) sf.upsampled_reference_search = false;
  if (cpi.config.mode == EMODE_GOOD) fit_good_quality_to_size(cpi, sf, cpi.config.speed);
  if (cpi.config.mode == EMODE_REALTIME) fit_realtime_to_size(cm, sf, cpi.config.speed);

  // Without sub-8x8 blocks there is nothing to predict a filter for.
  if (sf.split_disable_mask == kNoSplit) sf.predict_interp_filter = 0;
  // Runs last, when the mask is final. A clear bit leaves the multiplier as it was, so the table
  // must already hold its normal values.
  for (int i = 0; i < kSub8x8Candidates; ++i) {
    if (sf.split_disable_mask >> i & 1) cpi.rd.sub8x8_thresh_mults[i] = INT_MAX;
  }
}

}  // namespace vek
