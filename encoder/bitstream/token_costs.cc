/*
 * Prices symbols without writing them. The tree functions fill a table with the rate of each leaf,
 * and zq5_cost_coeffs adds up table rates for a block's quantized levels in scan order. It does so
 * with contexts taken from the neighbours, or with guessed ones when speed matters more.
 */
#include "encoder/bitstream/token_costs.h"

namespace vek {

namespace {

// Writes the rates of the leaves below `node`, which costs `path_rate` to reach.
void cost(int* costs, const TreeIndex* tree, const uint8_t* probs, int node, int path_rate) {
  // A node takes two tree entries but one probability, hence node / 2. A positive entry leads to
  // another node; otherwise its negation is the leaf, so -3 fills costs[3]. Leaf 0 is unambiguous,
  // since the root is nobody's child.
  for (int branch = 0; branch < 2; ++branch) {
    const int rate = path_rate + cost_bit(probs[node / 2], branch);
    const TreeIndex child = tree[node + branch];
    if (child > 0) {
      cost(costs, tree, probs, child, rate);
    } else {
      costs[-child] = rate;
    }
  }
}

// In both loops the contexts follow from the levels alone, so no step waits for the rate of
// another, and the only branch that depends on the data is the rare one to TOK_CAT6.
int exact_levels_rate(const TokenCostTable& costs, const tran_low_t* levels, int eob, int context,
                      TX_SIZE tx_size, const ScanOrder& scan_order) {
  const int16_t* const scan = scan_order.scan;
  const int16_t* const neighbors = scan_order.neighbors;
  const uint8_t* const bands = get_band_table(tx_size);
  uint8_t energy[kMaxTxCoefficients];
  int rate = 0;
  int after_zero = 0;
  for (int position = 0; position < eob; ++position) {
    const int raster = scan[position];
    const LevelCost level = level_cost(levels[raster]);
    rate += level.extra_rate + costs[bands[position]][after_zero][context][level.token];
    // Must be stored before the next context is computed, because that reads the energies of
    // levels already visited.
    energy[raster] = level.energy;
    context = get_coef_context(neighbors, energy, position + 1);
    after_zero = level.token == TOK_ZERO;
  }
  // A full block needs no end token. For 4x4, eob 16 adds nothing, while eob 5 adds TOK_EOB at
  // position 5, in band 2.
  return eob < tx_size_2d[tx_size] ? rate + costs[bands[eob]][0][context][TOK_EOB] : rate;
}

int fast_levels_rate(const TokenCostTable& costs, const tran_low_t* levels, int eob, int context,
                     TX_SIZE tx_size, const int16_t* scan) {
  const uint8_t* const bands = get_band_table(tx_size);
  const LevelCost first = level_cost(levels[0]);
  int rate = first.extra_rate + costs[0][0][context][first.token];
  bool after_zero = first.token == TOK_ZERO;
  for (int position = 1; position < eob; ++position) {
    const LevelCost level = level_cost(levels[scan[position]]);
    // `after_zero` serves both as the table's row and as the guessed context, so no energies are
    // kept.
    rate += level.extra_rate + costs[bands[position]][after_zero][after_zero][level.token];
    after_zero = level.token == TOK_ZERO;
  }
  return eob < tx_size_2d[tx_size] ? rate + costs[bands[eob]][0][after_zero][TOK_EOB] : rate;
}

}  // namespace

void zq5_cost_tokens(int* costs, const uint8_t* probs, const TreeIndex* tree) {
  cost(costs, tree, probs, 0, 0);
}

void zq5_cost_tokens_skip(int* costs, const uint8_t* probs, const TreeIndex* tree) {
  // The root's first entry must be a leaf and its second a node.
  costs[-tree[0]] = cost_zero(probs[0]);
  cost(costs, tree, probs, tree[1], 0);
}

int zq5_cost_coeffs(const EncoderBlock& block, int plane, int block_index, int context,
                    TX_SIZE tx_size, const ScanOrder& scan_order, bool fast) {
  const bool inter = is_inter_block(mode_info_of(block));
  const TokenCostTable& costs =
      block.token_costs[txsize_sqr_map[tx_size]][plane_type_of(plane)][inter];
  const EncoderBlockPlane& p = block.planes[plane];
  const int eob = p.eobs[block_index];
  if (eob == 0) return costs[0][0][context][TOK_EOB];

  // Block indices count units of 16 coefficients: index 4 starts at level 64.
  const tran_low_t* const levels = p.qcoeff + 16 * block_index;
  return fast ? fast_levels_rate(costs, levels, eob, context, tx_size, scan_order.scan)
              : exact_levels_rate(costs, levels, eob, context, tx_size, scan_order);
}

}  // namespace vek
