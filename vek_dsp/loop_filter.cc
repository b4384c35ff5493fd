#include "vek_dsp/loop_filter.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>

#include "vek_dsp/arith.h"

namespace vek {

namespace {

constexpr int kSegmentLines = 8;
constexpr int kFlatThreshold = 1;

// How many pixels on each side of the edge a decision or a smoothing filter reads.
constexpr int kNarrowReach = 4;
constexpr int kWideReach = 8;

enum Direction : uint8_t { kHorizontalEdge, kVerticalEdge };
enum Filter : uint8_t { kFilter4, kFilter8, kFilter16 };

struct Thresholds {
  int blimit;
  int limit;
  int thresh;
};

// One line of pixels across the edge. p(i) and q(i) lie i pixels away from it, before and after.
struct Line {
  uint8_t* q0;
  ptrdiff_t step;

  uint8_t& at(int i) const { return q0[i * step]; }
  uint8_t& p(int i) const { return at(-1 - i); }
  uint8_t& q(int i) const { return at(i); }

  // The larger of the two sides' differences between their pixels i and j.
  int side_step(int i, int j) const {
    return std::max(std::abs(p(i) - p(j)), std::abs(q(i) - q(j)));
  }
};

// A small step between two smooth sides comes from the coding; anything else is picture content.
bool looks_like_artefact(Line line, const Thresholds& thresholds) {
  for (int i = 1; i < kNarrowReach; ++i) {
    if (line.side_step(i, i - 1) > thresholds.limit) return false;
  }
  return std::abs(line.p(0) - line.q(0)) * 2 + std::abs(line.p(1) - line.q(1)) / 2 <=
         thresholds.blimit;
}

bool is_flat(Line line, int reach) {
  for (int i = 1; i < reach; ++i) {
    if (line.side_step(i, 0) > kFlatThreshold) return false;
  }
  return true;
}

int clamp_int8(int value) { return std::clamp(value, -128, 127); }

// Moves the pixels at the edge towards each other. With high edge variance the outer pair steers
// the correction and stays as it is; otherwise it follows by half.
void narrow_the_step(Line line, int thresh) {
  const bool high_variance = line.side_step(1, 0) > thresh;
  const int outer_step = high_variance ? clamp_int8(line.p(1) - line.q(1)) : 0;
  const int correction = clamp_int8(outer_step + 3 * (line.q(0) - line.p(0)));
  // The sides round differently, so that a half is not applied twice.
  const int q_move = clamp_int8(correction + 4) >> 3;
  const int p_move = clamp_int8(correction + 3) >> 3;
  line.q(0) = clip_pixel(line.q(0) - q_move);
  line.p(0) = clip_pixel(line.p(0) + p_move);
  if (high_variance) return;

  const int outer_move = round_shift(q_move, 1);
  line.q(1) = clip_pixel(line.q(1) - outer_move);
  line.p(1) = clip_pixel(line.p(1) + outer_move);
}

// Replaces all but the two outermost pixels by the mean of a window of 2 * kReach - 1 pixels whose
// centre counts twice. Beyond the line the outermost pixels repeat.
template <int kReach>
void smooth(Line line) {
  constexpr int kLength = 2 * kReach;
  constexpr int kRadius = kReach - 1;
  constexpr int kWeightBits = std::countr_zero(unsigned{kLength});

  int pixels[kLength];
  for (int i = 0; i < kLength; ++i) pixels[i] = line.at(i - kReach);
  const auto pixel = [&](int i) { return pixels[std::clamp(i, 0, kLength - 1)]; };

  int window = 0;
  for (int i = -kRadius; i <= kRadius; ++i) window += pixel(i);
  for (int i = 1; i < kLength - 1; ++i) {
    window += pixel(i + kRadius) - pixel(i - kRadius - 1);
    line.at(i - kReach) = static_cast<uint8_t>(round_shift(window + pixels[i], kWeightBits));
  }
}

// Applies the widest filter, up to kFilter, that the line is flat enough for.
template <Filter kFilter>
void filter_line(Line line, const Thresholds& thresholds) {
  if (!looks_like_artefact(line, thresholds)) return;
  if (kFilter >= kFilter16 && is_flat(line, kWideReach)) {
    smooth<kWideReach>(line);
  } else if (kFilter >= kFilter8 && is_flat(line, kNarrowReach)) {
    smooth<kNarrowReach>(line);
  } else {
    narrow_the_step(line, thresholds.thresh);
  }
}

template <Direction kDirection, Filter kFilter>
void filter_lines(uint8_t* s, int pitch, int first, int count, const Thresholds& thresholds) {
  const ptrdiff_t across = kDirection == kHorizontalEdge ? pitch : 1;
  const ptrdiff_t along = kDirection == kHorizontalEdge ? 1 : pitch;
  for (int i = first; i < first + count; ++i) {
    filter_line<kFilter>({s + i * along, across}, thresholds);
  }
}

}  // namespace

#define VEK_DEFINE_LPF(name, direction, filter, lines)                               \
  void name(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,      \
            const uint8_t* thresh) {                                                 \
    filter_lines<direction, filter>(s, pitch, 0, lines, {*blimit, *limit, *thresh}); \
  }

VEK_DEFINE_LPF(vek_lpf_horizontal_4_c, kHorizontalEdge, kFilter4, kSegmentLines)
VEK_DEFINE_LPF(vek_lpf_horizontal_8_c, kHorizontalEdge, kFilter8, kSegmentLines)
VEK_DEFINE_LPF(vek_lpf_horizontal_edge_8_c, kHorizontalEdge, kFilter16, kSegmentLines)
VEK_DEFINE_LPF(vek_lpf_horizontal_edge_16_c, kHorizontalEdge, kFilter16, 2 * kSegmentLines)
VEK_DEFINE_LPF(vek_lpf_vertical_4_c, kVerticalEdge, kFilter4, kSegmentLines)
VEK_DEFINE_LPF(vek_lpf_vertical_8_c, kVerticalEdge, kFilter8, kSegmentLines)
VEK_DEFINE_LPF(vek_lpf_vertical_16_c, kVerticalEdge, kFilter16, kSegmentLines)
VEK_DEFINE_LPF(vek_lpf_vertical_16_dual_c, kVerticalEdge, kFilter16, 2 * kSegmentLines)

#define VEK_DEFINE_LPF_DUAL(name, direction, filter)                                            \
  void name(uint8_t* s, int pitch, const uint8_t* blimit0, const uint8_t* limit0,               \
            const uint8_t* thresh0, const uint8_t* blimit1, const uint8_t* limit1,              \
            const uint8_t* thresh1) {                                                           \
    filter_lines<direction, filter>(s, pitch, 0, kSegmentLines, {*blimit0, *limit0, *thresh0}); \
    filter_lines<direction, filter>(s, pitch, kSegmentLines, kSegmentLines,                     \
                                    {*blimit1, *limit1, *thresh1});                             \
  }

VEK_DEFINE_LPF_DUAL(vek_lpf_horizontal_4_dual_c, kHorizontalEdge, kFilter4)
VEK_DEFINE_LPF_DUAL(vek_lpf_horizontal_8_dual_c, kHorizontalEdge, kFilter8)
VEK_DEFINE_LPF_DUAL(vek_lpf_vertical_4_dual_c, kVerticalEdge, kFilter4)
VEK_DEFINE_LPF_DUAL(vek_lpf_vertical_8_dual_c, kVerticalEdge, kFilter8)

}  // namespace vek
