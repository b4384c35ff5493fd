#include "encoder/rate/size_model.h"

#include <algorithm>
#include <cstdint>

#include "common/quant_lookup.h"
#include "encoder/rate/saturating.h"

namespace vek {

namespace {

// By FrameType: 1/512 bit per macroblock at a real quantizer of 1.
constexpr int kModelConstant[2] = {2700000, 1800000};

// The first q index in [from, to) that passes a test which every higher one passes too, or `to`.
template <typename Test>
int first_qindex(int from, int to, Test passes) {
  while (from < to) {
    const int middle = (from + to) / 2;
    if (passes(middle)) {
      to = middle;
    } else {
      from = middle + 1;
    }
  }
  return to;
}

int first_qindex_reaching(double q, int from, int to) {
  return first_qindex(from, to, [q](int qindex) { return zq5_convert_qindex_to_q(qindex) >= q; });
}

}  // namespace

double zq5_convert_qindex_to_q(int qindex, int bit_depth) {
  return zq5_ac_quant(qindex, 0, vek_bit_depth(bit_depth)) / 4.0;
}

int zq5_convert_q_to_qindex(double q) { return first_qindex_reaching(q, 0, kMaxQIndex); }

int zq5_rc_bits_per_mb(FrameType type, int qindex, double correction_factor) {
  const double q = zq5_convert_qindex_to_q(qindex);
  const int constant = kModelConstant[type];

  // The second term leaves a part that no quantizer removes.
  const int numerator = constant + (static_cast<int>(constant * q) >> 12);
  return truncate_to<int>(numerator * correction_factor / q);
}

int zq5_estimate_bits_at_q(FrameType type, int qindex, int mb_count, double correction_factor) {
  const int64_t bits_per_mb = zq5_rc_bits_per_mb(type, qindex, correction_factor);
  return std::max(saturate32(bits_per_mb * mb_count >> kMbBitsShift), kFrameOverheadBits);
}

int zq5_compute_qdelta(const RateControlState& rc, double q_start, double q_target) {
  return first_qindex_reaching(q_target, rc.best_qindex, rc.worst_qindex - 1) -
         first_qindex_reaching(q_start, rc.best_qindex, rc.worst_qindex - 1);
}

int zq5_compute_qdelta_by_rate(const RateControlState& rc, FrameType type, int qindex,
                               double rate_ratio) {
  const int wanted = truncate_to<int>(rate_ratio * zq5_rc_bits_per_mb(type, qindex, 1.0));
  const auto fits = [&](int candidate) {
    return zq5_rc_bits_per_mb(type, candidate, 1.0) <= wanted;
  };
  return first_qindex(rc.best_qindex, rc.worst_qindex, fits) - qindex;
}

}  // namespace vek
