// The rates of tree-coded symbols and of quantized coefficients, in 1/512 bit.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/coef_tokens.h"
#include "common/scan.h"
#include "encoder/search/encoder_block.h"
#include "vek_dsp/prob.h"
#include "vek_dsp/prob_cost.h"

namespace vek {

// Writes the rate of every leaf of `tree`.
void zq5_cost_tokens(int* costs, const uint8_t* probs, const TreeIndex* tree);

// The same, except that only the first leaf pays for the root decision.
void zq5_cost_tokens_skip(int* costs, const uint8_t* probs, const TreeIndex* tree);

// The rate of one quantized transform block whose first token has `context`. With `fast`, each
// token's context is guessed from the one before it.
int zq5_cost_coeffs(const EncoderBlock& block, int plane, int block_index, int context,
                    TX_SIZE tx_size, const ScanOrder& scan_order, bool fast);

// ---- Bands ----

using BandRow = std::array<uint16_t, kCoefBands + 2>;

// By TX_SIZE: the first scan position of each band, then the number of coefficients, then 0.
inline constexpr auto band_cum_count_table = make_table<BandRow, kAllTxSizes>([](int tx) {
  const uint8_t* bands = get_band_table(TX_SIZE(tx));
  BandRow starts{};
  for (int position = 0; position < tx_size_2d[tx]; ++position) {
    starts[bands[position] + 1] = static_cast<uint16_t>(position + 1);
  }
  return starts;
});

// By TX_SIZE: the number of scan positions in each band, then zeros.
inline constexpr auto band_count_table = make_table<BandRow, kAllTxSizes>([](int tx) {
  const BandRow& starts = band_cum_count_table[tx];
  BandRow counts{};
  for (int band = 0; band < kCoefBands; ++band) counts[band] = starts[band + 1] - starts[band];
  return counts;
});

static_assert(band_cum_count_table[TXS_4X4] == BandRow{0, 1, 3, 6, 10, 13, 16, 0});
static_assert(band_count_table[TXS_32X32] == BandRow{1, 2, 3, 4, 11, 1003, 0, 0});
static_assert(band_count_table[TXS_8X4] == BandRow{1, 2, 3, 4, 8, 14, 0, 0});

// ---- Quantized levels ----

struct TokenValue {
  TokenKind token;
  int16_t extra;  // The magnitude above the token's base, then the sign in bit 0.
};

// Levels up to this magnitude are looked up whole; the others are TOK_CAT6.
inline constexpr int kMaxTabledLevel = zq5_extra_bits[TOK_CAT6].base - 1;
inline constexpr int kTabledLevels = 2 * kMaxTabledLevel + 1;

constexpr bool is_tabled_level(int level) {
  return level >= -kMaxTabledLevel && level <= kMaxTabledLevel;
}

constexpr TokenValue make_token_value(TokenKind token, int level) {
  const int offset = (level < 0 ? -level : level) - zq5_extra_bits[token].base;
  return {token, wrap16(offset << 1 | (level < 0))};
}

// The rate of the low `bits` bits of `value`, most significant first.
constexpr int extra_bits_cost(const uint8_t* probs, int bits, int value) {
  int rate = 0;
  for (int i = 0; i < bits; ++i) rate += cost_bit(probs[i], value >> (bits - 1 - i) & 1);
  return rate;
}

inline constexpr auto kLevelTokens = make_table<TokenValue, kTabledLevels>([](int index) {
  const int level = index - kMaxTabledLevel;
  int token = TOK_CAT5;
  while (zq5_extra_bits[token].base > std::max(level, -level)) --token;
  return make_token_value(TokenKind(token), level);
});

inline constexpr auto kLevelCosts = make_table<int16_t, kTabledLevels>([](int index) {
  const auto [token, extra] = kLevelTokens[index];
  const TokenExtraBits& code = zq5_extra_bits[token];
  return token == TOK_ZERO ? 0 : extra_bits_cost(code.probs, code.bits, extra >> 1) + kOneBitCost;
});

// By signed level: its token, and the rate of its extra bits and sign.
inline constexpr const TokenValue* zq5_dct_cat_lt_10_value_tokens = &kLevelTokens[kMaxTabledLevel];
inline constexpr const int16_t* zq5_dct_cat_lt_10_value_cost = &kLevelCosts[kMaxTabledLevel];

// The extra bits of TOK_CAT6 are costed in two parts; the low one includes the sign.
inline constexpr int kCat6LowBits = 8;
inline constexpr int kCat6HighBits = zq5_extra_bits[TOK_CAT6].bits - kCat6LowBits;

inline constexpr auto zq5_cat6_low_cost = make_table<int16_t, 1 << kCat6LowBits>([](int low) {
  return extra_bits_cost(zq5_cat6_prob + kCat6HighBits, kCat6LowBits, low) + kOneBitCost;
});
inline constexpr auto zq5_cat6_high_cost = make_table<int, 1 << kCat6HighBits>(
    [](int high) { return extra_bits_cost(zq5_cat6_prob, kCat6HighBits, high); });

static_assert(zq5_cat6_low_cost[0] == 3378 && zq5_cat6_high_cost[0] == 88);

inline TokenValue level_token(int level) {
  if (is_tabled_level(level)) [[likely]]
    return zq5_dct_cat_lt_10_value_tokens[level];
  return make_token_value(TOK_CAT6, level);
}

// The token of a quantized level, the rate of its extra bits and sign, and the token's energy
// class.
struct LevelCost {
  TokenKind token;
  int extra_rate;
  uint8_t energy;
};

// The same for the tabled levels, packed so that one load fetches it.
struct PackedLevelCost {
  int16_t extra_rate;
  TokenKind token;
  uint8_t energy;
};

inline constexpr auto kPackedLevelCosts = make_table<PackedLevelCost, kTabledLevels>([](int index) {
  const TokenKind token = kLevelTokens[index].token;
  return PackedLevelCost{kLevelCosts[index], token, zq5_pt_energy_class[token]};
});

inline LevelCost level_cost(int level) {
  if (is_tabled_level(level)) [[likely]] {
    const PackedLevelCost& packed = kPackedLevelCosts[level + kMaxTabledLevel];
    return {packed.token, packed.extra_rate, packed.energy};
  }
  const int offset = std::max(level, -level) - zq5_extra_bits[TOK_CAT6].base;
  return {TOK_CAT6,
          zq5_cat6_low_cost[offset & ((1 << kCat6LowBits) - 1)] +
              zq5_cat6_high_cost[offset >> kCat6LowBits],
          zq5_pt_energy_class[TOK_CAT6]};
}

}  // namespace vek
