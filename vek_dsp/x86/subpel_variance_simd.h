// Variance against a bilinearly interpolated block, measured in columns of one vector's width or
// less. Each instruction set brings a filter type: `Filter(offset)` has `across(pixels, next)`,
// from two slices one column apart, and `down(above, below)`, from two wide slices one row apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/x86/variance_simd.h"

namespace vek {

// The column kernels, which only the block kernels call. They store the sum of squared differences
// and return the sum of the differences. `height` is a multiple of 4 up to 64. A second prediction
// for a column narrower than 16 is packed.
using SubpelColumnKernel = int(const uint8_t* ref, ptrdiff_t ref_stride, int x_offset, int y_offset,
                               const uint8_t* src, ptrdiff_t src_stride, int height, unsigned* sse);
SubpelColumnKernel vek_sub_pixel_variance4xh_sse2, vek_sub_pixel_variance4xh_ssse3;
SubpelColumnKernel vek_sub_pixel_variance8xh_sse2, vek_sub_pixel_variance8xh_ssse3;
SubpelColumnKernel vek_sub_pixel_variance16xh_sse2, vek_sub_pixel_variance16xh_ssse3;
SubpelColumnKernel vek_sub_pixel_variance32xh_avx2;

using SubpelAvgColumnKernel = int(const uint8_t* ref, ptrdiff_t ref_stride, int x_offset,
                                  int y_offset, const uint8_t* src, ptrdiff_t src_stride,
                                  const uint8_t* second_pred, ptrdiff_t second_stride, int height,
                                  unsigned* sse);
SubpelAvgColumnKernel vek_sub_pixel_avg_variance4xh_sse2, vek_sub_pixel_avg_variance4xh_ssse3;
SubpelAvgColumnKernel vek_sub_pixel_avg_variance8xh_sse2, vek_sub_pixel_avg_variance8xh_ssse3;
SubpelAvgColumnKernel vek_sub_pixel_avg_variance16xh_sse2, vek_sub_pixel_avg_variance16xh_ssse3;
SubpelAvgColumnKernel vek_sub_pixel_avg_variance32xh_avx2;

namespace {

// The portable taps are all multiples of 8, so taps of four bits round to the same pixels.
inline constexpr int kSubpelOffsets = 8;
inline constexpr int kHalfPelOffset = kSubpelOffsets / 2;
inline constexpr int kBilinearBits = 4;

// The weights of the next pixel, and of the pixel itself.
constexpr int far_tap(int offset) { return (offset << kBilinearBits) / kSubpelOffsets; }
constexpr int near_tap(int offset) { return (1 << kBilinearBits) - far_tap(offset); }
static_assert(near_tap(0) == 16 && near_tap(3) == 10 && far_tap(7) == 14);

template <typename V>
VEK_SIMD_INLINE V average_slices(V a, V b) {
  return average8(a, b);
}

template <typename V>
VEK_SIMD_INLINE WideSlice<V> average_slices(WideSlice<V> a, WideSlice<V> b) {
  return {average16(a.even, b.even), average16(a.odd, b.odd)};
}

template <typename V>
VEK_SIMD_INLINE WideSlice<V> average_slices(WideSlice<V> a, V b) {
  return average_slices(a, widen_slice(b));
}

// The slice that starts one row above `slice`, which follows `previous`.
template <int W, typename V>
VEK_SIMD_INLINE V one_row_up(V previous, V slice) {
  if constexpr (kSliceRows<V, W> == 1) {
    return previous;
  } else {
#ifdef __SSSE3__
    return _mm_alignr_epi8(slice, previous, sizeof(V) - W);
#else
    return _mm_srli_si128(previous, sizeof(V) - W) | _mm_slli_si128(slice, W);
#endif
  }
}

// Half of a row's pixels at twice the size take the same W bytes.
template <int W, typename V>
VEK_SIMD_INLINE WideSlice<V> one_row_up(WideSlice<V> previous, WideSlice<V> slice) {
  return {one_row_up<W>(previous.even, slice.even), one_row_up<W>(previous.odd, slice.odd)};
}

// The offsets that need no multiplication. These keep pixels in bytes.

struct WholePel {
  static constexpr bool kReadsNext = false;
};

struct HalfPel {
  static constexpr bool kReadsNext = true;

  template <typename V>
  VEK_SIMD_INLINE V across(V pixels, V next) const {
    return average8(pixels, next);
  }
  template <typename Slice>
  VEK_SIMD_INLINE Slice down(Slice above, Slice below) const {
    return average_slices(above, below);
  }
};

#ifdef __SSSE3__
// Per offset, the near and the far tap in every pair of bytes of a vector.
template <typename V>
struct alignas(sizeof(V)) BilinearPairs {
  int16_t pairs[kSubpelOffsets][kLanes<V>];

  constexpr BilinearPairs() : pairs() {
    for (int offset = 0; offset < kSubpelOffsets; ++offset) {
      for (int16_t& pair : pairs[offset]) pair = wrap16(near_tap(offset) | far_tap(offset) << 8);
    }
  }
};

template <typename V, const BilinearPairs<V>& kTable>
class BilinearPairFilter {
 public:
  static constexpr bool kReadsNext = true;

  VEK_SIMD_INLINE explicit BilinearPairFilter(int offset)
      : taps_(load_unaligned<V>(kTable.pairs[offset])),
        far_fraction_(shift_left16(shift_right_unsigned16(taps_, 8), 15 - kBilinearBits)) {}

  VEK_SIMD_INLINE WideSlice<V> across(V pixels, V next) const {
    return {weigh_neighbours(pixels), weigh_neighbours(next)};
  }

  template <typename Slice>
  VEK_SIMD_INLINE WideSlice<V> down(Slice above, Slice below) const {
    const WideSlice<V> from = widen_slice(above);
    const WideSlice<V> to = widen_slice(below);
    return {between(from.even, to.even), between(from.odd, to.odd)};
  }

 private:
  VEK_SIMD_INLINE V weigh_neighbours(V pixels) const {
    return round_shift_exact16(multiply_add8(pixels, taps_), kBilinearBits);
  }

  VEK_SIMD_INLINE V between(V from, V to) const {
    return add16(from, multiply_fraction16(sub16(to, from), far_fraction_));
  }

  V taps_;
  V far_fraction_;  // The far tap in 1/2^15.
};
#endif

struct SubpelColumn {
  const uint8_t* ref;
  ptrdiff_t ref_stride;
  const uint8_t* src;
  ptrdiff_t src_stride;
  const uint8_t* second_pred;
  ptrdiff_t second_stride;
  int height;
};

template <typename V, int W, typename Across>
VEK_SIMD_INLINE auto filter_slice(const uint8_t* ref, ptrdiff_t stride, const Across& filter) {
  const V pixels = load_slice<V, W>(ref, stride);
  if constexpr (Across::kReadsNext) {
    return filter.across(pixels, load_slice<V, W>(ref + 1, stride));
  } else {
    return pixels;
  }
}

// Each row of the reference is filtered across once, and then serves two rows of the prediction.
template <typename V, int W, bool kCompound, typename Across, typename Down>
VEK_SIMD_INLINE DiffAccumulator<V> measure_column(SubpelColumn column, const Across& x_filter,
                                                  const Down& y_filter) {
  constexpr int kRows = kSliceRows<V, W>;
  DiffAccumulator<V> sums;
  const auto add_prediction = [&](auto prediction) {
    const V source = load_slice<V, W>(column.src, column.src_stride);
    column.src += kRows * column.src_stride;
    if constexpr (kCompound) {
      sums.add(average_slices(prediction, load_packed_slice<V>(column.second_pred)), source);
      column.second_pred += kRows * column.second_stride;
    } else {
      sums.add(prediction, source);
    }
  };

  // The top row, in every row of the slice.
  [[maybe_unused]] auto previous = filter_slice<V, W>(column.ref, 0, x_filter);
  if constexpr (Down::kReadsNext) column.ref += column.ref_stride;
#pragma GCC unroll 2  // Flattened for a known height, the loop runs out of registers.
  for (int y = 0; y < column.height; y += kRows, column.ref += kRows * column.ref_stride) {
    const auto slice = filter_slice<V, W>(column.ref, column.ref_stride, x_filter);
    if constexpr (Down::kReadsNext) {
      add_prediction(y_filter.down(one_row_up<W>(previous, slice), slice));
      previous = slice;
    } else {
      add_prediction(slice);
    }
  }
  return sums;
}

// Calls `measure` with the cheapest filter for the offset.
template <typename Filter, typename Measure>
VEK_SIMD_INLINE auto with_filter(int offset, Measure measure) {
  if (offset == 0) return measure(WholePel());
  if (offset == kHalfPelOffset) return measure(HalfPel());
  return measure(Filter(offset));
}

// Three kinds of filter in each direction make nine loops.
template <typename V, typename Filter, int W, bool kCompound>
VEK_SIMD_INLINE int subpel_column(const SubpelColumn& column, int x_offset, int y_offset,
                                  unsigned* sse) {
  const DiffSums sums = with_filter<Filter>(x_offset, [&](const auto& x_filter) {
                          return with_filter<Filter>(y_offset, [&](const auto& y_filter) {
                            return measure_column<V, W, kCompound>(column, x_filter, y_filter);
                          });
                        }).totals();
  *sse = sums.sse;
  return sums.sum;
}

// `measure(x, &sse)` runs a column kernel on the column that starts at x.
template <int W, int H, int kColumnWidth, typename Measure>
VEK_SIMD_INLINE unsigned variance_by_columns(unsigned* sse, Measure measure) {
  DiffSums sums = {};
  for (int x = 0; x < W; x += kColumnWidth) {
    unsigned column_sse;
    const int column_sum = measure(x, &column_sse);
    sums += {column_sse, column_sum};
  }
  *sse = sums.sse;
  return sums.variance(W * H);
}

}  // namespace

#define VEK_DEFINE_SUBPEL_COLUMN(name, V, Filter, W)                                               \
  [[gnu::flatten]] int name(const uint8_t* ref, ptrdiff_t ref_stride, int x_offset, int y_offset,  \
                            const uint8_t* src, ptrdiff_t src_stride, int height, unsigned* sse) { \
    const SubpelColumn column = {ref, ref_stride, src, src_stride, nullptr, 0, height};            \
    return subpel_column<V, Filter, W, false>(column, x_offset, y_offset, sse);                    \
  }

#define VEK_DEFINE_SUBPEL_AVG_COLUMN(name, V, Filter, W)                                          \
  [[gnu::flatten]] int name(const uint8_t* ref, ptrdiff_t ref_stride, int x_offset, int y_offset, \
                            const uint8_t* src, ptrdiff_t src_stride, const uint8_t* second_pred, \
                            ptrdiff_t second_stride, int height, unsigned* sse) {                 \
    const SubpelColumn column = {ref,         ref_stride,    src,   src_stride,                   \
                                 second_pred, second_stride, height};                             \
    return subpel_column<V, Filter, W, true>(column, x_offset, y_offset, sse);                    \
  }

// The block is measured in columns of `width` by the column kernel of instruction set `set`.
#define VEK_DEFINE_SUBPEL_VARIANCE(name, W, H, width, set)                                    \
  unsigned name(const uint8_t* ref, int ref_stride, int x_offset, int y_offset,               \
                const uint8_t* src, int src_stride, unsigned* sse) {                          \
    return variance_by_columns<W, H, width>(sse, [=](int x, unsigned* column_sse) {           \
      return vek_sub_pixel_variance##width##xh_##set(ref + x, ref_stride, x_offset, y_offset, \
                                                     src + x, src_stride, H, column_sse);     \
    });                                                                                       \
  }

#define VEK_DEFINE_SUBPEL_AVG_VARIANCE(name, W, H, width, set)                                    \
  unsigned name(const uint8_t* ref, int ref_stride, int x_offset, int y_offset,                   \
                const uint8_t* src, int src_stride, unsigned* sse, const uint8_t* second_pred) {  \
    return variance_by_columns<W, H, width>(sse, [=](int x, unsigned* column_sse) {               \
      return vek_sub_pixel_avg_variance##width##xh_##set(ref + x, ref_stride, x_offset, y_offset, \
                                                         src + x, src_stride, second_pred + x, W, \
                                                         H, column_sse);                          \
    });                                                                                           \
  }

}  // namespace vek
