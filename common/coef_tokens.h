// The alphabet of coefficient tokens: the band of each scan position, the magnitudes that the
// category tokens stand for, and the probabilities of their extra bits.
#pragma once

#include <array>
#include <cstdint>

#include "common/block_geometry.h"
#include "common/enums.h"

namespace vek {

// The band of each of N scan positions. The first five bands start at the same positions at every
// size; `last_band_start` is where the sixth takes over.
template <int N>
constexpr std::array<uint8_t, N> make_band_table(int last_band_start) {
  return make_table<uint8_t, N>([last_band_start](int position) {
    int band = 0;
    for (const int start : {1, 3, 6, 10, last_band_start}) band += position >= start;
    return band;
  });
}

inline constexpr auto zq5_coefband_trans_4x4 = make_band_table<16>(13);
inline constexpr auto zq5_coefband_trans_4x8_8x4 = make_band_table<32>(18);
inline constexpr auto zq5_coefband_trans_8x8plus = make_band_table<kMaxTxCoefficients>(21);

constexpr const uint8_t* get_band_table(TX_SIZE tx_size) {
  if (tx_size == TXS_4X4) return zq5_coefband_trans_4x4.data();
  if (tx_size == TXS_4X8 || tx_size == TXS_8X4) return zq5_coefband_trans_4x8_8x4.data();
  return zq5_coefband_trans_8x8plus.data();
}

// What a token contributes to the contexts of later coefficients.
inline constexpr uint8_t zq5_pt_energy_class[kTokenKinds] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5, 5};

// The context of the token at a scan position after the first. `energy` holds, by raster position,
// the classes of the tokens so far; `neighbors` is the scan order's.
constexpr int get_coef_context(const int16_t* neighbors, const uint8_t* energy, int position) {
  return (energy[neighbors[2 * position]] + energy[neighbors[2 * position + 1]] + 1) >> 1;
}

// The probabilities of the extra bits, most significant bit first.
inline constexpr uint8_t zq5_cat1_prob[] = {159};
inline constexpr uint8_t zq5_cat2_prob[] = {165, 145};
inline constexpr uint8_t zq5_cat3_prob[] = {173, 148, 140};
inline constexpr uint8_t zq5_cat4_prob[] = {176, 155, 140, 135};
inline constexpr uint8_t zq5_cat5_prob[] = {180, 157, 141, 134, 130};
inline constexpr uint8_t zq5_cat6_prob[] = {254, 254, 254, 252, 249, 243, 230,
                                            196, 177, 153, 140, 133, 130, 129};

// A token stands for the magnitude `base` plus the value of `bits` extra bits.
struct TokenExtraBits {
  const uint8_t* probs;
  int bits;
  int base;
};

// By TokenKind.
inline constexpr TokenExtraBits zq5_extra_bits[kTokenKinds] = {
    {nullptr, 0, 0},        {nullptr, 0, 1},        {nullptr, 0, 2},         {nullptr, 0, 3},
    {nullptr, 0, 4},        {zq5_cat1_prob, 1, 5},  {zq5_cat2_prob, 2, 7},   {zq5_cat3_prob, 3, 11},
    {zq5_cat4_prob, 4, 19}, {zq5_cat5_prob, 5, 35}, {zq5_cat6_prob, 14, 67}, {nullptr, 0, 0},
};

// Smaller transforms cannot reach the top extra bits of TOK_CAT6 and leave this many out.
constexpr int cat6_skipped_bits(TX_SIZE tx_size) { return TXS_32X32 - txsize_sqr_up_map[tx_size]; }

}  // namespace vek
