/*
 * Walks the transform blocks of a block, plane by plane, and depending on the run writes their
 * coefficient tokens, adds up their rate, or does neither. In each of these runs it then updates
 * the above and left nonzero contexts, which are the state that the blocks share. A transform
 * block's first context comes from what earlier blocks left there, so the update must follow that
 * block's own tokens or cost and precede the next block. The two queries at the end only read the
 * ends of block.
 */
#include "encoder/bitstream/tokenizer.h"

#include "common/neighbor_contexts.h"
#include "encoder/bitstream/token_costs.h"
#include "encoder/encoder_instance.h"

namespace vek {

namespace {

// A transform block of the current block; `index`, `row` and `col` are in 4x4 units.
struct TransformBlock {
  int plane;
  int index;
  int row;
  int col;
  TX_SIZE size;
};

template <typename Visitor>
void for_each_transform_block(const EncoderBlock& block, BlockSize bsize, int plane,
                              Visitor&& visit) {
  zq5_foreach_transformed_block_in_plane(
      block.block_ctx, bsize, plane,
      [&](int, int index, int row, int col, BlockSize, TX_SIZE size) {
        visit(TransformBlock{plane, index, row, col, size});
      });
}

// The number of scan positions that tokenize_b codes for the block; 0 means that it has no
// coefficients.
int eob_of(const EncoderBlock& block, const TransformBlock& tx) {
  return block.planes[tx.plane].eobs[tx.index];
}

int first_context(const BlockContext& xd, const TransformBlock& tx) {
  const PlaneBlockContext& pd = xd.planes[tx.plane];
  return get_entropy_context(tx.size, pd.above_nonzero + tx.col, pd.left_nonzero + tx.row);
}

const ScanOrder& scan_order_of(const BlockContext& xd, const TransformBlock& tx) {
  return zq5_intra_scan_orders[txsize_sqr_map[tx.size]][get_tx_type(xd, tx.plane, tx.size)];
}

void set_entropy_context_b(const EncoderBlock& block, const TransformBlock& tx) {
  zq5_set_contexts(block.block_ctx, tx.plane, tx.size, eob_of(block, tx) > 0, tx.col, tx.row);
}

int cost_coeffs_b(const EncoderBlock& block, const TransformBlock& tx) {
  const BlockContext& xd = block.block_ctx;
  return zq5_cost_coeffs(block, tx.plane, tx.index, first_context(xd, tx), tx.size,
                         scan_order_of(xd, tx), /*fast=*/false);
}

// Appends the tokens at `out` and counts them. Returns their end.
CoefficientToken* tokenize_b(const CommonState& cm, EncoderThreadData& td, const TransformBlock& tx,
                             CoefficientToken* out) {
  const EncoderBlock& block = td.block;
  const BlockModeInfo& mi = mode_info_of(block);
  const TX_SIZE square = txsize_sqr_map[tx.size];
  const PlaneType type = plane_type_of(tx.plane);
  const bool inter = is_inter_block(mi);
  const auto& probs = cm.fc->coef_probs[square][type][inter];
  const auto& cdfs = cm.fc->coef_cdfs[square][type][inter];
  auto& token_counts = td.rd_counts.coef_counts[square][type][inter];
  auto& eob_branch_counts = td.counts->eob_branch[square][type][inter];

  const ScanOrder order = scan_order_of(block.block_ctx, tx);
  const uint8_t* const bands = get_band_table(tx.size);
  // An index counts 4x4 units of 16 coefficients each, so the block at index 4 starts at
  // coefficient 64.
  const tran_low_t* const levels = block.planes[tx.plane].qcoeff + 16 * tx.index;
  const int eob = eob_of(block, tx);

  uint8_t energy[kMaxTxCoefficients];
  int context = first_context(block.block_ctx, tx);
  bool after_zero = false;
  for (int position = 0; position < eob; ++position) {
    const int band = bands[position];
    const int raster = order.scan[position];
    const auto [token, extra] = level_token(levels[raster]);
    *out++ = {probs[band][context], cdfs[band][context], extra, token, after_zero};
    ++token_counts[band][context][token];
    // No end-of-block check follows a zero, so only the other positions count one. Levels 5, 0, 3
    // with an eob of 3 count two here, for the 5 and the 0, and the TOK_EOB below adds a third.
    eob_branch_counts[band][context] += !after_zero;

    after_zero = token == TOK_ZERO;
    energy[raster] = zq5_pt_energy_class[token];
    // Must come after the store to `energy`, because the next context is derived from the energies
    // of positions already coded. The value from the last round serves the TOK_EOB below.
    context = get_coef_context(order.neighbors, energy, position + 1);
  }

  // A block whose eob reaches its full size needs no TOK_EOB. Under the segment's skip feature the
  // limit is 0, so none is written there either.
  const int limit = segfeature_active(cm.seg, mi.segment, SEGF_SKIP) ? 0 : tx_size_2d[tx.size];
  if (eob < limit) {
    const int band = bands[eob];
    *out++ = {probs[band][context], nullptr, 0, TOK_EOB, false};
    ++token_counts[band][context][TOK_EOB];
    ++eob_branch_counts[band][context];
  }
  return out;
}

// Whether the end of block of any transform block of the plane exceeds limit(its size).
template <typename Limit>
bool any_eob_above(const EncoderBlock& block, BlockSize bsize, int plane, Limit limit) {
  bool found = false;
  for_each_transform_block(block, bsize, plane, [&](const TransformBlock& tx) {
    found |= eob_of(block, tx) > limit(tx.size);
  });
  return found;
}

}  // namespace

void zq5_tokenize_sb(const EncoderInstance& cpi, EncoderThreadData& td, CoefficientToken*& cursor,
                     TokenRun run, BlockSize bsize, int* rate) {
  const EncoderBlock& block = td.block;
  const BlockModeInfo& mi = mode_info_of(block);
  if (run == kOutputRun && !segfeature_active(cpi.cm.seg, mi.segment, SEGF_SKIP)) {
    ++td.counts->skip[get_skip_context(block.block_ctx)][mi.skip_flag];
  }
  // A skipped block leaves `cursor` and `rate` as they were: it gets no tokens, not even the
  // end-of-plane ones.
  if (mi.skip_flag) {
    zq5_reset_skip_context(block.block_ctx, bsize);
    return;
  }

  for (int plane = 0; plane < kPlanes; ++plane) {
    for_each_transform_block(block, bsize, plane, [&](const TransformBlock& tx) {
      if (run == kOutputRun) cursor = tokenize_b(cpi.cm, td, tx, cursor);
      // Adds to `rate` without clearing it, so the caller sets the starting value. With a null
      // `rate` a cost run does the same as a dry run.
      if (run == kCostRun && rate) *rate += cost_coeffs_b(block, tx);
      set_entropy_context_b(block, tx);
    });
    // Only the token field is set; the other fields of this entry carry no meaning.
    if (run == kOutputRun) (cursor++)->token = kEndOfPlaneToken;
  }
}

bool zq5_is_skippable_in_plane(const EncoderBlock& block, BlockSize bsize, int plane) {
  return !any_eob_above(block, bsize, plane, [](TX_SIZE) { return 0; });
}

bool zq5_has_high_freq_in_plane(const EncoderBlock& block, BlockSize bsize, int plane) {
  // An eob of 4 is enough in a 4x4 block, while a larger block needs at least 11.
  return any_eob_above(block, bsize, plane, [](TX_SIZE size) { return size == TXS_4X4 ? 3 : 10; });
}

}  // namespace vek
