/*
 * Sets the loop-filter level to zero, to an estimate from the quantizer, or to the result of a
 * search that tries levels on the reconstructed frame. The search first saves the luma. A trial
 * above level 0 then filters the frame to show in place, measures its squared error against the
 * source and copies the saved luma back, so every trial starts from the same samples.
 * cpi.unfiltered_frame holds that copy throughout the search. Filtering and measuring are split
 * over the workers when there is more than one.
 */
#include "encoder/filter_level.h"

#include <algorithm>
#include <cstring>

#include "common/loop_filter.h"
#include "common/quant_lookup.h"
#include "encoder/thread_data.h"
#include "runtime/psnr.h"

namespace vek {

namespace {

// A band of luma rows, which one worker compares with the source and then puts back unfiltered.
struct BandJob {
  const Yv12Buffer* source;
  const Yv12Buffer* unfiltered;
  Yv12Buffer* frame;
  int first_row;
  int end_row;
  bool restore;
  int64_t error;
};

// The same rows as vek_get_y_sse and vek_yv12_copy_y_c, cut into bands.
int measure_band(void* job_data, void* /*unused*/) {
  BandJob& job = *static_cast<BandJob*>(job_data);
  const Yv12Buffer& source = *job.source;
  // The error has to be taken before the restore overwrites the filtered rows. It stops at the
  // cropped height while the restore goes on to the full luma height, so a band may have rows to
  // restore but none to measure.
  const int error_end = std::min(job.end_row, source.luma_crop_height);
  job.error = job.first_row < error_end
                  ? vek_get_y_sse_part(source, *job.frame, 0, source.luma_crop_width, job.first_row,
                                       error_end - job.first_row)
                  : 0;
  if (!job.restore) return 1;
  const Yv12Buffer& unfiltered = *job.unfiltered;
  for (int y = job.first_row; y < std::min(job.end_row, unfiltered.luma_height); ++y) {
    std::memcpy(job.frame->pixel(0, 0, y), unfiltered.pixel(0, 0, y), unfiltered.luma_width);
  }
  return 1;
}

// Squared errors are whole numbers, so the bands' sum is the frame's.
int64_t measure_and_restore(EncoderInstance& cpi, const Yv12Buffer& source, bool restore) {
  constexpr int kRowAlignment = 16;  // Of the error kernel's blocks.
  Yv12Buffer& frame = *cpi.cm.frame_to_show;
  const int workers = cpi.worker_count;
  if (workers <= 1) {
    const int64_t error = vek_get_y_sse(source, frame);
    if (restore) vek_yv12_copy_y_c(cpi.unfiltered_frame, frame);
    return error;
  }

  const int rows = std::max(source.luma_crop_height, cpi.unfiltered_frame.luma_height);
  // Rounded up to whole 16-row units, so the bands together cover the taller of the two ranges.
  // For 1080 rows and 4 workers, (1080 + 63) / 64 * 16 gives 272; the last band, 816 to 1088, is
  // clipped in measure_band.
  const int band = (rows + workers * kRowAlignment - 1) / (workers * kRowAlignment) * kRowAlignment;
  BandJob jobs[kMaxTileCols];
  void* job_pointers[kMaxTileCols] = {};
  for (int i = 0; i < workers; ++i) {
    jobs[i] = {&source, &cpi.unfiltered_frame, &frame, i * band, (i + 1) * band, restore, 0};
    job_pointers[i] = &jobs[i];
  }
  zq5_run_workers(cpi, measure_band, job_pointers);
  int64_t error = 0;
  for (int i = 0; i < workers; ++i) error += jobs[i].error;
  return error;
}

// Measures the luma error of each level at most once.
class LevelTrials {
 public:
  LevelTrials(const Yv12Buffer& source, EncoderInstance& cpi, bool partial_frame)
      : source_(source), cpi_(cpi), partial_frame_(partial_frame) {
    std::ranges::fill(errors_, kNotMeasured);
    // The frame must still be unfiltered here, since this copy is what later trials restore.
    vek_yv12_copy_y_c(*cpi.cm.frame_to_show, cpi.unfiltered_frame);
  }

  int64_t error(int level) {
    if (errors_[level] == kNotMeasured) {
      apply_loop_filter(cpi_, level, true, partial_frame_);
      // Level 0 filters nothing, so there is nothing to put back.
      errors_[level] = measure_and_restore(cpi_, source_, level > 0);
    }
    return errors_[level];
  }

 private:
  // A sum of squares cannot be negative, so this cannot be mistaken for a measured error.
  static constexpr int64_t kNotMeasured = -1;

  const Yv12Buffer& source_;
  EncoderInstance& cpi_;
  bool partial_frame_;
  int64_t errors_[kMaxFilterLevel + 1];
};

// How much more error a level may have and still be preferred to one that is `step` higher.
int64_t bias_to_lower_level(const EncoderInstance& cpi, int64_t best_error, int level, int step) {
  constexpr unsigned kFullBiasScore = 20;
  // The shift shrinks as the level rises, so higher levels give way more easily. An error of
  // 1000000 at level 32 with step 8 gives (1000000 >> 11) * 8 = 3904, which the return halves
  // unless only 4x4 transforms are in use.
  int64_t bias = (best_error >> (15 - level / 8)) * step;
  if (cpi.config.pass == VEK_RC_LAST_PASS && cpi.twopass.section_intra_score < kFullBiasScore) {
    // Scales in proportion below the full score: a score of 10 halves the bias.
    bias = bias * cpi.twopass.section_intra_score / kFullBiasScore;
  }
  return cpi.cm.transform_mode == TXM_ONLY_4X4 ? bias : bias >> 1;
}

// A straight line through the levels that the search finds at each quantizer step.
int estimate_level_from_q(const EncoderInstance& cpi) {
  constexpr int kSlopeQ18 = 20723;
  constexpr int kOffsetQ18 = 1146230;
  constexpr int kKeyFrameReduction = 4;
  // Fixed point with 18 fractional bits. A quantizer step of 100 gives (2072300 + 1146230) >> 18 =
  // 12, or 8 on a key frame.
  int level = (zq5_ac_quant(cpi.cm.base_qindex, 0) * kSlopeQ18 + kOffsetQ18) >> 18;
  if (cpi.cm.frame_kind == FT_KEY) level -= kKeyFrameReduction;
  return std::clamp(level, 0, zq5_get_max_filter_level(cpi));
}

}  // namespace

void apply_loop_filter(EncoderInstance& cpi, int level, bool luma_only, bool partial_frame) {
  if (level == 0) return;
  CommonState& cm = cpi.cm;
  PlaneBlockContext* planes = cpi.td.block.block_ctx.planes;
  if (cpi.worker_count > 1) {
    zq5_loop_filter_frame_mt(*cm.frame_to_show, cm, planes, level, luma_only, partial_frame,
                             cpi.workers, cpi.worker_count, cpi.loop_filter_sync);
  } else {
    zq5_loop_filter_frame(*cm.frame_to_show, cm, planes, level, luma_only, partial_frame);
  }
}

int zq5_get_max_filter_level(const EncoderInstance& cpi) {
  const bool predicts_well =
      cpi.config.pass == VEK_RC_LAST_PASS && cpi.twopass.section_intra_score > 8;
  return predicts_well ? kMaxFilterLevel * 3 / 4 : kMaxFilterLevel;
}

int zq5_search_filter_level(const Yv12Buffer& source, EncoderInstance& cpi, bool partial_frame,
                            int64_t* best_cost) {
  const int max_level = zq5_get_max_filter_level(cpi);
  LevelTrials trials(source, cpi, partial_frame);
  int best = std::clamp(cpi.cm.lf.level, 0, max_level);
  int64_t best_error = trials.error(best);
  int direction = 0;

  // Tries a step either side of the current best. After a move it looks only further the same way,
  // since the level behind was just beaten; when neither side wins, the step halves until it
  // reaches 0. From level 32 the step is 8: if 24 wins, 16 is tried next, and if that loses, 20
  // and 28 follow with step 4.
  for (int step = std::max(best / 4, 4); step > 0;) {
    const int mid = best;
    const int low = std::max(mid - step, 0);
    const int high = std::min(mid + step, max_level);
    const int64_t bias = bias_to_lower_level(cpi, best_error, mid, step);

    if (direction <= 0 && low != mid && trials.error(low) < best_error + bias) {
      best = low;
      // The bias can accept a lower level whose error is larger. Keeping the smaller error as the
      // yardstick stops such concessions from adding up over several moves down.
      best_error = std::min(best_error, trials.error(low));
    }
    // A higher level has to win by more than the bias, also against a lower level accepted just
    // above.
    if (direction >= 0 && high != mid && trials.error(high) < best_error - bias) {
      best = high;
      best_error = trials.error(high);
    }
    direction = best - mid;
    if (direction == 0) step /= 2;
  }

  if (best_cost) *best_cost = rd_cost(cpi.td.block, 0, best_error);
  return best;
}

void zq5_pick_filter_level(const Yv12Buffer& source, EncoderInstance& cpi, FilterLevelPick method) {
  LoopFilterParams& lf = cpi.cm.lf;
  lf.sharpness = cpi.cm.frame_kind == FT_KEY ? 0 : cpi.config.sharpness;

  // Until it is overwritten here, lf.level is still the previous choice, which the search takes as
  // its starting point. kPickMinimal clears only a nonzero level; if it is already 0, the last
  // branch estimates one from the quantizer.
  if (method == kPickMinimal && lf.level != 0) {
    lf.level = 0;
  } else if (method == kPickFromFullImage || method == kPickFromSubImage) {
    lf.level = zq5_search_filter_level(source, cpi, method == kPickFromSubImage, nullptr);
  } else {
    lf.level = estimate_level_from_q(cpi);
  }
}

}  // namespace vek
