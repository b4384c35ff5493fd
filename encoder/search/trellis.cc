// The trellis has a node at each nonzero level, with two states: the level kept, or lowered by one.
// A backward pass finds each state's cheapest way to the end of the block; a forward pass then
// follows the cheaper state of the first node. Only the two states of the latest node are held,
// and each earlier node leaves no more than which successor its states chose.
#include "encoder/search/trellis.h"

#include <algorithm>
#include <cstdlib>

#include "common/inverse_transform.h"
#include "encoder/bitstream/token_costs.h"
#include "encoder/search/rd.h"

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

// A way from some scan position to the end of the block.
struct TrellisState {
  int rate;       // Without `token` itself, whose rate depends on what comes before it.
  int token;      // The first on the way.
  int64_t error;  // Squared error beyond that of the quantizer's own levels.
};

// The states of the latest node, extended over any zeros in front of it.
struct Frontier {
  TrellisState kept;
  TrellisState lowered;
  bool forked;  // Whether `lowered` is an alternative at all.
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

// Puts `token` in front of a state, for `rate` and the rate of the state's own first token. A zero
// in front of the end of block only moves the end. Masks stand in for branches in this file
// wherever either outcome is as likely as the other.
inline void prepend(TrellisState& state, int token, const int* rates, int rate) {
  const int coded = -int{(token != TOK_ZERO) | (state.token != TOK_EOB)};
  state.rate += (rates[state.token] + rate) & coded;
  state.token = TOK_EOB + ((token - TOK_EOB) & coded);
}

// Extends the frontier from the node at `end` back over the zeros from `start` on.
inline void cross_zeros(const Trellis& t, const TrellisNodes& nodes, int start, int end,
                        Frontier& frontier) {
  int zeros_rate = 0;
  for (int position = start + 1; position < end; ++position) {
    zeros_rate += token_rates(t, nodes, position, /*after_zero=*/true)[TOK_ZERO];
  }
  const int* const rates = token_rates(t, nodes, end, /*after_zero=*/true);
  prepend(frontier.kept, TOK_ZERO, rates, zeros_rate);
  prepend(frontier.lowered, TOK_ZERO, rates, zeros_rate);
  frontier.forked = frontier.kept.rate != frontier.lowered.rate;
}

// Sets `best` to the cheaper state and returns whether that is the lowered one.
inline bool choose(const Trellis& t, const Frontier& ways, TrellisState& best) {
  const TrellisState& kept = ways.kept;
  const TrellisState& lowered = ways.lowered;
  const bool lower = ways.forked & (rd_cost(t.rd_mult, t.rd_div, lowered.rate, lowered.error) <
                                    rd_cost(t.rd_mult, t.rd_div, kept.rate, kept.error));
  const int mask = -int{lower};
  best = {kept.rate + ((lowered.rate - kept.rate) & mask),
          kept.token + ((lowered.token - kept.token) & mask),
          kept.error + ((lowered.error - kept.error) & mask)};
  return lower;
}

// The frontier with its first tokens paid for.
inline Frontier charged(Frontier frontier, const int* rates) {
  frontier.kept.rate += rates[frontier.kept.token];
  frontier.lowered.rate += rates[frontier.lowered.token];
  return frontier;
}

// The cheaper way on from `position` when its magnitude is lowered to `level`, without the error.
inline bool choose_after_lowering(const Trellis& t, TrellisNodes& nodes, int position, int level,
                                  Frontier next, TrellisState& best) {
  // Only the next position's context is still to be taken from this one.
  nodes.energy[t.scan[position]] = kLevelEnergy[level];
  const int* const rates = rates_after(t, nodes, position, level == 0);
  const int token = zq5_dct_cat_lt_10_value_tokens[level].token;
  prepend(next.kept, token, rates, 0);
  prepend(next.lowered, token, rates, 0);
  const bool lowers_next = choose(t, next, best);
  best.rate += zq5_dct_cat_lt_10_value_cost[level];
  return lowers_next;
}

// Moves the frontier back to `node`, which lies right in front of it.
inline void add_node(const Trellis& t, TrellisNodes& nodes, int node, Frontier& frontier) {
  const int position = nodes.position[node];
  const int raster = t.scan[position];
  const int magnitude = std::abs(t.qcoeff[raster]);
  const Frontier next = frontier;

  const LevelCost own = level_cost(magnitude);
  const int* const rates = rates_after(t, nodes, position, /*is_zero=*/false);
  int lowers_next = choose(t, charged(next, rates), frontier.kept);
  frontier.kept.rate += own.extra_rate;
  frontier.kept.token = own.token;

  // A small level is worth a try if the quantizer rounded it up.
  const int step = t.dequant[raster != 0];
  const int value = magnitude * step;
  const int excess = value - (std::abs(t.coeff[raster]) << t.scale);
  const unsigned window = magnitude <= kMaxLoweredLevel ? step - 1 : 0;
  if (static_cast<unsigned>(excess - 1) < window) {  // 0 < excess < step, in one branch.
    lowers_next |= choose_after_lowering(t, nodes, position, magnitude - 1, next, frontier.lowered)
                   << 1;
    const int error = excess - (value & t.scale);  // Half scale drops the value's last bit.
    frontier.lowered.error += (error - step) * (error - step) - error * error;
    frontier.forked = true;
  } else {
    frontier.lowered = frontier.kept;
    frontier.forked = false;
  }
  nodes.lowers_next[node] = static_cast<uint8_t>(lowers_next);
}

// The backward pass. Returns whether the first node is lowered.
bool search_nodes(const Trellis& t, TrellisNodes& nodes, int context) {
  constexpr TrellisState kEnd = {0, TOK_EOB, 0};
  Frontier frontier = {kEnd, kEnd, false};
  for (int node = nodes.count - 1; node >= 0; --node) {
    add_node(t, nodes, node, frontier);
    const int end = nodes.position[node];
    const int start = node > 0 ? nodes.position[node - 1] + 1 : 0;
    if (start < end) cross_zeros(t, nodes, start, end, frontier);
  }
  frontier.forked = true;
  TrellisState best;
  return choose(t, charged(frontier, t.costs[0][0][context]), best);
}

// Lowers the levels along the chosen way and returns the new end of block.
int apply_choices(const Trellis& t, const TrellisNodes& nodes, bool lower) {
  int eob = 0;
  for (int node = 0; node < nodes.count; ++node) {
    const int position = nodes.position[node];
    const int raster = t.scan[position];
    const int sign = t.qcoeff[raster] >> 15 | 1;
    const int level = sign * t.qcoeff[raster] - lower;
    t.qcoeff[raster] = wrap16(sign * level);
    t.dqcoeff[raster] = wrap16(sign * (level * t.dequant[raster != 0] >> t.scale));
    eob = level != 0 ? position + 1 : eob;
    lower = nodes.lowers_next[node] >> lower & 1;
  }
  return eob;
}

}  // namespace

[[gnu::flatten]] int zq5_optimize_b(EncoderBlock& block, int plane, int block_index,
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
  const int eob = apply_choices(trellis, nodes, search_nodes(trellis, nodes, context));
  p.eobs[block_index] = static_cast<uint16_t>(eob);
  return eob;
}
