// The rate and distortion of a uniformly quantized Laplacian source, interpolated between knots.
// Both depend only on the squared ratio of the quantizer step to the standard deviation.

#include <algorithm>
#include <cstdint>

#include "common/block_geometry.h"
#include "encoder/search/rd.h"
#include "vek_dsp/arith.h"

namespace vek {

namespace {

constexpr int kKnots = 104;
constexpr int kFractionBits = 10;

// The squared ratio at each knot. The spacing doubles every eight knots.
constexpr auto xsq_iq_q10 =
    make_table<int, kKnots>([](int knot) { return 4 * (((8 + (knot & 7)) << (knot >> 3)) - 8); });
static_assert(xsq_iq_q10[9] == 40 && xsq_iq_q10[kKnots - 1] == 245728);

// Bits per sample.
constexpr int rate_tab_q10[kKnots] = {
    65536, 6086, 5574, 5275, 5063, 4899, 4764, 4651, 4553, 4389, 4255, 4142, 4044, 3958, 3881,
    3811,  3748, 3635, 3538, 3453, 3376, 3307, 3244, 3186, 3133, 3037, 2952, 2877, 2809, 2747,
    2690,  2638, 2589, 2501, 2423, 2353, 2290, 2232, 2179, 2130, 2084, 2001, 1928, 1862, 1802,
    1748,  1698, 1651, 1608, 1530, 1460, 1398, 1342, 1290, 1243, 1199, 1159, 1086, 1021, 963,
    911,   864,  821,  781,  745,  680,  623,  574,  530,  490,  455,  424,  395,  345,  304,
    269,   239,  213,  190,  171,  154,  126,  104,  87,   73,   61,   52,   44,   38,   28,
    21,    16,   12,   10,   8,    6,    5,    3,    2,    1,    1,    1,    0,    0};

// The share of the variance that is left as distortion.
constexpr int dist_tab_q10[kKnots] = {
    0,    0,    1,    1,    1,    2,    2,    2,    3,    3,    4,    5,    5,    6,   7,
    7,    8,    9,    11,   12,   13,   15,   16,   17,   18,   21,   24,   26,   29,  31,
    34,   36,   39,   44,   49,   54,   59,   64,   69,   73,   78,   88,   97,   106, 115,
    124,  133,  142,  151,  167,  184,  200,  215,  231,  245,  260,  274,  301,  327, 351,
    375,  397,  418,  439,  458,  495,  528,  559,  587,  613,  637,  659,  680,  717, 749,
    777,  801,  823,  842,  859,  874,  899,  919,  936,  949,  960,  969,  977,  983, 994,
    1001, 1006, 1010, 1013, 1015, 1017, 1018, 1020, 1022, 1022, 1023, 1023, 1023, 1024};

}  // namespace

ModelRd zq5_model_rd_from_var_lapndz(int64_t variance, unsigned log2_samples, unsigned qstep) {
  if (variance == 0) return {0, 0};
  const uint64_t scaled_step = uint64_t{qstep} * qstep << (log2_samples + kFractionBits);
  const int ratio = static_cast<int>(
      std::min<uint64_t>((scaled_step + (variance >> 1)) / variance, xsq_iq_q10.back() - 1));

  const int biased = (ratio >> 2) + 8;
  const int octave = get_msb(biased) - 3;
  const int knot = 8 * octave + (biased >> octave & 7);
  const int weight = (ratio - xsq_iq_q10[knot]) << kFractionBits >> (octave + 2);
  const auto interpolate = [&](const int* table) {
    return (table[knot] * ((1 << kFractionBits) - weight) + table[knot + 1] * weight) >>
           kFractionBits;
  };
  return {round_shift(interpolate(rate_tab_q10) << log2_samples, 1),
          round_shift(variance * interpolate(dist_tab_q10), kFractionBits)};
}

}  // namespace vek
