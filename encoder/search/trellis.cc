// The trellis has a node at each nonzero level, with two states: the level kept, or lowered by one.
// A backward pass finds each state's cheapest way to the end of the block; a forward pass then
// follows the cheaper state of the first node. Only the two states of the latest node are held,
// and each earlier node leaves no more than which successor its states chose.
//
// A rate that both states have in common can sway a choice only through the rounding of the costs.
// So the backward pass leaves those rates out, and is repeated in full in the rare case that a
// choice was close enough for that to matter.
#include "encoder/search/trellis.h"

#include <algorithm>
#include <cstdlib>

#include "common/inverse_transform.h"
#include "encoder/bitstream/token_costs.h"
#include "encoder/search/rd.h"

namespace vek {

namespace {

// Twice the weight of rate, by reference class and plane type.
constexpr int plane_rd_mult[kCoefRefClasses][kPlaneTypes] = {{10, 6}, {8, 5}};

constexpr int kMaxLoweredLevel = 3;

// By magnitude; all from the last entry up are of one class.
constexpr int kTopEnergyLevel = zq5_extra_bits[TOK_CAT3].base;
constexpr auto kLevelEnergy = make_table<uint8_t, kTopEnergyLevel + 1>(
    [](int level) { return zq5_pt_energy_class[zq5_dct_cat_lt_10_value_tokens[level].token]; });
static_assert(kLevelEnergy[kTopEnergyLevel] == zq5_pt_energy_class[TOK_CAT6]);

// What stands after the last coefficient of a block is not coded.
constexpr int kNoRates[kTokenKinds] = {};

// The two states of the latest node, extended over any zeros in front of it. Each is a way to the
// end of the block. Its rate is without its first token, whose rate depends on what comes before.
struct Frontier {
  int kept_token;
  int lowered_token;
  int kept_rate;      // Only in a full pass.
  int rate_gap;       // Of the lowered state over the kept one, as is the next.
  int64_t error_gap;  // Squared error.
  bool forked;        // Whether the lowered state is an alternative at all.
};

struct TrellisNodes {
  int count;
  int16_t position[kMaxTxCoefficients];     // In the scan, ascending.
  uint8_t lowers_next[kMaxTxCoefficients];  // Bit 0: when kept; bit 1: when lowered.
  uint8_t energy[kMaxTxCoefficients];       // By raster position.
};

// The transform block and its prices.
struct Trellis {
  const tran_low_t* coeff;
  tran_low_t* qcoeff;
  tran_low_t* dqcoeff;
  const int16_t* dequant;
  int scale;
  int coefficient_count;
  const int16_t* scan;
  const int16_t* neighbors;
  const uint8_t* bands;
  const TokenCostTable& costs;
  int rd_mult;
  int rd_div;
};

void find_nodes(const Trellis& t, int eob, TrellisNodes& nodes) {
  int count = 0;
  for (int position = 0; position < eob; ++position) {
    const int raster = t.scan[position];
    const int magnitude = std::abs(t.qcoeff[raster]);
    nodes.energy[raster] = kLevelEnergy[std::min(magnitude, kTopEnergyLevel)];
    nodes.position[count] = static_cast<int16_t>(position);
    count += magnitude != 0;
  }
  nodes.count = count;
}

// The rate of each token at a scan position after the first.
inline const int* token_rates(const Trellis& t, const TrellisNodes& nodes, int position,
                              bool after_zero) {
  const int context = get_coef_context(t.neighbors, nodes.energy, position);
  return t.costs[t.bands[position]][after_zero][context];
}

inline const int* rates_after(const Trellis& t, const TrellisNodes& nodes, int position,
                              bool is_zero) {
  return position + 1 < t.coefficient_count ? token_rates(t, nodes, position + 1, is_zero)
                                            : kNoRates;
}

// Masks stand in for branches in this file wherever either outcome is as likely as the other.
constexpr int mask_of(bool condition) { return -int{condition}; }

// The backward pass.
template <bool kFull>
class NodeSearch {
 public:
  NodeSearch(const Trellis& trellis, TrellisNodes& nodes) : t_(trellis), nodes_(nodes) {}

  // Returns whether the first node is lowered.
  bool run(int context) {
    for (int node = nodes_.count - 1; node >= 0; --node) {
      add_node(node);
      const int end = nodes_.position[node];
      // Loaded either way, so that the first node takes no branch of its own.
      const int before = nodes_.position[std::max(node - 1, 0)];
      const int start = node > 0 ? before + 1 : 0;
      if (start < end) cross_zeros(start, end);
    }
    frontier_.forked = true;
    return way_on(t_.costs[0][0][context]).lowers_next;
  }

  bool had_close_choice() const { return had_close_choice_; }
  // Whether any node's kept state goes on to a lowered one.
  bool lowers_any() const { return lowers_any_; }

 private:
  // The cheaper way on through the frontier. Rate and error are beyond those of its kept state.
  struct Way {
    int rate;
    int64_t error;
    bool lowers_next;
  };

  // Given the rates of the two states' first tokens.
  Way way_on(int kept_rate, int lowered_rate) {
    constexpr int kUnit = 1 << kProbCostShift;  // The costs here are not yet divided by it.
    const int rate_gap = frontier_.rate_gap + lowered_rate - kept_rate;
    int64_t cost_gap =
        int64_t{rate_gap} * t_.rd_mult + frontier_.error_gap * (int64_t{kUnit} << t_.rd_div);
    if constexpr (kFull) {
      cost_gap += (int64_t{frontier_.kept_rate + kept_rate} * t_.rd_mult + kUnit / 2) % kUnit;
    } else if (static_cast<uint64_t>(cost_gap + kUnit) < kUnit) [[unlikely]] {
      had_close_choice_ = true;
    }
    const bool lower = frontier_.forked & (cost_gap < 0);
    return {kept_rate + (rate_gap & mask_of(lower)), frontier_.error_gap & mask_of(lower), lower};
  }

  Way way_on(const int* rates) {
    return way_on(rates[frontier_.kept_token], rates[frontier_.lowered_token]);
  }

  // The rates of the tokens after the level at `position`, as it stands and lowered by one. Both
  // are in context with the level at `position` itself: lowering it takes one from the energy of
  // each neighbour that it is.
  struct SuccessorRates {
    const int* kept;
    const int* lowered;
  };

  SuccessorRates successor_rates(int position, int raster, bool lowered_is_zero) const {
    const int next = position + 1;
    if (next >= t_.coefficient_count) return {kNoRates, kNoRates};
    const int16_t* const pair = t_.neighbors + 2 * next;
    const int sum = 1 + nodes_.energy[pair[0]] + nodes_.energy[pair[1]];
    const int own = (pair[0] == raster) + (pair[1] == raster);
    const auto& band = t_.costs[t_.bands[next]];
    return {band[0][sum >> 1], band[lowered_is_zero][(sum - own) >> 1]};
  }

  // Moves the frontier back to `node`, which lies right in front of it.
  void add_node(int node) {
    const int position = nodes_.position[node];
    const int raster = t_.scan[position];
    const int magnitude = std::abs(t_.qcoeff[raster]);

    // A small level is worth a try if the quantizer rounded it up.
    const int step = t_.dequant[raster != 0];
    const int value = magnitude * step;
    const int excess = value - (std::abs(t_.coeff[raster]) << t_.scale);
    const unsigned window = (step - 1) & mask_of(magnitude <= kMaxLoweredLevel);
    if (static_cast<unsigned>(excess - 1) < window) {  // 0 < excess < step, in one branch.
      const int error = excess - (value & t_.scale);   // Half scale drops the value's last bit.
      return fork(node, position, raster, magnitude, step * (step - 2 * error));
    }

    const LevelCost own = level_cost(magnitude);
    // Past a frontier that is not forked, no choice remains; only a full pass counts the rates.
    if (kFull || frontier_.forked) {
      const Way kept = way_on(rates_after(t_, nodes_, position, /*is_zero=*/false));
      nodes_.lowers_next[node] = kept.lowers_next;
      lowers_any_ |= kept.lowers_next;
      frontier_.kept_rate += kept.rate + own.extra_rate;
    } else {
      nodes_.lowers_next[node] = 0;
    }
    frontier_ = {own.token, own.token, frontier_.kept_rate, 0, 0, false};
  }

  // The same for a node that may be lowered, at the price of `added_error`.
  void fork(int node, int position, int raster, int magnitude, int added_error) {
    // These levels are their own tokens and energy classes, and only their sign is an extra bit.
    static_assert(TOK_ZERO == 0 && TOK_THREE == kMaxLoweredLevel && kLevelEnergy[1] == 1 &&
                  kLevelEnergy[2] == 2 && kLevelEnergy[3] == 3);
    const int level = magnitude - 1;
    const SuccessorRates rates = successor_rates(position, raster, level == 0);
    // A zero in front of the end of block only moves the end.
    const int kept_ends = mask_of((level == 0) & (frontier_.kept_token == TOK_EOB));
    const int lowered_ends = mask_of((level == 0) & (frontier_.lowered_token == TOK_EOB));
    Way kept;
    Way lowered;
    if (kFull || frontier_.forked) {
      kept = way_on(rates.kept);
      lowered = way_on(rates.lowered[frontier_.kept_token] & ~kept_ends,
                       rates.lowered[frontier_.lowered_token] & ~lowered_ends);
    } else {  // Both go on through the kept state.
      kept = {rates.kept[frontier_.kept_token], 0, false};
      lowered = {rates.lowered[frontier_.kept_token] & ~kept_ends, 0, false};
    }
    const int ends = kept_ends | (lowered_ends & mask_of(lowered.lowers_next));

    nodes_.lowers_next[node] = static_cast<uint8_t>(kept.lowers_next | lowered.lowers_next << 1);
    lowers_any_ |= kept.lowers_next;
    frontier_ = {.kept_token = magnitude,
                 .lowered_token = level | (TOK_EOB & ends),
                 .kept_rate = frontier_.kept_rate + kept.rate + kOneBitCost,
                 .rate_gap = lowered.rate - kept.rate - (kOneBitCost & mask_of(level == 0)),
                 .error_gap = lowered.error - kept.error + added_error,
                 .forked = true};
  }

  // Extends the frontier from the node at `end` back over the zeros from `start` on.
  void cross_zeros(int start, int end) {
    if (kFull || frontier_.forked) {
      const bool lowered_has_ended = frontier_.lowered_token == TOK_EOB;
      int zeros_rate = 0;
      if (kFull || lowered_has_ended) {
        for (int position = start + 1; position < end; ++position) {
          zeros_rate += token_rates(t_, nodes_, position, /*after_zero=*/true)[TOK_ZERO];
        }
      }
      const int* const rates = token_rates(t_, nodes_, end, /*after_zero=*/true);
      const int kept_rate = zeros_rate + rates[frontier_.kept_token];
      const int lowered_rate = lowered_has_ended ? 0 : zeros_rate + rates[frontier_.lowered_token];
      frontier_.kept_rate += kept_rate;
      frontier_.rate_gap += lowered_rate - kept_rate;
      frontier_.forked = frontier_.rate_gap != 0;
    }
    frontier_.kept_token = TOK_ZERO;
    if (frontier_.lowered_token != TOK_EOB) frontier_.lowered_token = TOK_ZERO;
  }

  const Trellis& t_;
  TrellisNodes& nodes_;
  Frontier frontier_ = {TOK_EOB, TOK_EOB, 0, 0, 0, false};
  bool had_close_choice_ = false;
  bool lowers_any_ = false;
};

// Where the chosen way leaves the quantizer's levels.
struct Choice {
  bool lowers_first;
  bool changes_any;
};

template <bool kFull>
Choice choose(NodeSearch<kFull>& search, int context) {
  const bool lowers_first = search.run(context);
  return {lowers_first, lowers_first || search.lowers_any()};
}

[[gnu::cold, gnu::noinline]] Choice search_nodes_in_full(Trellis t, TrellisNodes& nodes,
                                                         int context) {
  NodeSearch<true> search(t, nodes);
  return choose(search, context);
}

Choice search_nodes(const Trellis& t, TrellisNodes& nodes, int context) {
  NodeSearch<false> search(t, nodes);
  const Choice choice = choose(search, context);
  return search.had_close_choice() ? search_nodes_in_full(t, nodes, context) : choice;
}

// Lowers the levels along the chosen way and returns the new end of block.
int apply_choices(const Trellis& t, const TrellisNodes& nodes, bool lower) {
  int eob = 0;
  for (int node = 0; node < nodes.count; ++node) {
    const int position = nodes.position[node];
    const int raster = t.scan[position];
    const int level = t.qcoeff[raster] - ((t.qcoeff[raster] >> 15 | 1) & mask_of(lower));
    const int value = level * t.dequant[raster != 0];
    t.qcoeff[raster] = wrap16(level);
    t.dqcoeff[raster] = wrap16((value + (value >> 31 & t.scale)) >> t.scale);  // Towards zero.
    eob = level != 0 ? position + 1 : eob;
    lower = nodes.lowers_next[node] >> lower & 1;
  }
  return eob;
}

}  // namespace

[[gnu::flatten, gnu::noinline]] int zq5_optimize_b(EncoderBlock& block, int plane, int block_index,
                                                   TX_SIZE tx_size, int context) {
  const EncoderBlockPlane& p = block.planes[plane];
  const PlaneBlockContext& pd = block.block_ctx.planes[plane];
  const TX_SIZE square = txsize_sqr_map[tx_size];
  const ScanOrder& order =
      zq5_intra_scan_orders[square][get_tx_type(block.block_ctx, plane, tx_size)];
  const PlaneType plane_type = plane_type_of(plane);
  const bool inter = is_inter_block(mode_info_of(block));
  const int offset = 16 * block_index;
  const Trellis trellis = {.coeff = p.coeff + offset,
                           .qcoeff = p.qcoeff + offset,
                           .dqcoeff = pd.dqcoeff + offset,
                           .dequant = pd.dequant,
                           .scale = get_tx_scale(tx_size),
                           .coefficient_count = tx_size_2d[tx_size],
                           .scan = order.scan,
                           .neighbors = order.neighbors,
                           .bands = get_band_table(tx_size),
                           .costs = block.token_costs[square][plane_type][inter],
                           .rd_mult = block.rd_mult * plane_rd_mult[inter][plane_type] >> 1,
                           .rd_div = block.rd_div};

  TrellisNodes nodes;
  find_nodes(trellis, p.eobs[block_index], nodes);
  const Choice choice = search_nodes(trellis, nodes, context);
  if (!choice.changes_any) return p.eobs[block_index];
  const int eob = apply_choices(trellis, nodes, choice.lowers_first);
  p.eobs[block_index] = static_cast<uint16_t>(eob);
  return eob;
}

}  // namespace vek
