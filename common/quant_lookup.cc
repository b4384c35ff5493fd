// The step tables are fixed at both ends and at a few q indices between. From the head they run
// linearly to the first anchor, and from there on geometrically.
#include "common/quant_lookup.h"

namespace vek {

namespace {

using StepTable = std::array<int16_t, kQIndexRange>;

constexpr int kHeadSize = 24;
constexpr int kTailSize = 8;
constexpr int kAnchors = 4;
constexpr int kAnchorQIndex[kAnchors] = {64, 128, 192, 207};

struct FixedSteps {
  int16_t head[kHeadSize];
  int16_t anchors[kAnchors];
  int16_t tail[kTailSize];
};

constexpr FixedSteps kDcSteps = {
    {4, 8, 8, 9, 10, 11, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 23, 24, 25, 26, 26},
    {61, 140, 349, 429},
    {1022, 1058, 1098, 1139, 1184, 1232, 1282, 1336},
};

constexpr FixedSteps kAcSteps = {
    {4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
    {71, 176, 550, 729},
    {1597, 1628, 1660, 1692, 1725, 1759, 1793, 1828},
};

// The n-th root of a value in [1, 2^n], by bisection: the format must not depend on a maths
// library.
constexpr double nth_root(double value, int n) {
  double low = 1;
  double high = 2;
  for (int bit = 0; bit < 52; ++bit) {
    const double middle = (low + high) / 2;
    double power = 1;
    for (int i = 0; i < n; ++i) power *= middle;
    (power < value ? low : high) = middle;
  }
  return low;
}

constexpr void fill_linearly(StepTable& steps, int from, int to) {
  const int span = to - from;
  const int rise = steps[to] - steps[from];
  for (int i = 1; i < span; ++i) {
    steps[from + i] = static_cast<int16_t>(steps[from] + (rise * i + span / 2) / span);
  }
}

constexpr void fill_geometrically(StepTable& steps, int from, int to) {
  const double ratio = nth_root(static_cast<double>(steps[to]) / steps[from], to - from);
  double step = steps[from];
  for (int qindex = from + 1; qindex < to; ++qindex) {
    step *= ratio;
    steps[qindex] = static_cast<int16_t>(step + 0.5);
  }
}

constexpr StepTable make_steps(const FixedSteps& fixed) {
  constexpr int kTailStart = kQIndexRange - kTailSize;
  StepTable steps{};
  std::copy_n(fixed.head, kHeadSize, steps.begin());
  std::copy_n(fixed.tail, kTailSize, steps.begin() + kTailStart);
  for (int i = 0; i < kAnchors; ++i) steps[kAnchorQIndex[i]] = fixed.anchors[i];

  fill_linearly(steps, kHeadSize - 1, kAnchorQIndex[0]);
  for (int i = 0; i < kAnchors; ++i) {
    const int next = i + 1 < kAnchors ? kAnchorQIndex[i + 1] : kTailStart;
    fill_geometrically(steps, kAnchorQIndex[i], next);
  }
  return steps;
}

}  // namespace

constexpr StepTable dc_qlookup = make_steps(kDcSteps);
constexpr StepTable ac_qlookup = make_steps(kAcSteps);

static_assert(std::is_sorted(dc_qlookup.begin(), dc_qlookup.end()));
static_assert(std::is_sorted(ac_qlookup.begin(), ac_qlookup.end()));
static_assert(ac_qlookup[44] == 51);                            // One per index.
static_assert(dc_qlookup[96] == 92 && ac_qlookup[160] == 311);  // Geometric means of two anchors.

}  // namespace vek
