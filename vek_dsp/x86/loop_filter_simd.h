// The SIMD loop filter, written once for edges of either direction and for 8 or 16 lines across
// them. It has internal linkage because files for several instruction sets include it.
//
// The filter treats both sides of an edge alike, so pixels are held by their distance from it:
// x[k] stands for pk and qk together. Decisions hold one byte for each line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/arith.h"
#include "vek_dsp/x86/pixel_simd.h"

namespace vek {

namespace {

// `Value` in every byte, as a memory operand. Left to itself, GCC builds each such constant of an
// AVX2 kernel in three instructions, which straight-line code pays for on every call.
template <int Value>
VEK_SIMD_INLINE Vec128 bytes_of() {
  constexpr auto kHalf = static_cast<long long>(0x0101'0101'0101'0101u * uint8_t(Value));
  static constexpr Vec128 kBytes = {kHalf, kHalf};
  const Vec128* bytes = &kBytes;
#ifdef __AVX2__
  asm("" : "+r"(bytes));
#endif
  return *bytes;
}

// Eight lines: p in the low half of a vector and q in the high half. The high half of a vector of
// one side, or of decisions, is void.
struct EightLines {
  static constexpr int kCount = 8;
  using Sides = Vec128;
  using Words = Vec128;  // One side in 16-bit lanes.

  VEK_SIMD_INLINE static Sides join(Vec128 p, Vec128 q) { return interleave_low64(p, q); }
  VEK_SIMD_INLINE static Vec128 p(Sides x) { return x; }
  VEK_SIMD_INLINE static Vec128 q(Sides x) { return high_half(x); }
  VEK_SIMD_INLINE static Words widen_p(Sides x) { return widen_low8(x); }
  VEK_SIMD_INLINE static Words widen_q(Sides x) { return widen_high8(x); }
  VEK_SIMD_INLINE static Sides narrow(Words p, Words q) { return pack_pixels(p, q); }
};

// Two vectors that take every operation together.
struct VectorPair {
  Vec128 first, second;
};

VEK_SIMD_INLINE Vec128 add_signed8(Vec128 a, Vec128 b) { return _mm_adds_epi8(a, b); }
VEK_SIMD_INLINE Vec128 sub_signed8(Vec128 a, Vec128 b) { return _mm_subs_epi8(a, b); }
VEK_SIMD_INLINE Vec128 flip_bits(Vec128 x, Vec128 bits) { return x ^ bits; }

#define VEK_DEFINE_FOR_PAIRS(operation)                                  \
  VEK_SIMD_INLINE VectorPair operation(VectorPair a, VectorPair b) {     \
    return {operation(a.first, b.first), operation(a.second, b.second)}; \
  }

VEK_DEFINE_FOR_PAIRS(abs_diff8)
VEK_DEFINE_FOR_PAIRS(max8)
VEK_DEFINE_FOR_PAIRS(add_signed8)
VEK_DEFINE_FOR_PAIRS(flip_bits)
VEK_DEFINE_FOR_PAIRS(add16)
VEK_DEFINE_FOR_PAIRS(sub16)

VEK_SIMD_INLINE VectorPair shift_right16(VectorPair x, int bits) {
  return {shift_right16(x.first, bits), shift_right16(x.second, bits)};
}

VEK_SIMD_INLINE VectorPair select8(VectorPair mask, VectorPair a, VectorPair b) {
  return {select8(mask.first, a.first, b.first), select8(mask.second, a.second, b.second)};
}

// Sixteen lines: a vector for each side.
struct SixteenLines {
  static constexpr int kCount = 16;
  using Sides = VectorPair;

  VEK_SIMD_INLINE static Sides join(Vec128 p, Vec128 q) { return {p, q}; }
  VEK_SIMD_INLINE static Vec128 p(Sides x) { return x.first; }
  VEK_SIMD_INLINE static Vec128 q(Sides x) { return x.second; }

#ifdef __AVX2__
  using Words = Vec256;
  VEK_SIMD_INLINE static Words widen(Vec128 x) { return _mm256_cvtepu8_epi16(x); }
  VEK_SIMD_INLINE static Sides narrow(Words p, Words q) {
    const Vec256 both = pack_pixels_in_order(p, q);
    return {low_half(both), high_half(both)};
  }
#else
  using Words = VectorPair;
  VEK_SIMD_INLINE static Words widen(Vec128 x) { return {widen_low8(x), widen_high8(x)}; }
  VEK_SIMD_INLINE static Sides narrow(Words p, Words q) {
    return {pack_pixels(p.first, p.second), pack_pixels(q.first, q.second)};
  }
#endif
  VEK_SIMD_INLINE static Words widen_p(Sides x) { return widen(p(x)); }
  VEK_SIMD_INLINE static Words widen_q(Sides x) { return widen(q(x)); }
};

// An edge moves pixels between the plane and the x[k]: load_near() gives x[0..3], load_far()
// x[4..7], and store<Changed>() writes at least x[0..Changed - 1]. None touches a pixel outside the
// filter's own lines and reach, for other threads may be at work there.

template <typename Lines>
struct HorizontalEdge {
  using Sides = typename Lines::Sides;
  static constexpr int kCount = Lines::kCount;

  uint8_t* s;
  ptrdiff_t pitch;

  VEK_SIMD_INLINE void load_near(Sides* x) const { load_four_from(0, x); }
  VEK_SIMD_INLINE void load_far(Sides* x) const { load_four_from(4, x); }

  VEK_SIMD_INLINE void load_four_from(int first, Sides* x) const {
    VEK_SIMD_UNROLL
    for (int k = first; k < first + 4; ++k) {
      x[k] =
          Lines::join(load_pixels<kCount>(s - (k + 1) * pitch), load_pixels<kCount>(s + k * pitch));
    }
  }

  template <int Changed>
  VEK_SIMD_INLINE void store(const Sides* x) const {
    VEK_SIMD_UNROLL
    for (int k = 0; k < Changed; ++k) {
      store_pixels<kCount>(s - (k + 1) * pitch, Lines::p(x[k]));
      if constexpr (kCount == 8) {
        store_high_pixels(s + k * pitch, x[k]);
      } else {
        store_pixels<kCount>(s + k * pitch, Lines::q(x[k]));
      }
    }
  }
};

// Eight rows of eight pixels as columns: 2k and 2k + 1 in the halves of column_pairs[k].
VEK_SIMD_INLINE void load_column_pairs(const uint8_t* src, ptrdiff_t pitch, Vec128* column_pairs) {
  Vec128 row_pairs[4];
  VEK_SIMD_UNROLL
  for (int i = 0; i < 4; ++i, src += 2 * pitch) {
    row_pairs[i] = interleave_low8(load_pixels<8>(src), load_pixels<8>(src + pitch));
  }
  const Vec128 top_left = interleave_low16(row_pairs[0], row_pairs[1]);
  const Vec128 top_right = interleave_high16(row_pairs[0], row_pairs[1]);
  const Vec128 bottom_left = interleave_low16(row_pairs[2], row_pairs[3]);
  const Vec128 bottom_right = interleave_high16(row_pairs[2], row_pairs[3]);
  column_pairs[0] = interleave_low32(top_left, bottom_left);
  column_pairs[1] = interleave_high32(top_left, bottom_left);
  column_pairs[2] = interleave_low32(top_right, bottom_right);
  column_pairs[3] = interleave_high32(top_right, bottom_right);
}

// Eight columns of 8 or 16 rows, one to a vector. Columns that are not used cost nothing.
template <int Rows>
VEK_SIMD_INLINE void load_columns(const uint8_t* src, ptrdiff_t pitch, Vec128* columns) {
  Vec128 top[4], bottom[4];
  load_column_pairs(src, pitch, top);
  if (Rows == 16) load_column_pairs(src + 8 * pitch, pitch, bottom);
  VEK_SIMD_UNROLL
  for (int k = 0; k < 4; ++k) {
    columns[2 * k] = Rows == 16 ? interleave_low64(top[k], bottom[k]) : top[k];
    columns[2 * k + 1] = Rows == 16 ? interleave_high64(top[k], bottom[k]) : high_half(top[k]);
  }
}

// Rows `first_row` to `first_row + 3` of four columns, a row to each 32-bit lane.
VEK_SIMD_INLINE Vec128 four_rows(const Vec128* columns, int first_row) {
  const auto interleave = [&](int k) {
    return first_row < 8 ? interleave_low8(columns[k], columns[k + 1])
                         : interleave_high8(columns[k], columns[k + 1]);
  };
  return first_row % 8 == 0 ? interleave_low16(interleave(0), interleave(2))
                            : interleave_high16(interleave(0), interleave(2));
}

// The reverse of load_columns(), for 4 or 8 columns.
template <int Rows, int Columns>
VEK_SIMD_INLINE void store_columns(uint8_t* dst, ptrdiff_t pitch, const Vec128* columns) {
  VEK_SIMD_UNROLL
  for (int row = 0; row < Rows; row += 4, dst += 4 * pitch) {
    const Vec128 left = four_rows(columns, row);
    if constexpr (Columns == 4) {
      store_pixels_4x4(dst, pitch, left);
    } else {
      const Vec128 right = four_rows(columns + 4, row);
      const Vec128 upper = interleave_low32(left, right);
      const Vec128 lower = interleave_high32(left, right);
      store_pixels<8>(dst, upper);
      store_high_pixels(dst + pitch, upper);
      store_pixels<8>(dst + 2 * pitch, lower);
      store_high_pixels(dst + 3 * pitch, lower);
    }
  }
}

template <typename Lines>
struct VerticalEdge {
  using Sides = typename Lines::Sides;
  static constexpr int kCount = Lines::kCount;

  uint8_t* s;
  ptrdiff_t pitch;

  VEK_SIMD_INLINE void load_near(Sides* x) const {
    Vec128 columns[8];
    load_columns<kCount>(s - 4, pitch, columns);
    VEK_SIMD_UNROLL
    for (int k = 0; k < 4; ++k) x[k] = Lines::join(columns[3 - k], columns[4 + k]);
  }

  VEK_SIMD_INLINE void load_far(Sides* x) const {
    Vec128 before[8], after[8];
    load_columns<kCount>(s - 8, pitch, before);
    load_columns<kCount>(s, pitch, after);
    VEK_SIMD_UNROLL
    for (int k = 4; k < 8; ++k) x[k] = Lines::join(before[7 - k], after[k]);
  }

  template <int Changed>
  VEK_SIMD_INLINE void store(const Sides* x) const {
    constexpr int kPerSide = Changed + Changed % 2;  // 2, 4 or 8.
    constexpr int kGroup = kPerSide == 2 ? 4 : 8;
    Vec128 columns[2 * kPerSide];
    VEK_SIMD_UNROLL
    for (int k = 0; k < kPerSide; ++k) {
      columns[kPerSide - 1 - k] = Lines::p(x[k]);
      columns[kPerSide + k] = Lines::q(x[k]);
    }
    VEK_SIMD_UNROLL
    for (int first = 0; first < 2 * kPerSide; first += kGroup) {
      store_columns<kCount, kGroup>(s - kPerSide + first, pitch, columns + first);
    }
  }
};

// One byte for each line.
struct EdgeLimits {
  Vec128 block_limit;
  Vec128 limit;
  Vec128 hev_threshold;
};

template <typename Lines>
struct EdgeFilter {
  using Sides = typename Lines::Sides;
  using Words = typename Lines::Words;

  VEK_SIMD_INLINE static Sides on_both_sides(Vec128 x) { return Lines::join(x, x); }
  VEK_SIMD_INLINE static Vec128 larger_side(Sides x) { return max8(Lines::p(x), Lines::q(x)); }
  VEK_SIMD_INLINE static Vec128 across(Sides x) { return abs_diff8(Lines::p(x), Lines::q(x)); }
  VEK_SIMD_INLINE static Vec128 is_zero(Vec128 x) { return _mm_cmpeq_epi8(x, Vec128{}); }

  VEK_SIMD_INLINE static bool any(Vec128 decisions) {
    return _mm_movemask_epi8(decisions) & ((1 << Lines::kCount) - 1);
  }

  // The lines whose steps are small enough to come from quantization.
  VEK_SIMD_INLINE static Vec128 filter_mask(const Sides* x, const EdgeLimits& limits) {
    const Sides steps =
        max8(abs_diff8(x[1], x[0]), max8(abs_diff8(x[2], x[1]), abs_diff8(x[3], x[2])));
    const Vec128 inner = across(x[0]);
    const Vec128 half_outer = shift_right_unsigned16(across(x[1]) & bytes_of<0xfe>(), 1);
    const Vec128 edge_step = add8_saturated(add8_saturated(inner, inner), half_outer);
    return is_zero(sub8_saturated(larger_side(steps), limits.limit) |
                   sub8_saturated(edge_step, limits.block_limit));
  }

  // The lines on which x[First..Last] all lie within 1 of x[0].
  template <int First, int Last>
  VEK_SIMD_INLINE static Vec128 is_flat(const Sides* x) {
    Sides spread = abs_diff8(x[First], x[0]);
    VEK_SIMD_UNROLL
    for (int k = First + 1; k <= Last; ++k) spread = max8(spread, abs_diff8(x[k], x[0]));
    return is_zero(sub8_saturated(larger_side(spread), bytes_of<1>()));
  }

  // (x >> 3) + 16 of signed bytes, for which there is no shift.
  VEK_SIMD_INLINE static Vec128 biased_eighth(Vec128 x) {
    return shift_right_unsigned16(x ^ bytes_of<0x80>(), 3) & bytes_of<0x1f>();
  }

  // The 4-wide filter, into out[0..1].
  VEK_SIMD_INLINE static void narrow_filter(const Sides* x, Vec128 mask, Vec128 hev_threshold,
                                            Sides* out) {
    const Vec128 low_variance =
        is_zero(sub8_saturated(larger_side(abs_diff8(x[1], x[0])), hev_threshold));
    const Sides signed0 = flip_bits(x[0], on_both_sides(bytes_of<0x80>()));
    const Sides signed1 = flip_bits(x[1], on_both_sides(bytes_of<0x80>()));
    const Vec128 step = sub_signed8(Lines::q(signed0), Lines::p(signed0));
    Vec128 pull = ~low_variance & sub_signed8(Lines::p(signed1), Lines::q(signed1));
    pull = add_signed8(add_signed8(add_signed8(pull, step), step), step) & mask;

    const Vec128 p_eighth = biased_eighth(add_signed8(pull, bytes_of<3>()));
    const Vec128 q_eighth = biased_eighth(add_signed8(pull, bytes_of<4>()));
    const Sides inner =
        add_signed8(Lines::join(p_eighth, q_eighth), on_both_sides(bytes_of<-16>()));
    const Vec128 outer = add_signed8(average8(q_eighth, Vec128{}), bytes_of<-8>()) & low_variance;

    // p rises by what q falls. With q's bits inverted as well, one addition does both.
    const Sides mirror = Lines::join(bytes_of<0x80>(), bytes_of<0x7f>());
    out[0] = flip_bits(add_signed8(flip_bits(x[0], mirror), inner), mirror);
    out[1] = flip_bits(add_signed8(flip_bits(x[1], mirror), on_both_sides(outer)), mirror);
  }

  // On the `flat` lines, replaces out[0..Reach - 2] by the mean of the 2 Reach - 1 pixels around
  // each, the centre counted twice and x[Reach - 1] repeated outwards.
  template <int Reach>
  VEK_SIMD_INLINE static void smooth(const Sides* x, Vec128 flat, Sides* out) {
    constexpr int kLast = Reach - 1;
    constexpr int kShift = get_msb(2 * Reach);
    Words p_sum = Lines::widen_p(on_both_sides(bytes_of<Reach>()));  // The rounding.
    VEK_SIMD_UNROLL
    for (int k = 0; k < kLast; ++k) {
      p_sum = add16(p_sum, add16(Lines::widen_p(x[k]), Lines::widen_q(x[k])));
    }
    Words q_sum = p_sum;

    // With each step outwards a window gains its own side's last pixel and loses one of the other.
    const Sides chosen = on_both_sides(flat);
    VEK_SIMD_UNROLL
    for (int k = 0; k < kLast; ++k) {
      p_sum = add16(p_sum, Lines::widen_p(x[kLast]));
      q_sum = add16(q_sum, Lines::widen_q(x[kLast]));
      const Sides mean = Lines::narrow(shift_right16(add16(p_sum, Lines::widen_p(x[k])), kShift),
                                       shift_right16(add16(q_sum, Lines::widen_q(x[k])), kShift));
      out[k] = select8(chosen, mean, out[k]);
      p_sum = sub16(p_sum, Lines::widen_q(x[kLast - 1 - k]));
      q_sum = sub16(q_sum, Lines::widen_p(x[kLast - 1 - k]));
    }
  }

  // Each line takes the widest filter, up to `Width`, that it is flat enough for. A filter that no
  // line takes is not computed, nor are its pixels loaded.
  template <int Width, typename Edge>
  VEK_SIMD_INLINE static void run(Edge edge, const EdgeLimits& limits) {
    Sides x[8], out[8];
    edge.load_near(x);
    const Vec128 mask = filter_mask(x, limits);
    narrow_filter(x, mask, limits.hev_threshold, out);

    const Vec128 flat = mask & is_flat<1, 3>(x);
    if (Width == 4 || !any(flat)) return edge.template store<2>(out);
    out[2] = x[2];
    out[3] = x[3];
    smooth<4>(x, flat, out);
    if (Width == 8) return edge.template store<3>(out);

    edge.load_far(x);
    const Vec128 flat_far = flat & is_flat<4, 7>(x);
    if (!any(flat_far)) return edge.template store<3>(out);
    VEK_SIMD_UNROLL
    for (int k = 4; k < 8; ++k) out[k] = x[k];
    smooth<8>(x, flat_far, out);
    edge.template store<7>(out);
  }
};

}  // namespace

#define VEK_DEFINE_LOOP_FILTER(name, Edge, Lines, width)                             \
  void name(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,      \
            const uint8_t* thresh) {                                                 \
    EdgeFilter<Lines>::run<width>(                                                   \
        Edge<Lines>{s, pitch},                                                       \
        {load_pixels<16>(blimit), load_pixels<16>(limit), load_pixels<16>(thresh)}); \
  }

}  // namespace vek
