#include "decoder/decode_tokens.h"

#include <algorithm>

#include "common/coef_tokens.h"
#include "common/inverse_transform.h"

namespace vek {

namespace {

// The probabilities and counts of one transform size, plane type and reference class, each by band
// and context. Whether the frame counts is decided at compile time, outside the token loop.
template <bool kCounting>
struct TokenModel {
  const uint8_t (*probs)[kCoefContexts][kCoefModelNodes];
  const uint16_t (*cdfs)[kCoefContexts][kTokenKinds];
  uint32_t (*token_counts)[kCoefContexts][kCoefCountClasses] = nullptr;
  uint32_t (*eob_branch_counts)[kCoefContexts] = nullptr;

  TokenModel(const BlockContext& xd, int plane, TX_SIZE tx_size) {
    const TX_SIZE square = txsize_sqr_map[tx_size];
    const PlaneType type = plane_type_of(plane);
    const bool inter = is_inter_block(*xd.mode_info[0]);
    probs = xd.fc->coef_probs[square][type][inter];
    cdfs = xd.fc->coef_cdfs[square][type][inter];
    if constexpr (kCounting) {
      token_counts = xd.counts->coef[square][type][inter];
      eob_branch_counts = xd.counts->eob_branch[square][type][inter];
    }
  }

  void count(int band, int context, CoefCountClass token_class) const {
    if constexpr (kCounting) ++token_counts[band][context][token_class];
  }

  [[gnu::always_inline]] bool read_end_of_block(BoolReader& reader, int band, int context) const {
    if constexpr (kCounting) ++eob_branch_counts[band][context];
    if (vek_read_(reader, probs[band][context][kEobNode])) return false;
    count(band, context, kCountEob);
    return true;
  }

  [[gnu::always_inline]] bool read_zero(BoolReader& reader, int band, int context) const {
    if (vek_read_(reader, probs[band][context][kZeroNode])) return false;
    count(band, context, kCountZero);
    return true;
  }

  [[gnu::always_inline]] int read_nonzero_token(BoolReader& reader, int band, int context) const {
    const int token = TOK_ONE + vek_read_cdf_symbol(reader, cdfs[band][context], kNonzeroTokens);
    count(band, context, token == TOK_ONE ? kCountOne : kCountTwoOrMore);
    return token;
  }
};

[[gnu::always_inline]] inline int read_magnitude(BoolReader& reader, int token, TX_SIZE tx_size) {
  if (token <= TOK_FOUR) [[likely]] {
    return token;
  }
  const TokenExtraBits& extra = zq5_extra_bits[token];
  int offset = 0;
  for (int bit = token == TOK_CAT6 ? cat6_skipped_bits(tx_size) : 0; bit < extra.bits; ++bit) {
    offset = 2 * offset + vek_read_(reader, extra.probs[bit]);
  }
  return extra.base + offset;
}

// Reads a block that is known not to be empty.
template <bool kCounting>
[[gnu::noinline]] CodedExtent decode_coefs(const BlockContext& xd, int plane,
                                           const ScanOrder& scan_order, TX_SIZE tx_size,
                                           int context, BoolReader& tile_reader) {
  const TokenModel<kCounting> model(xd, plane, tx_size);
  const PlaneBlockContext& pd = xd.planes[plane];
  tran_low_t* const dqcoeff = pd.dqcoeff;
  const int16_t* const dequant = pd.segment_dequant[xd.mode_info[0]->segment];
  const int shift = get_tx_scale(tx_size);
  const int16_t* const scan = scan_order.scan;
  const int16_t* const neighbors = scan_order.neighbors;
  const uint8_t* const bands = get_band_table(tx_size);
  const int positions = tx_size_2d[tx_size];

  // The stores below could alias the tile's reader, but not this copy: it stays in registers.
  BoolReader reader = tile_reader;
  // By raster position. Neighbours come earlier in the scan, so they have always been written.
  uint8_t token_cache[kMaxTxCoefficients];
  int max_raster_index = 0;
  int position = 0;
  int band = 0;
  while (true) {
    const int raster_index = scan[position];
    const bool is_zero = model.read_zero(reader, band, context);
    if (is_zero) {
      token_cache[raster_index] = 0;
    } else {
      const int token = model.read_nonzero_token(reader, band, context);
      const int value = read_magnitude(reader, token, tx_size) * dequant[position > 0] >> shift;
      const int sign = -vek_read_raw_bit(reader);  // A mask, since a branch would be a coin toss.
      dqcoeff[raster_index] = wrap16((value ^ sign) - sign);
      token_cache[raster_index] = zq5_pt_energy_class[token];
      max_raster_index = std::max(max_raster_index, raster_index);
    }

    if (++position == positions) break;
    band = bands[position];
    context =
        (token_cache[neighbors[2 * position]] + token_cache[neighbors[2 * position + 1]] + 1) >> 1;
    // A block never ends on a zero, so that decision is not coded after one.
    if (!is_zero && model.read_end_of_block(reader, band, context)) break;
  }
  tile_reader.coder = reader.coder;
  return {position, max_raster_index};
}

// Many blocks are empty. They are spared the set-up of the token loop.
template <bool kCounting>
[[gnu::always_inline]] inline CodedExtent decode_unless_empty(const BlockContext& xd, int plane,
                                                              const ScanOrder& scan_order,
                                                              TX_SIZE tx_size, int context,
                                                              BoolReader& reader) {
  if (TokenModel<kCounting>(xd, plane, tx_size).read_end_of_block(reader, 0, context)) return {};
  return decode_coefs<kCounting>(xd, plane, scan_order, tx_size, context, reader);
}

}  // namespace

CodedExtent zq5_decode_block_tokens(const BlockContext& xd, int plane, const ScanOrder& scan_order,
                                    int col, int row, TX_SIZE tx_size, BoolReader& reader) {
  const PlaneBlockContext& pd = xd.planes[plane];
  const int context = get_entropy_context(tx_size, pd.above_nonzero + col, pd.left_nonzero + row);
  const CodedExtent coded =
      xd.counts ? decode_unless_empty<true>(xd, plane, scan_order, tx_size, context, reader)
                : decode_unless_empty<false>(xd, plane, scan_order, tx_size, context, reader);
  zq5_set_contexts(xd, plane, tx_size, coded.eob > 0, col, row);
  return coded;
}

}  // namespace vek
