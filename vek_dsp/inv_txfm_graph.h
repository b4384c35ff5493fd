// The flow graphs of the inverse DCT and ADST, shared by the portable and the SIMD kernels. Their
// rounding points define the format.
//
// `Ops` supplies the arithmetic on `Ops::Value`, a sample or a vector of independent samples:
//   add(a, b), sub(a, b)   stage sums
//   dot(a, b, ca, cb)      a x ca + b x cb unrounded, in a type that has + and -
//   round(sum)             such a sum as a Value
//   scale(x, c)            round(dot(x, 0, c, 0))
#pragma once

#include "vek_dsp/txfm_common.h"

namespace vek {

// Exports an instance of a 2-D kernel template under `name`.
#define VEK_DEFINE_INV_TXFM(name, ...)                            \
  void name(const tran_low_t* input, uint8_t* dest, int stride) { \
    __VA_ARGS__(input, dest, stride);                             \
  }

namespace {

// Lossless coefficients are scaled up by this shift, to match the finest quantizer step.
constexpr int kWhtCoeffShift = 2;

// Angles count pi / 64.
constexpr int kEighthTurn = 16;

VEK_TXFM_INLINE constexpr int sin64(int angle) { return cos64(32 - angle); }

// The angle by which DCT node `node` (0..31) is rotated at its input: the node's bits reversed. It
// is also the frequency, out of 32, of the coefficient that enters there.
VEK_TXFM_INLINE constexpr int node_angle(int node) {
  return (node & 1) << 4 | (node & 2) << 2 | (node & 4) | (node & 8) >> 2 | (node & 16) >> 4;
}

template <typename Ops>
class InverseGraph {
 public:
  using Value = typename Ops::Value;

  // The N-point DCT of in[0], in[kStep], ... Inputs from number kUsed on are taken as zero and not
  // read. `in` and `out` may be the same array.
  template <int N, int kUsed = N, int kStep = 1>
  VEK_TXFM_INLINE static void dct(const Value* in, Value* out) {
    constexpr int kHalf = N / 2;
    constexpr int kDiagonal = cos64(kEighthTurn);
    if constexpr (kUsed == 1) {
      const Value flat = Ops::scale(in[0], kDiagonal);
      VEK_TXFM_UNROLL
      for (int i = 0; i < N; ++i) out[i] = flat;
    } else if constexpr (N == 2) {
      const Value dc = in[0], ac = in[kStep];
      out[0] = round_dot(dc, ac, kDiagonal, kDiagonal);
      out[1] = round_dot(dc, ac, kDiagonal, -kDiagonal);
    } else {
      Value even[kHalf], odd[kHalf];
      rotate_odd_inputs<N, kUsed, kStep>(in, odd);
      odd_stages<kHalf, 2>(odd);
      dct<kHalf, kUsed / 2, 2 * kStep>(in, even);
      VEK_TXFM_UNROLL
      for (int i = 0; i < kHalf; ++i) {
        out[i] = Ops::add(even[i], odd[kHalf - 1 - i]);
        out[N - 1 - i] = Ops::sub(even[i], odd[kHalf - 1 - i]);
      }
    }
  }

  // The 8-point ADST. `in` and `out` may be the same array.
  VEK_TXFM_INLINE static void adst8(const Value* in, Value* out) {
    Value x[8];
    adst_input_stage<8>(in, x);
    adst_stages<8>(x);
    out[0] = x[0];
    out[1] = negate(x[4]);
    out[2] = diagonal(x + 6, 1, 1);
    out[3] = negate(diagonal(x + 2, 1, 1));
    out[4] = diagonal(x + 2, 1, -1);
    out[5] = negate(diagonal(x + 6, 1, -1));
    out[6] = x[5];
    out[7] = negate(x[1]);
  }

  // The 16-point ADST. `in` and `out` may be the same array.
  VEK_TXFM_INLINE static void adst16(const Value* in, Value* out) {
    Value x[16];
    adst_input_stage<16>(in, x);
    adst_stages<16>(x);
    out[0] = x[0];
    out[1] = negate(x[8]);
    out[2] = x[12];
    out[3] = negate(x[4]);
    out[4] = diagonal(x + 6, 1, 1);
    out[5] = diagonal(x + 14, -1, -1);
    out[6] = diagonal(x + 10, 1, 1);
    out[7] = diagonal(x + 2, -1, -1);
    out[8] = diagonal(x + 2, 1, -1);
    out[9] = diagonal(x + 10, -1, 1);
    out[10] = diagonal(x + 14, 1, -1);
    out[11] = diagonal(x + 6, -1, 1);
    out[12] = x[5];
    out[13] = negate(x[13]);
    out[14] = x[9];
    out[15] = negate(x[1]);
  }

 private:
  VEK_TXFM_INLINE static Value round_dot(Value a, Value b, int ca, int cb) {
    return Ops::round(Ops::dot(a, b, ca, cb));
  }

  VEK_TXFM_INLINE static Value negate(Value x) { return Ops::sub(Value{}, x); }

  // (+-pair[0] +- pair[1]) / sqrt(2).
  VEK_TXFM_INLINE static Value diagonal(const Value* pair, int sign0, int sign1) {
    return round_dot(pair[0], pair[1], sign0 * cos64(kEighthTurn), sign1 * cos64(kEighthTurn));
  }

  // (a, b) becomes (a + b, a - b).
  VEK_TXFM_INLINE static void butterfly(Value& a, Value& b) {
    const Value sum = Ops::add(a, b);
    b = Ops::sub(a, b);
    a = sum;
  }

  // in[i] x ci + in[j] x cj, without the products that are known to be zero.
  template <int kUsed, int kStep>
  VEK_TXFM_INLINE static Value weigh_inputs(const Value* in, int i, int j, int ci, int cj) {
    if (i < kUsed && j < kUsed) return round_dot(in[i * kStep], in[j * kStep], ci, cj);
    if (i < kUsed) return Ops::scale(in[i * kStep], ci);
    if (j < kUsed) return Ops::scale(in[j * kStep], cj);
    return Value{};
  }

  // Rotates each odd frequency k with N - k into a mirrored pair of the N / 2 odd nodes.
  template <int N, int kUsed, int kStep>
  VEK_TXFM_INLINE static void rotate_odd_inputs(const Value* in, Value* odd) {
    constexpr int kNodes = N / 2, kPairs = N / 4;
    VEK_TXFM_UNROLL
    for (int i = 0; i < kPairs; ++i) {
      const int angle = node_angle(kNodes + i);
      const int k = angle * N / 32;
      const int c = cos64(angle), s = sin64(angle);
      odd[i] = weigh_inputs<kUsed, kStep>(in, k, N - k, s, -c);
      odd[kNodes - 1 - i] = weigh_inputs<kUsed, kStep>(in, k, N - k, c, s);
    }
  }

  // Takes the odd nodes in groups of 2 x kSpan, doubling until one group is left. Each half of a
  // group is folded on itself, towards the group's ends; then the group's middle nodes are rotated
  // with their mirror images in the whole array.
  template <int kNodes, int kSpan>
  VEK_TXFM_INLINE static void odd_stages(Value* odd) {
    if constexpr (kSpan < kNodes) {
      constexpr int kPairs = kNodes / 2, kGroup = 2 * kSpan;
      VEK_TXFM_UNROLL
      for (int i = 0; i < kNodes; ++i) {
        const int place = i % kGroup;
        const bool outer = place < kSpan / 2 || place >= kGroup - kSpan / 2;
        if (outer) butterfly(odd[i], odd[i ^ (kSpan - 1)]);
      }
      VEK_TXFM_UNROLL
      for (int i = 0; i < kPairs; ++i) {
        const int place = i % kGroup;
        if (place < kSpan / 2 || place >= kGroup - kSpan / 2) continue;
        const int angle = node_angle(kNodes / kGroup + i / kGroup);
        const int c = cos64(angle), s = sin64(angle);
        const Value a = odd[i], b = odd[kNodes - 1 - i];
        odd[i] = place < kSpan ? round_dot(a, b, -c, s) : round_dot(a, b, -s, -c);
        odd[kNodes - 1 - i] = place < kSpan ? round_dot(a, b, s, c) : round_dot(a, b, -c, s);
      }
      odd_stages<kNodes, kGroup>(odd);
    }
  }

  // An ADST butterfly works on unrounded rotations, and rounds once.
  template <typename Sum>
  VEK_TXFM_INLINE static void round_butterfly(Sum a, Sum b, Value& sum, Value& difference) {
    sum = Ops::round(a + b);
    difference = Ops::round(a - b);
  }

  template <int N>
  VEK_TXFM_INLINE static void adst_input_stage(const Value* in, Value* x) {
    constexpr int kHalf = N / 2;
    VEK_TXFM_UNROLL
    for (int i = 0; i < kHalf; i += 2) {
      const int j = i + kHalf;
      const int p = 16 / N * (2 * i + 1), q = 16 / N * (2 * j + 1);
      const Value a = in[N - 1 - i], b = in[i], c = in[N - 1 - j], d = in[j];
      round_butterfly(Ops::dot(a, b, cos64(p), sin64(p)), Ops::dot(c, d, cos64(q), sin64(q)), x[i],
                      x[j]);
      round_butterfly(Ops::dot(a, b, sin64(p), -cos64(p)), Ops::dot(c, d, sin64(q), -cos64(q)),
                      x[i + 1], x[j + 1]);
    }
  }

  // Plain butterflies on the first half of x and rotating ones on the second; then the same within
  // each half.
  template <int N>
  VEK_TXFM_INLINE static void adst_stages(Value* x) {
    constexpr int kHalf = N / 2, kQuarter = N / 4;
    VEK_TXFM_UNROLL
    for (int i = 0; i < kQuarter; ++i) butterfly(x[i], x[kQuarter + i]);
    VEK_TXFM_UNROLL
    for (int i = 0; i < kQuarter; i += 2) {
      const int angle = 64 / N * (2 * i + 1);
      const int c = cos64(angle), s = sin64(angle);
      Value* near = x + kHalf + i;
      Value* far = near + kQuarter;
      const Value near0 = near[0], near1 = near[1], far0 = far[0], far1 = far[1];
      round_butterfly(Ops::dot(near0, near1, c, s), Ops::dot(far0, far1, -s, c), near[0], far[0]);
      round_butterfly(Ops::dot(near0, near1, s, -c), Ops::dot(far0, far1, c, s), near[1], far[1]);
    }
    if constexpr (kHalf >= 8) {
      adst_stages<kHalf>(x);
      adst_stages<kHalf>(x + kHalf);
    }
  }
};

// What a block's only coefficient, the DC, adds to every pixel.
constexpr int dc_only_residual(tran_low_t dc, int shift) {
  const int row_output = txfm_round(dc * cos64(kEighthTurn));
  return round_shift(txfm_round(row_output * cos64(kEighthTurn)), shift);
}

}  // namespace

}  // namespace vek
