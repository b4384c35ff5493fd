// Widths, heights and derived sizes of blocks and transforms. The pixel dimensions are written
// out; everything else follows from them at compile time.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "common/enums.h"
#include "vek_dsp/arith.h"

namespace vek {

// The table {entry(0), ..., entry(N - 1)}.
template <typename T, int N, typename EntryFn>
constexpr std::array<T, N> make_table(EntryFn entry) {
  std::array<T, N> table{};
  for (int i = 0; i < N; ++i) table[i] = static_cast<T>(entry(i));
  return table;
}

// ---- By BlockSize ----

inline constexpr std::array<uint8_t, kBlockSizes> block_size_wide = {4,  4,  8,  8,  8,  16, 16,
                                                                     16, 32, 32, 32, 64, 64};
inline constexpr std::array<uint8_t, kBlockSizes> block_size_high = {4,  8,  4,  8,  16, 8, 16,
                                                                     32, 16, 32, 64, 32, 64};

// The block size of these pixel dimensions, BSZ_INVALID if there is none.
constexpr BlockSize block_size_of(int width, int height) {
  for (int size = 0; size < kBlockSizes; ++size) {
    if (block_size_wide[size] == width && block_size_high[size] == height) return BlockSize(size);
  }
  return BSZ_INVALID;
}

// The largest square transform inside a rectangle of pixels; never less than 4x4.
constexpr TX_SIZE largest_square_tx(int width, int height) {
  return TX_SIZE(get_msb(std::clamp(std::min(width, height), 4, 32)) - 2);
}

// In units of 4 pixels.
inline constexpr auto num_4x4_blocks_wide_lookup =
    make_table<uint8_t, kBlockSizes>([](int size) { return block_size_wide[size] / 4; });
inline constexpr auto num_4x4_blocks_high_lookup =
    make_table<uint8_t, kBlockSizes>([](int size) { return block_size_high[size] / 4; });
inline constexpr auto b_width_log2_lookup =
    make_table<uint8_t, kBlockSizes>([](int size) { return get_msb(block_size_wide[size] / 4); });
inline constexpr auto b_height_log2_lookup =
    make_table<uint8_t, kBlockSizes>([](int size) { return get_msb(block_size_high[size] / 4); });

// In mode-info units; a block below 8x8 occupies one.
inline constexpr auto mi_size_wide = make_table<uint8_t, kBlockSizes>(
    [](int size) { return std::max(block_size_wide[size] / kMiSize, 1); });
inline constexpr auto mi_size_high = make_table<uint8_t, kBlockSizes>(
    [](int size) { return std::max(block_size_high[size] / kMiSize, 1); });
inline constexpr const auto& num_8x8_blocks_wide_lookup = mi_size_wide;
inline constexpr const auto& num_8x8_blocks_high_lookup = mi_size_high;
inline constexpr auto mi_width_log2_lookup =
    make_table<uint8_t, kBlockSizes>([](int size) { return get_msb(mi_size_wide[size]); });
inline constexpr auto mi_height_log2_lookup =
    make_table<uint8_t, kBlockSizes>([](int size) { return get_msb(mi_size_high[size]); });

inline constexpr auto num_pels_log2_lookup = make_table<uint8_t, kBlockSizes>(
    [](int size) { return get_msb(block_size_wide[size] * block_size_high[size]); });

inline constexpr auto max_txsize_lookup = make_table<TX_SIZE, kBlockSizes>(
    [](int size) { return largest_square_tx(block_size_wide[size], block_size_high[size]); });

// Selects the luma-mode probabilities of an intra block in an inter frame.
inline constexpr auto size_group_lookup =
    make_table<uint8_t, kBlockSizes>([](int size) { return max_txsize_lookup[size]; });

// Selects the tree that codes the transform size. Blocks below 8x8 code none.
inline constexpr auto intra_tx_size_cat_lookup = make_table<int, kBlockSizes>(
    [](int size) { return size < BSZ_8X8 ? INT_MIN : max_txsize_lookup[size] - TXS_8X8; });

// What a block leaves in the partition contexts: bit l is set when it is narrower (above) or
// lower (left) than a square of 8 << l pixels.
struct PartitionContextBits {
  uint8_t above;
  uint8_t left;
};
inline constexpr auto partition_context_lookup =
    make_table<PartitionContextBits, kBlockSizes>([](int size) {
      return PartitionContextBits{uint8_t(16 - num_4x4_blocks_wide_lookup[size]),
                                  uint8_t(16 - num_4x4_blocks_high_lookup[size])};
    });

// [PartitionType][BlockSize]: the size of the pieces. Only squares can be divided.
inline constexpr auto subsize_lookup = [] {
  std::array<std::array<BlockSize, kBlockSizes>, kPartitionTypes> table{};
  for (int size = 0; size < kBlockSizes; ++size) {
    const int side = block_size_wide[size];
    const bool square = side == block_size_high[size];
    table[PART_NONE][size] = BlockSize(size);
    table[PART_HORZ][size] = square ? block_size_of(side, side / 2) : BSZ_INVALID;
    table[PART_VERT][size] = square ? block_size_of(side / 2, side) : BSZ_INVALID;
    table[PART_SPLIT][size] = square ? block_size_of(side / 2, side / 2) : BSZ_INVALID;
  }
  return table;
}();

// [b_width_log2_lookup of a square][BlockSize]: the partition of the square that leads to the size.
inline constexpr auto partition_lookup = [] {
  std::array<std::array<PartitionType, kBlockSizes>, 5> table{};
  for (int level = 0; level < 5; ++level) {
    const BlockSize square = block_size_of(4 << level, 4 << level);
    for (int size = 0; size < kBlockSizes; ++size) {
      table[level][size] = size > square                               ? PART_INVALID
                           : size == square                            ? PART_NONE
                           : size == subsize_lookup[PART_HORZ][square] ? PART_HORZ
                           : size == subsize_lookup[PART_VERT][square] ? PART_VERT
                                                                       : PART_SPLIT;
    }
  }
  return table;
}();

template <typename T>
using BySubsampling = std::array<std::array<T, 2>, 2>;  // [sub_x][sub_y]

// [BlockSize][sub_x][sub_y]: the size of a block's part in a subsampled plane, or BSZ_INVALID.
inline constexpr auto ss_size_lookup =
    make_table<BySubsampling<BlockSize>, kBlockSizes>([](int size) {
      BySubsampling<BlockSize> entry{};
      for (int sub_x : {0, 1}) {
        for (int sub_y : {0, 1}) {
          entry[sub_x][sub_y] =
              block_size_of(block_size_wide[size] >> sub_x, block_size_high[size] >> sub_y);
        }
      }
      return entry;
    });

// ---- By TX_SIZE ----

inline constexpr std::array<int, kAllTxSizes> tx_size_wide = {4,  8,  16, 32, 4,  8, 8,
                                                              16, 16, 32, 4,  16, 8, 32};
inline constexpr std::array<int, kAllTxSizes> tx_size_high = {4, 8,  16, 32, 8, 4,  16,
                                                              8, 32, 16, 16, 4, 32, 8};

// In units of 4 pixels.
inline constexpr auto tx_size_wide_unit =
    make_table<int, kAllTxSizes>([](int tx) { return tx_size_wide[tx] / 4; });
inline constexpr auto tx_size_high_unit =
    make_table<int, kAllTxSizes>([](int tx) { return tx_size_high[tx] / 4; });

// The number of coefficients.
inline constexpr auto tx_size_2d =
    make_table<int, kAllTxSizes>([](int tx) { return tx_size_wide[tx] * tx_size_high[tx]; });
inline constexpr int kMaxTxCoefficients = tx_size_2d[TXS_32X32];

inline constexpr auto txsize_to_bsize = make_table<BlockSize, kAllTxSizes>(
    [](int tx) { return block_size_of(tx_size_wide[tx], tx_size_high[tx]); });

// The squares of equal width and of equal height, the largest inside and the smallest around.
inline constexpr auto txsize_horz_map =
    make_table<TX_SIZE, kAllTxSizes>([](int tx) { return get_msb(tx_size_wide_unit[tx]); });
inline constexpr auto txsize_vert_map =
    make_table<TX_SIZE, kAllTxSizes>([](int tx) { return get_msb(tx_size_high_unit[tx]); });
inline constexpr auto txsize_sqr_map = make_table<TX_SIZE, kAllTxSizes>(
    [](int tx) { return std::min(txsize_horz_map[tx], txsize_vert_map[tx]); });
inline constexpr auto txsize_sqr_up_map = make_table<TX_SIZE, kAllTxSizes>(
    [](int tx) { return std::max(txsize_horz_map[tx], txsize_vert_map[tx]); });

inline constexpr TX_SIZE kInvalidTxSize = TX_SIZE{255};

constexpr TX_SIZE derive_chroma_tx_size(int size, int luma_tx, int sub_x, int sub_y) {
  if (luma_tx >= TXS_4X16) return kInvalidTxSize;
  if (luma_tx != TXS_4X4 && sub_x == 0 && sub_y == 0) {
    if (size == BSZ_4X8) return TXS_4X8;
    if (size == BSZ_8X4) return TXS_8X4;
  }
  return std::min(txsize_sqr_map[luma_tx], largest_square_tx(block_size_wide[size] >> sub_x,
                                                             block_size_high[size] >> sub_y));
}

// [BlockSize][luma TX_SIZE][sub_x][sub_y]: the transform size of the chroma planes.
inline constexpr auto uv_txsize_lookup = [] {
  std::array<std::array<BySubsampling<TX_SIZE>, kAllTxSizes>, kBlockSizes> table{};
  for (int size = 0; size < kBlockSizes; ++size) {
    for (int tx = 0; tx < kAllTxSizes; ++tx) {
      for (int sub_x : {0, 1}) {
        for (int sub_y : {0, 1}) {
          table[size][tx][sub_x][sub_y] = derive_chroma_tx_size(size, tx, sub_x, sub_y);
        }
      }
    }
  }
  return table;
}();

// ---- By mode ----

inline constexpr std::array<TX_SIZE, kTxModes> tx_mode_to_biggest_tx_size = {
    TXS_4X4, TXS_8X8, TXS_16X16, TXS_32X32, TXS_32X32};

// The transform size of a block that does not code one.
constexpr TX_SIZE largest_tx_size(BlockSize size, TxMode mode) {
  return std::min(max_txsize_lookup[size], tx_mode_to_biggest_tx_size[mode]);
}

// The transform type that suits each intra direction. It is the context of the coded type.
inline constexpr std::array<TX_TYPE, kIntraModes> intra_mode_to_tx_type_context = {
    TXT_DCT_DCT,    // PM_DC
    TXT_ADST_DCT,   // PM_V
    TXT_DCT_ADST,   // PM_H
    TXT_DCT_DCT,    // PM_D45
    TXT_ADST_ADST,  // PM_D135
    TXT_ADST_DCT,   // PM_D117
    TXT_DCT_ADST,   // PM_D153
    TXT_DCT_ADST,   // PM_D207
    TXT_ADST_DCT,   // PM_D63
    TXT_ADST_ADST,  // PM_TM
};

}  // namespace vek
