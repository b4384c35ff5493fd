// The life of the rate-control record: its start, the limits that follow from the frame rate, the
// buffer model and the bookkeeping after each frame.
#include "encoder/rate/rate_control.h"

#include <algorithm>

#include "encoder/encoder_instance.h"
#include "encoder/macroblock_search.h"
#include "encoder/rate/cyclic_refresh.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/rate_model.h"
#include "encoder/rate/saturating.h"

namespace vek {

namespace {

// Golden intervals, in frames.
constexpr int kDefaultIntervalFloor = 4;
constexpr int kDefaultIntervalCeiling = 16;
constexpr int kConstantQInterval = 8;
constexpr int kStaticIntervalCeiling = 2 * MAX_LAG_BUFFERS;

// The default limits span these fractions of a second: the minimum 1/kMinIntervalsPerSecond, the
// maximum kMaxIntervalSeconds.
constexpr int kMinIntervalsPerSecond = 8;
constexpr double kMaxIntervalSeconds = 0.75;

// Above 4K at 20 frames per second, alt-refs are spaced out to bound the decoder's work.
constexpr double kDenseAltrefPixelRate = 3840.0 * 2160 * 20;

// The frame-size ceiling is never below this many bits per macroblock, nor below that of 1080p.
constexpr int64_t kCeilingBitsPerMb = 250;
constexpr int64_t kLowestCeilingBits = kCeilingBitsPerMb * kFullHdPixels / kMacroblockPixels;

constexpr int kInitialFramesSinceKey = 8;

constexpr int64_t kBitsPerByte = 8;

// Gives the newest value a weight of a quarter.
int running_average(int average, int newest) {
  // The newest value pulls the mean a quarter of the way: an average of 100 followed by 60 gives
  // (300 + 60) / 4 = 90. The product is formed in 64 bits, since three times a large bit count may
  // not fit an int.
  return static_cast<int>(round_shift(int64_t{3} * average + newest, 2));
}

// A configured limit of 0 asks for the default. The minimum has to be settled first, because the
// default maximum is raised to at least that value. A configured maximum is taken as it stands;
// zq5_rc_set_gf_interval_range puts the pair in order.
void set_configured_golden_limits(const EncoderConfig& config, double frame_rate,
                                  RateControlState& rc) {
  rc.min_golden_interval =
      config.min_gf_interval != 0
          ? config.min_gf_interval
          : zq5_rc_get_default_min_gf_interval(config.width, config.height, frame_rate);
  rc.max_golden_interval = config.max_gf_interval != 0 ? config.max_gf_interval
                                                       : zq5_rc_get_default_max_gf_interval(
                                                             frame_rate, rc.min_golden_interval);
}

// A shown frame lasts one frame period, in which the channel delivers the mean frame size.
void update_buffer_level(EncoderInstance& cpi, int coded_bits) {
  RateControlState& rc = cpi.rc;
  // A hidden frame takes no display time, so its bits are a pure drain. With a mean of 1000 bits,
  // a frame of 1500 costs the buffer 500 when shown and 1500 when hidden.
  const int64_t delivered = cpi.cm.frame_shown ? rc.avg_frame_bits : 0;
  // Bandwidth left over once the buffer is full is lost, hence the cap. There is no matching
  // floor: the level may go below zero, and zq5_rc_drop_frame tests for that.
  rc.bits_off_target =
      std::min(add_saturated(rc.bits_off_target, delivered - coded_bits), rc.max_buffer_bits);
  rc.buffer_level = rc.bits_off_target;
}

void record_qindex(EncoderInstance& cpi, int qindex) {
  RateControlState& rc = cpi.rc;
  if (is_key_frame(cpi)) {
    rc.last_qindex[FT_KEY] = qindex;
    rc.avg_qindex[FT_KEY] = running_average(rc.avg_qindex[FT_KEY], qindex);
    rc.last_key_qindex = qindex;
  } else if (is_ordinary_update(cpi)) {
    rc.last_qindex[FT_INTER] = qindex;
    rc.avg_qindex[FT_INTER] = running_average(rc.avg_qindex[FT_INTER], qindex);
    // Counted before the division below, so the divisor is at least 1. The mean is taken over real
    // quantizers, not over q indices.
    ++rc.normal_frames;
    rc.sum_q += zq5_convert_qindex_to_q(qindex);
    rc.avg_q = rc.sum_q / rc.normal_frames;
  }

  // A key frame that only the interval forces is coded at this q, so that it does not stand out.
  if (qindex < rc.last_boost_frame_qindex || is_key_frame(cpi) ||
      (!rc.golden_group_constrained && is_boosted_refresh(cpi))) {
    // A lower q index is taken from any frame, a higher one only from a key frame or a boosted
    // refresh outside a constrained group. From 60, an ordinary frame at 50 lowers it to 50 and
    // one at 70 leaves it alone, while a key frame at 70 raises it to 70.
    rc.last_boost_frame_qindex = qindex;
  }
}

void record_frame_size(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  update_buffer_level(cpi, rc.coded_frame_bits);
  if (!is_key_frame(cpi)) {
    rc.recent_target_bits = running_average(rc.recent_target_bits, rc.frame_target_bits);
    rc.recent_actual_bits = running_average(rc.recent_actual_bits, rc.coded_frame_bits);
  }
  rc.total_actual_bits += rc.coded_frame_bits;
  // Hidden frames add to the actual bits but not to the target, so the ratio of the two totals,
  // which constrained quality reads, charges them to the shown frames.
  if (cpi.cm.frame_shown) rc.total_target_bits += rc.avg_frame_bits;
}

// An alt-ref refresh restarts the count of frames since golden but does not use up a frame of the
// countdown to the next golden update. Golden refreshes and ordinary frames do, and the countdown
// stops at 0.
void advance_golden_group(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  if (is_altref_enabled(cpi.config) && cpi.refresh.altref && !is_key_frame(cpi)) {
    rc.frames_since_golden = 0;
    rc.altref_pending = false;
    rc.altref_active = true;
    return;
  }

  if (cpi.refresh.golden) {
    rc.frames_since_golden = 0;
    // The overlay of an inner alt-ref leaves the group's main alt-ref in use.
    const bool inside_group =
        cpi.config.pass == VEK_RC_LAST_PASS && cpi.twopass.golden_group.index != 0;
    // While an alt-ref is still pending, a golden refresh leaves the active flag as it was.
    if (!rc.altref_pending && !inside_group) rc.altref_active = false;
  } else if (cpi.refresh.altref) {
    return;
  } else {
    ++rc.frames_since_golden;
  }
  if (rc.frames_to_golden_update > 0) --rc.frames_to_golden_update;
}

void advance_key_group(RateControlState& rc) {
  ++rc.frames_since_key;
  --rc.frames_to_key;
}

}  // namespace

// The caller must have set start_buffer_bits and avg_frame_bits beforehand, since the buffer level
// and the recent averages start from them.
void zq5_rc_init(const EncoderConfig& config, vek_rc_pass pass, RateControlState& rc) {
  const bool cautious_start = pass == VEK_RC_ONE_PASS && config.rc_mode == VEK_CBR;
  // With a range of 40 to 200, one-pass CBR starts its averages at 200 and the other modes at 120.
  rc.avg_qindex[FT_KEY] = rc.avg_qindex[FT_INTER] =
      cautious_start ? config.worst_qindex : (config.worst_qindex + config.best_qindex) / 2;
  rc.last_qindex[FT_KEY] = config.best_qindex;
  rc.last_qindex[FT_INTER] = config.worst_qindex;
  rc.normal_frames = 0;
  rc.sum_q = 0;
  rc.avg_q = zq5_convert_qindex_to_q(config.worst_qindex);
  std::fill_n(rc.correction_factors, kRateFactorLevels, 1.0);

  rc.buffer_level = rc.bits_off_target = rc.start_buffer_bits;
  rc.recent_target_bits = rc.recent_actual_bits = rc.avg_frame_bits;
  rc.total_actual_bits = rc.total_target_bits = 0;

  rc.frames_since_key = kInitialFramesSinceKey;
  rc.key_forced = rc.next_key_forced = false;
  rc.altref_pending = rc.altref_active = false;
  rc.frames_to_golden_update = 0;

  set_configured_golden_limits(config, config.frame_rate, rc);
  rc.golden_interval = (rc.min_golden_interval + rc.max_golden_interval) / 2;
}

int zq5_rc_get_default_min_gf_interval(int width, int height, double frame_rate) {
  // At 30 frames per second 30 / 8 truncates to 3 and is raised to 4; at 60 the result is 7.
  const int interval = std::clamp(truncate_to<int>(frame_rate / kMinIntervalsPerSecond),
                                  kDefaultIntervalFloor, kDefaultIntervalCeiling);
  const double pixel_rate = static_cast<double>(width) * height * frame_rate;
  if (pixel_rate <= kDenseAltrefPixelRate) return interval;
  // The floor of 4 grows in proportion to the pixel rate. 3840x2160 at 60 frames per second is
  // three times the limit, so 12 replaces the 7 that the frame rate alone gives.
  return std::max(
      interval, truncate_to<int>(pixel_rate * kDefaultIntervalFloor / kDenseAltrefPixelRate + 0.5));
}

int zq5_rc_get_default_max_gf_interval(double frame_rate, int min_interval) {
  const int interval =
      std::min(truncate_to<int>(kMaxIntervalSeconds * frame_rate), kDefaultIntervalCeiling);
  // An odd interval is rounded up to even: 10 frames per second gives 7, then 8. The ceiling of 16
  // is even itself, so rounding cannot pass it, but a larger minimum can.
  return std::max(interval + (interval & 1), min_interval);
}

void zq5_rc_set_gf_interval_range(const EncoderInstance& cpi, RateControlState& rc) {
  const EncoderConfig& config = cpi.config;
  if (config.pass == VEK_RC_ONE_PASS && config.rc_mode == VEK_Q) {
    rc.min_golden_interval = rc.max_golden_interval = kConstantQInterval;
    rc.static_golden_interval_max = kConstantQInterval;
    return;
  }

  set_configured_golden_limits(config, cpi.frame_rate, rc);

  // The source of an alt-ref must already be in the lookahead.
  rc.static_golden_interval_max = is_altref_enabled(config)
                                      ? std::min(config.lag_in_frames - 1, kStaticIntervalCeiling)
                                      : kStaticIntervalCeiling;
  // The maximum is cut first and the minimum then follows it, which keeps the minimum from
  // exceeding the maximum. With alt-refs and a lag of 10, limits of 12 and 16 both become 9.
  rc.max_golden_interval = std::min(rc.max_golden_interval, rc.static_golden_interval_max);
  rc.min_golden_interval = std::min(rc.min_golden_interval, rc.max_golden_interval);
}

void zq5_rc_update_framerate(EncoderInstance& cpi) {
  const EncoderConfig& config = cpi.config;
  RateControlState& rc = cpi.rc;
  rc.avg_frame_bits = truncate_to<int>(config.target_bits_per_second / cpi.frame_rate);
  rc.min_frame_bits = std::max(
      saturate32(percent_of(rc.avg_frame_bits, config.vbr_min_section_pct)), kFrameOverheadBits);
  // The largest of the three wins, so the configured percentage can raise this ceiling but not
  // bring it below the other two.
  rc.max_frame_bits =
      saturate32(std::max({cpi.cm.mb_count * kCeilingBitsPerMb, kLowestCeilingBits,
                           percent_of(rc.avg_frame_bits, config.vbr_max_section_pct)}));
  zq5_rc_set_gf_interval_range(cpi, rc);
}

void zq5_rc_postencode_update(EncoderInstance& cpi, uint64_t coded_bytes) {
  RateControlState& rc = cpi.rc;
  if (cyclic_refresh_in_use(cpi)) zq5_cyclic_refresh_postencode(cpi);

  // Set before the steps below because record_frame_size reads it. The 128-bit product cannot
  // overflow, and a size too large for an int saturates.
  rc.coded_frame_bits = saturate32(clamp_to_int64(__int128{coded_bytes} * kBitsPerByte));
  zq5_rc_update_rate_correction_factors(cpi);
  record_qindex(cpi, cpi.cm.base_qindex);
  record_frame_size(cpi);

  advance_golden_group(cpi);
  // The reset must precede advance_key_group, so that a shown key frame leaves the count at 1.
  // boosted_base_qindex trusts the inter average only above 1.
  if (is_key_frame(cpi)) rc.frames_since_key = 0;
  if (cpi.cm.frame_shown) advance_key_group(rc);

  if (cpi.config.pass != VEK_RC_ONE_PASS) {
    // The comparison has to come before the next line overwrites the old selector.
    cpi.resize.pending = rc.next_size_selector != rc.size_selector ? kResizeDown : kResizeNone;
    rc.size_selector = rc.next_size_selector;
  }
}

bool zq5_rc_drop_frame(EncoderInstance& cpi) {
  RateControlState& rc = cpi.rc;
  if (cpi.config.drop_frames_threshold == 0) return false;
  // A buffer below zero drops the frame at once, without touching the drop counters.
  if (rc.buffer_level < 0) return true;

  const int64_t mark = percent_of(rc.optimal_buffer_bits, cpi.config.drop_frames_threshold);
  if (rc.buffer_level > mark && rc.drop_factor > 0) {
    --rc.drop_factor;
  } else if (rc.buffer_level <= mark && rc.drop_factor == 0) {
    rc.drop_factor = 1;
  }

  // Each coded frame is followed by drop_factor dropped ones.
  if (rc.drop_factor > 0 && rc.drop_count > 0) {
    --rc.drop_count;
    return true;
  }
  // With the buffer staying at or below the mark, the first call sets the factor to 1, codes its
  // frame and stores a count of 1; the next call uses that up and drops, so coded and dropped
  // frames alternate.
  rc.drop_count = rc.drop_factor;
  return false;
}

// The dropped frame counts as zero bits, so a shown one refills the buffer by a mean frame. It
// still moves the key group on, while the golden counters, q averages and bit totals stay put.
void zq5_rc_postencode_update_drop_frame(EncoderInstance& cpi) {
  update_buffer_level(cpi, 0);
  cpi.rc.miss_direction[0] = cpi.rc.miss_direction[1] = 0;
  advance_key_group(cpi.rc);
}

}  // namespace vek
