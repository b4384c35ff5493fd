// The binary trees of the coded enumerations. A tree's leaf order is the symbol order of its
// cumulative distribution; the `_ind` maps take a value to its symbol and the `_inv` maps back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/block_geometry.h"
#include "common/enums.h"
#include "vek_dsp/prob.h"

namespace vek {

// One node per line: its 0 branch, then its 1 branch.
// clang-format off
inline constexpr TreeIndex zq5_intra_mode_tree[] = {
    -PM_DC,   2,
    -PM_TM,   4,
    -PM_V,    6,
    8,        12,
    -PM_H,    10,
    -PM_D135, -PM_D117,
    -PM_D45,  14,
    -PM_D63,  16,
    -PM_D153, -PM_D207,
};

inline constexpr TreeIndex zq5_inter_mode_tree[] = {
    -inter_mode_offset(PM_ZERO_MV),    2,
    -inter_mode_offset(PM_NEAREST_MV), 4,
    -inter_mode_offset(PM_NEAR_MV),    -inter_mode_offset(PM_NEW_MV),
};

inline constexpr TreeIndex zq5_partition_tree[] = {
    -PART_NONE, 2,
    -PART_HORZ, 4,
    -PART_VERT, -PART_SPLIT,
};

inline constexpr TreeIndex zq5_switchable_interp_tree[] = {
    -FILT_REGULAR, 2,
    -FILT_SMOOTH,  -FILT_SHARP,
};

inline constexpr TreeIndex zq5_ext_tx_tree[] = {
    -TXT_DCT_DCT,   2,
    -TXT_ADST_ADST, 4,
    -TXT_ADST_DCT,  -TXT_DCT_ADST,
};

inline constexpr TreeIndex zq5_segment_tree[] = {
    2,  4,
    6,  8,
    10, 12,
    0,  -1,
    -2, -3,
    -4, -5,
    -6, -7,
};

// By intra_tx_size_cat_lookup: category c has c + 1 nodes.
inline constexpr TreeIndex zq5_tx_size_tree[3][6] = {
    {-TXS_4X4, -TXS_8X8},
    {-TXS_4X4, 2, -TXS_8X8, -TXS_16X16},
    {-TXS_4X4, 2, -TXS_8X8, 4, -TXS_16X16, -TXS_32X32},
};

inline constexpr TreeIndex zq5_mv_joint_tree[] = {
    -MVJ_ZERO,     2,
    -MVJ_COL_ONLY, 4,
    -MVJ_ROW_ONLY, -MVJ_BOTH,
};

inline constexpr TreeIndex zq5_mv_class_tree[] = {
    -MVC_0, 2,
    -MVC_1, 4,
    6,      8,
    -MVC_2, -MVC_3,
    10,     12,
    -MVC_4, -MVC_5,
    -MVC_6, 14,
    16,     18,
    -MVC_7, -MVC_8,
    -MVC_9, -MVC_10,
};

inline constexpr TreeIndex zq5_mv_class0_tree[] = {0, -1};

inline constexpr TreeIndex zq5_mv_fp_tree[] = {
    0,  2,
    -1, 4,
    -2, -3,
};

inline constexpr TreeIndex zq5_coef_tree[] = {
    -TOK_EOB,   2,
    -TOK_ZERO,  4,
    -TOK_ONE,   6,
    8,          12,
    -TOK_TWO,   10,
    -TOK_THREE, -TOK_FOUR,
    14,         16,
    -TOK_CAT1,  -TOK_CAT2,
    18,         20,
    -TOK_CAT3,  -TOK_CAT4,
    -TOK_CAT5,  -TOK_CAT6,
};
// clang-format on

// The value of each symbol. The trees above list their leaves in depth-first order.
template <typename Value, size_t N>
constexpr auto values_by_symbol(const TreeIndex (&tree)[N]) {
  constexpr int kLeaves = N / 2 + 1;
  int symbols[kLeaves] = {};
  int values[kLeaves] = {};
  zq5_indices_from_tree(symbols, values, kLeaves, tree);
  return make_table<Value, kLeaves>([&values](int symbol) { return values[symbol]; });
}

template <typename Value, size_t N>
constexpr std::array<uint8_t, N> symbols_by_value(const std::array<Value, N>& values) {
  std::array<uint8_t, N> symbols{};
  for (size_t symbol = 0; symbol < N; ++symbol) symbols[values[symbol]] = uint8_t(symbol);
  return symbols;
}

inline constexpr auto zq5_intra_mode_inv = values_by_symbol<PredictionMode>(zq5_intra_mode_tree);
inline constexpr auto zq5_intra_mode_ind = symbols_by_value(zq5_intra_mode_inv);

// The values are inter_mode_offset() of the modes.
inline constexpr auto zq5_inter_mode_inv = values_by_symbol<uint8_t>(zq5_inter_mode_tree);
inline constexpr auto zq5_inter_mode_ind = symbols_by_value(zq5_inter_mode_inv);

inline constexpr auto zq5_ext_tx_inv = values_by_symbol<TX_TYPE>(zq5_ext_tx_tree);
inline constexpr auto zq5_ext_tx_ind = symbols_by_value(zq5_ext_tx_inv);

inline constexpr auto zq5_switchable_interp_inv =
    values_by_symbol<InterpFilterKind>(zq5_switchable_interp_tree);
inline constexpr auto zq5_switchable_interp_ind = symbols_by_value(zq5_switchable_interp_inv);

}  // namespace vek
