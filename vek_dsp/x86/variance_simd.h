// The sums of the differences between two blocks and of their squares, for either vector width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/arith.h"
#include "vek_dsp/x86/metric_simd.h"

namespace vek {

namespace {

struct DiffSums {
  unsigned sse;
  int sum;

  VEK_SIMD_INLINE void operator+=(DiffSums other) {
    sse += other.sse;
    sum += other.sum;
  }

  VEK_SIMD_INLINE unsigned variance(int pixels) const {
    return sse - static_cast<unsigned>((int64_t{sum} * sum) >> get_msb(pixels));
  }
};

// The pixels of a slice in 16-bit lanes. Parting them by parity takes no shuffles, and is what a
// filter on pairs of neighbours gives.
template <typename V>
struct WideSlice {
  V even, odd;
};

template <typename V>
VEK_SIMD_INLINE WideSlice<V> widen_slice(V pixels) {
  return {pixels & splat16<V>(UINT8_MAX), shift_right_unsigned16(pixels, 8)};
}

template <typename V>
VEK_SIMD_INLINE WideSlice<V> widen_slice(WideSlice<V> pixels) {
  return pixels;
}

template <typename V>
class DiffAccumulator {
 public:
  // A slice gives each 16-bit lane of the sum two differences, and a lane has room for 128.
  static constexpr int kMaxSlices = 64;

  VEK_SIMD_INLINE void add(WideSlice<V> a, V b) {
    const WideSlice<V> wide_b = widen_slice(b);
    add_differences(sub16(a.even, wide_b.even), sub16(a.odd, wide_b.odd));
  }

  VEK_SIMD_INLINE void add(V a, V b) {
#ifdef __SSSE3__
    const V plus_minus = splat16<V>(0xff01);  // The bytes 1 and -1.
    add_differences(multiply_add8(interleave_low8(a, b), plus_minus),
                    multiply_add8(interleave_high8(a, b), plus_minus));
#else
    add(widen_slice(a), b);
#endif
  }

  VEK_SIMD_INLINE DiffSums totals() const { return {total32(sse_), total16(sum_)}; }

 private:
  VEK_SIMD_INLINE void add_differences(V first, V second) {
    sum_ = add16(sum_, add16(first, second));
    sse_ = add32(sse_, add32(square_pairs(first), square_pairs(second)));
  }

  V sum_ = {};
  V sse_ = {};
};

// Of a - b. The block is cut into bands of as many rows as one accumulator can take.
template <typename V, int W, int H>
VEK_SIMD_INLINE DiffSums diff_sums(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                                   ptrdiff_t b_stride) {
  constexpr int kRows = kSliceRows<V, W>;
  constexpr int kMaxRows = DiffAccumulator<V>::kMaxSlices * kSlicePixels<V> / W;
  constexpr int kBandRows = H < kMaxRows ? H : kMaxRows;
  DiffSums sums = {};
  for (int top = 0; top < H; top += kBandRows) {
    DiffAccumulator<V> band;
#pragma GCC unroll 4
    for (int y = 0; y < kBandRows; y += kRows, a += kRows * a_stride, b += kRows * b_stride) {
      VEK_SIMD_UNROLL
      for (int x = 0; x < W; x += kSlicePixels<V>) {
        band.add(load_slice<V, W>(a + x, a_stride), load_slice<V, W>(b + x, b_stride));
      }
    }
    sums += band.totals();
  }
  return sums;
}

}  // namespace

#define VEK_DEFINE_VARIANCE(name, V, W, H)                                              \
  unsigned name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride, \
                unsigned* sse) {                                                        \
    const DiffSums sums = diff_sums<V, W, H>(src, src_stride, ref, ref_stride);         \
    *sse = sums.sse;                                                                    \
    return sums.variance(W * H);                                                        \
  }

#define VEK_DEFINE_MSE(name, V, W, H)                                                   \
  unsigned name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride, \
                unsigned* sse) {                                                        \
    *sse = diff_sums<V, W, H>(src, src_stride, ref, ref_stride).sse;                    \
    return *sse;                                                                        \
  }

#define VEK_DEFINE_GET_VARIANCE(name, V, W, H)                                                     \
  void name(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride, unsigned* sse, \
            int* sum) {                                                                            \
    const DiffSums sums = diff_sums<V, W, H>(src, src_stride, ref, ref_stride);                    \
    *sse = sums.sse;                                                                               \
    *sum = sums.sum;                                                                               \
  }

}  // namespace vek
