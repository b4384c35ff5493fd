#include "common/scan.h"

#include <algorithm>
#include <array>

namespace vek {

namespace {

// The positions of an N x N block that have been put in order so far.
template <int N>
struct Path {
  std::array<int16_t, N * N> positions{};
  std::array<bool, N * N> taken{};
  int length = 0;

  // Does nothing for a position that lies outside the block or is already on the path.
  constexpr void add(int row, int col) {
    if (row < 0 || row >= N || col < 0 || col >= N || taken[row * N + col]) return;
    taken[row * N + col] = true;
    positions[length++] = static_cast<int16_t>(row * N + col);
  }

  // The positions with row + column == sum, up to `last_col`, from the bottom left.
  constexpr void add_diagonal(int sum, int last_col = N - 1) {
    for (int col = 0; col <= last_col; ++col) add(sum - col, col);
  }

  constexpr void add_remaining_diagonals() {
    for (int sum = 0; sum <= 2 * (N - 1); ++sum) add_diagonal(sum);
  }
};

// Diagonal by diagonal. Two sizes depart from that to stay in a small corner for longer.
template <int N>
constexpr Path<N> default_path() {
  Path<N> path;
  if constexpr (N == 8) {
    for (const int position : {0, 8, 1, 16, 9, 2, 17, 24, 10, 3, 18, 25, 32}) {
      path.add(position / N, position % N);
    }
  } else if constexpr (N == 32) {
    for (int sum = 0; sum <= 7; ++sum) path.add_diagonal(sum, 5);
    path.add(7, 1);
    path.add(8, 0);
    for (int sum = 0; sum <= 15; ++sum) path.add_diagonal(sum, 14);
    path.add(16, 0);
    path.add(0, 15);
  }
  path.add_remaining_diagonals();
  return path;
}

// Advances twice as fast along the rows as down the columns, or the reverse when transposed.
template <int N>
constexpr Path<N> slanted_path(bool transposed) {
  Path<N> path;
  for (int key = 0; key <= 3 * (N - 1); ++key) {
    for (int slow = 0; slow < N; ++slow) {
      const int fast = key - 2 * slow;
      path.add(transposed ? fast : slow, transposed ? slow : fast);
    }
  }
  return path;
}

template <int N>
struct ScanTables {
  alignas(16) int16_t scan[N * N]{};
  alignas(16) int16_t iscan[N * N]{};
  int16_t neighbors[2 * (N * N + 1)]{};

  constexpr explicit ScanTables(const Path<N>& path) {
    for (int i = 1; i < N * N; ++i) {
      const int position = path.positions[i];
      scan[i] = static_cast<int16_t>(position);
      iscan[position] = static_cast<int16_t>(i);
      // On an edge of the block, the only neighbour counts twice.
      const int above = position - N, left = position - 1;
      neighbors[2 * i] = static_cast<int16_t>(position >= N ? above : left);
      neighbors[2 * i + 1] = static_cast<int16_t>(position % N > 0 ? left : above);
    }
  }

  constexpr ScanOrder order() const { return {scan, iscan, neighbors}; }

  // Whether the first `count` positions lie in the top-left `size` x `size` corner.
  constexpr bool starts_in_corner(int count, int size) const {
    return std::all_of(scan, scan + count,
                       [=](int position) { return position / N < size && position % N < size; });
  }
};

template <int N>
constexpr ScanTables<N> kDefault(default_path<N>());
template <int N>
constexpr ScanTables<N> kRowsFirst(slanted_path<N>(false));
template <int N>
constexpr ScanTables<N> kColumnsFirst(slanted_path<N>(true));

// The reduced inverse transforms read nothing outside these corners.
static_assert(kDefault<8>.starts_in_corner(12, 4));
static_assert(kDefault<16>.starts_in_corner(10, 4));
static_assert(kDefault<32>.starts_in_corner(34, 8));
static_assert(kDefault<32>.starts_in_corner(135, 16));

}  // namespace

constexpr ScanOrder zq5_default_scan_orders[kSquareTxSizes] = {
    kDefault<4>.order(), kDefault<8>.order(), kDefault<16>.order(), kDefault<32>.order()};

constexpr ScanOrder zq5_intra_scan_orders[kSquareTxSizes][kTxTypes] = {
    {kDefault<4>.order(), kRowsFirst<4>.order(), kColumnsFirst<4>.order(), kDefault<4>.order()},
    {kDefault<8>.order(), kRowsFirst<8>.order(), kColumnsFirst<8>.order(), kDefault<8>.order()},
    {kDefault<16>.order(), kRowsFirst<16>.order(), kColumnsFirst<16>.order(), kDefault<16>.order()},
    {kDefault<32>.order(), kDefault<32>.order(), kDefault<32>.order(), kDefault<32>.order()},
};

}  // namespace vek
