#include "vek_dsp/prob_update.h"

#include <array>
#include <cstdlib>

#include "vek_dsp/arith.h"
#include "vek_dsp/prob_cost.h"

namespace vek {

namespace {

// The 254 other probabilities are ranked 1..254 by their distance from the old one, and each rank
// has a code index. Lower indices have shorter codes.
constexpr int kCodeIndices = kMaxProb - 1;

// The rank of each index. A coarse grid of ranks comes first, so that a long move is cheap too.
constexpr auto inv_map_table = [] {
  constexpr int kGridStart = 7, kGridStep = 13;
  std::array<uint8_t, kCodeIndices> ranks{};
  int index = 0;
  for (int rank = kGridStart; rank <= kCodeIndices; rank += kGridStep) ranks[index++] = rank;
  for (int rank = 1; rank <= kCodeIndices; ++rank) {
    if (rank % kGridStep != kGridStart) ranks[index++] = rank;
  }
  return ranks;
}();

// The index of each rank, from rank 1.
constexpr auto map_table = [] {
  std::array<uint8_t, kCodeIndices> indices{};
  for (int index = 0; index < kCodeIndices; ++index) indices[inv_map_table[index] - 1] = index;
  return indices;
}();

static_assert(map_table[0] == 20 && map_table[6] == 0 && map_table[7] == 26 &&
              map_table[252] == 253 && map_table[253] == 19);

// A code is a unary choice of bucket and then the offset within it, of this many bits.
constexpr int kBucketBits[] = {4, 4, 5};

// The 190 indices beyond the buckets take 7 bits or, after the first 66, one more.
constexpr int kTailBits = 7;
constexpr int kShortTailCodes = 66;

constexpr int code_length(int index) {
  int prefix = 0;
  for (const int bits : kBucketBits) {
    ++prefix;
    if (index < 1 << bits) return prefix + bits;
    index -= 1 << bits;
  }
  return prefix + kTailBits + (index >= kShortTailCodes);
}

constexpr auto update_bits = [] {
  std::array<uint8_t, kCodeIndices> lengths{};
  for (int index = 0; index < kCodeIndices; ++index) lengths[index] = code_length(index);
  return lengths;
}();

static_assert(update_bits[15] == 5 && update_bits[16] == 6 && update_bits[32] == 8 &&
              update_bits[129] == 10 && update_bits[130] == 11);

int read_subexp_term(BoolReader& reader) {
  int base = 0;
  for (const int bits : kBucketBits) {
    if (!vek_read_raw_bit(reader)) return base + vek_read_raw_literal(reader, bits);
    base += 1 << bits;
  }
  const int code = vek_read_raw_literal(reader, kTailBits);
  if (code < kShortTailCodes) return base + code;
  return base + 2 * code - kShortTailCodes + vek_read_raw_bit(reader);
}

// Ranks `value` by its distance from `centre`, taking turns below and above while both sides last.
int fold_around(int value, int centre) {
  if (value > 2 * centre) return value;
  return value >= centre ? 2 * (value - centre) : 2 * (centre - value) - 1;
}

int unfold_around(int rank, int centre) {
  if (rank > 2 * centre) return rank;
  return rank & 1 ? centre - (rank + 1) / 2 : centre + rank / 2;
}

// Both directions measure probabilities from the end of their range that is nearer the old one.
int remap_new_prob(int new_prob, int old_prob) {
  const int rank = old_prob <= kEvenProb ? fold_around(new_prob - 1, old_prob - 1)
                                         : fold_around(kMaxProb - new_prob, kMaxProb - old_prob);
  return map_table[rank - 1];
}

int unmap_new_prob(int index, int old_prob) {
  const int rank = inv_map_table[index];
  return old_prob <= kEvenProb ? 1 + unfold_around(rank, old_prob - 1)
                               : kMaxProb - unfold_around(rank, kMaxProb - old_prob);
}

// What a set flag costs more than a clear one.
int flag_cost(uint8_t update_prob) { return cost_one(update_prob) - cost_zero(update_prob); }

// Symbols that cost no more than this cannot pay for an update.
int cheapest_update_cost(uint8_t update_prob) {
  return flag_cost(update_prob) + update_bits[0] * kOneBitCost;
}

// Walks from `best_prob` towards `old_prob`; cost_at(prob) is the cost of the counted symbols.
template <typename CostAt>
int search_savings(CostAt cost_at, uint8_t old_prob, uint8_t& best_prob, uint8_t update_prob,
                   int step, int weight) {
  const uint32_t old_cost = cost_at(old_prob);
  const int start = best_prob;
  const int direction = start > old_prob ? -1 : 1;
  int best_savings = 0;
  best_prob = old_prob;
  for (int prob = start; (prob - old_prob) * direction < 0; prob += step * direction) {
    if (prob < 1) continue;
    const int code_cost = update_bits[remap_new_prob(prob, old_prob)] * kOneBitCost;
    const int update_cost = (code_cost + flag_cost(update_prob)) * weight;
    const int savings = wrap32(old_cost - cost_at(prob) - update_cost);
    if (savings > best_savings) {
      best_savings = savings;
      best_prob = static_cast<uint8_t>(prob);
    }
  }
  return best_savings;
}

}  // namespace

void zq5_diff_update_prob_(BoolReader& reader, uint8_t& prob) {
  if (!vek_read_(reader, kDiffUpdateProb)) return;
  prob = static_cast<uint8_t>(unmap_new_prob(read_subexp_term(reader), prob));
}

void encode_term_subexp(BoolWriter& writer, int index) {
  for (const int bits : kBucketBits) {
    const bool beyond = index >= 1 << bits;
    vek_write_raw_bit(writer, beyond);
    if (!beyond) {
      vek_write_raw_literal(writer, index, bits);
      return;
    }
    index -= 1 << bits;
  }
  if (index < kShortTailCodes) {
    vek_write_raw_literal(writer, index, kTailBits);
  } else {
    vek_write_raw_literal(writer, index + kShortTailCodes, kTailBits + 1);
  }
}

void zq5_write_prob_diff_update(BoolWriter& writer, uint8_t new_prob, uint8_t old_prob) {
  encode_term_subexp(writer, remap_new_prob(new_prob, old_prob));
}

int zq5_prob_diff_update_savings_search(const uint32_t counts[2], uint8_t old_prob,
                                        uint8_t& best_prob, uint8_t update_prob, int weight) {
  const auto cost_at = [&](uint8_t prob) { return cost_branch(counts, prob); };
  if (cost_at(old_prob) <= static_cast<uint32_t>(cheapest_update_cost(update_prob))) {
    best_prob = old_prob;
    return 0;
  }
  return search_savings(cost_at, old_prob, best_prob, update_prob, 1, weight);
}

int zq5_prob_diff_update_savings_search_model(const uint32_t counts[][2], uint8_t old_prob,
                                              uint8_t& best_prob, uint8_t update_prob, int step,
                                              int weight, const ModelTailTable& tails) {
  const auto cost_at = [&](uint8_t pivot) {
    uint32_t cost = cost_branch(counts[kModelPivotNode], pivot);
    for (int i = 0; i < kModelTailNodes; ++i) {
      cost += cost_branch(counts[kModelPivotNode + 1 + i], tails[pivot - 1][i]);
    }
    return cost;
  };
  if (wrap32(cost_at(old_prob)) <= cheapest_update_cost(update_prob)) {
    best_prob = old_prob;
    return 0;
  }
  return search_savings(cost_at, old_prob, best_prob, update_prob, step, weight);
}

void zq5_cond_prob_diff_update(BoolWriter& writer, uint8_t& prob, const uint32_t counts[2],
                               int weight) {
  uint8_t new_prob = counts_to_prob(counts[0], counts[1]);
  const bool pays =
      zq5_prob_diff_update_savings_search(counts, prob, new_prob, kDiffUpdateProb, weight) > 0;
  vek_write_bool(writer, pays, kDiffUpdateProb);
  if (!pays) return;
  zq5_write_prob_diff_update(writer, new_prob, prob);
  prob = new_prob;
}

int zq5_cond_prob_diff_update_savings(uint8_t prob, const uint32_t counts[2], int weight) {
  uint8_t new_prob = counts_to_prob(counts[0], counts[1]);
  return zq5_prob_diff_update_savings_search(counts, prob, new_prob, kDiffUpdateProb, weight);
}

void vek_write_primitive_symmetric(BoolWriter& writer, int value, int magnitude_bits) {
  vek_write_raw_bit(writer, value != 0);
  if (value == 0) return;
  vek_write_raw_bit(writer, value < 0);
  vek_write_raw_literal(writer, std::abs(value) - 1, magnitude_bits);
}

}  // namespace vek
