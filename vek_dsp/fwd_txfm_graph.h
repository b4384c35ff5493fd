// The flow graphs of the 1-D forward DCT and ADST. Each is written once, over an arithmetic that
// says what a value is (a number, or a vector with one line per lane) and how it rounds and
// overflows. Everything has internal linkage because SIMD files include it.
//
// An arithmetic has the members of ScalarArithmetic below.
#pragma once

#include <cstdint>
#include <utility>

#include "vek_dsp/arith.h"
#include "vek_dsp/txfm_common.h"

namespace vek {

namespace {

// One in-place operation on the values x[i] and x[j].
struct FlowNode {
  enum Kind : uint8_t {
    kButterfly,  // x[i] + x[j] to i, x[i] - x[j] to j.
    kRotation,   // a x[i] + b x[j] to i, c x[i] + d x[j] to j, both rounded.
    kNegation,
  };

  Kind kind;
  int stage;  // From 1.
  int i, j;
  // Each multiplier is named by an angle in 1/128 of pi: k stands for cos(k), -k for -cos(k).
  int a = 0, b = 0, c = 0, d = 0;
};

inline constexpr int kRightAngle = 64;
inline constexpr int kDiagonalAngle = kRightAngle / 2;

// A transform as a list of nodes in which each follows those whose results it reads.
struct FlowGraph {
  FlowNode nodes[113] = {};  // Enough for the 32-point ADST, the largest.
  int size = 0;
  int stages = 0;

  constexpr void add(const FlowNode& node) {
    nodes[size++] = node;
    if (node.stage > stages) stages = node.stage;
  }
  constexpr void butterfly(int stage, int i, int j) { add({FlowNode::kButterfly, stage, i, j}); }
  constexpr void rotation(int stage, int i, int j, int a, int b, int c, int d) {
    add({FlowNode::kRotation, stage, i, j, a, b, c, d});
  }
};

// `index` with its log2(points) bits in reverse order.
constexpr int reverse_bits(int index, int points) {
  int reversed = 0;
  for (int bit = 1; bit < points; bit *= 2) reversed = 2 * reversed + ((index & bit) != 0);
  return reversed;
}

// The plain 16x16 DCT computes one of its rotations with the opposite sign, so exact halves round
// the other way there than in the hybrid transforms.
enum DctVariant : uint8_t { kRegularDct, kPlain16x16Dct };

// Turns the mirrored differences in the upper half of `points` values into the odd frequencies.
// Every rotation pairs a value with its mirror image in that half.
constexpr void add_dct_odd_half(FlowGraph& graph, int points, int stage, DctVariant variant) {
  const int half = points / 2;
  const auto mirror = [&](int i) { return half + points - 1 - i; };

  for (int span = half; span >= 4; span /= 2, stage += 2) {
    for (int i = half; i < mirror(i); ++i) {
      const int t = (4 * ((i - half) / span) + 1) * kDiagonalAngle * span / half;
      const int u = kRightAngle - t;
      const int quarter = 4 * (i % span) / span;
      if (quarter == 1) {
        graph.rotation(stage, i, mirror(i), -t, u, u, t);
      } else if (quarter == 2 && variant == kRegularDct) {
        graph.rotation(stage, i, mirror(i), -u, -t, -t, u);
      } else if (quarter == 2) {
        graph.rotation(stage, i, mirror(i), u, t, t, -u);
        graph.add({FlowNode::kNegation, stage, i, mirror(i)});
      }
    }
    for (int first = half; first < points; first += span) {
      const int middle = first + span / 2;
      for (int k = 0; k < span / 4; ++k) {
        graph.butterfly(stage + 1, first + k, middle - 1 - k);
        graph.butterfly(stage + 1, first + span - 1 - k, middle + k);
      }
    }
  }

  for (int i = half; i < mirror(i); ++i) {
    const int t = reverse_bits(i, points) * kRightAngle / points;
    graph.rotation(stage, i, mirror(i), kRightAngle - t, t, -t, kRightAngle - t);
  }
}

// The even frequencies of a DCT are the DCT of half its length on the mirrored sums. The graph
// leaves frequency k at index reverse_bits(k).
constexpr FlowGraph make_dct_graph(int points, DctVariant variant = kRegularDct) {
  FlowGraph graph;
  int stage = 1;
  for (; points > 2; points /= 2, ++stage) {
    for (int i = 0; i < points / 2; ++i) graph.butterfly(stage, i, points - 1 - i);
    add_dct_odd_half(graph, points, stage + 1, variant);
  }
  graph.rotation(stage, 0, 1, kDiagonalAngle, kDiagonalAngle, kDiagonalAngle, -kDiagonalAngle);
  return graph;
}

template <int N, DctVariant Variant = kRegularDct>
constexpr FlowGraph kDctGraph = make_dct_graph(N, Variant);

inline constexpr int kDct32Stages = kDctGraph<32>.stages;

static_assert(kDctGraph<4>.stages == 2 && kDctGraph<16>.stages == 6 && kDct32Stages == 8);

// The fixed-point multiplier that a node's (even) angle stands for.
constexpr int multiplier(int angle) { return angle < 0 ? -cos64(-angle / 2) : cos64(angle / 2); }

// Wrapping 32-bit arithmetic on one line.
struct ScalarArithmetic {
  using Value = int32_t;
  using Products = uint32_t;  // An unrounded sum of products; has wrapping + and -.

  static Value add(Value x, Value y) { return wrap32(int64_t{x} + y); }
  static Value sub(Value x, Value y) { return wrap32(int64_t{x} - y); }
  static Value negate(Value x) { return sub(0, x); }

  template <int A, int B>
  static Products multiply_add(Value x, Value y) {
    return static_cast<Products>(x) * A + static_cast<Products>(y) * B;
  }

  // Rounding takes two steps so that a sum and a difference can share the first.
  static Products add_half(Products sum) { return sum + kTxfmConstHalf; }
  static Value drop_fraction(Products sum) { return static_cast<Value>(sum) >> kTxfmConstBits; }

  template <FlowNode Node>
  static void rotate(Value& x, Value& y);
};

template <typename Arith>
using ValueOf = typename Arith::Value;

template <typename Arith, int A, int B>
VEK_TXFM_INLINE auto products(ValueOf<Arith> x, ValueOf<Arith> y) {
  return Arith::template multiply_add<A, B>(x, y);
}

template <typename Arith>
VEK_TXFM_INLINE ValueOf<Arith> rounded(typename Arith::Products sum) {
  return Arith::drop_fraction(Arith::add_half(sum));
}

// A rotation as its definition reads; an arithmetic may know a cheaper way.
template <typename Arith, FlowNode Node>
VEK_TXFM_INLINE void rotate_by_products(ValueOf<Arith>& x, ValueOf<Arith>& y) {
  const auto first = products<Arith, multiplier(Node.a), multiplier(Node.b)>(x, y);
  const auto second = products<Arith, multiplier(Node.c), multiplier(Node.d)>(x, y);
  x = rounded<Arith>(first);
  y = rounded<Arith>(second);
}

template <FlowNode Node>
VEK_TXFM_INLINE void ScalarArithmetic::rotate(Value& x, Value& y) {
  rotate_by_products<ScalarArithmetic, Node>(x, y);
}

template <typename Arith, FlowNode Node, int FirstStage, int LastStage>
VEK_TXFM_INLINE void run_node(ValueOf<Arith>* values) {
  auto& x = values[Node.i];
  auto& y = values[Node.j];
  if constexpr (Node.stage < FirstStage || Node.stage > LastStage) {
    return;
  } else if constexpr (Node.kind == FlowNode::kButterfly) {
    const auto sum = Arith::add(x, y);
    y = Arith::sub(x, y);
    x = sum;
  } else if constexpr (Node.kind == FlowNode::kRotation) {
    Arith::template rotate<Node>(x, y);
  } else {
    x = Arith::negate(x);
    y = Arith::negate(y);
  }
}

template <typename Arith, const FlowGraph& Graph, int FirstStage, int LastStage, int... K>
VEK_TXFM_INLINE void run_nodes(ValueOf<Arith>* x, std::integer_sequence<int, K...>) {
  (run_node<Arith, Graph.nodes[K], FirstStage, LastStage>(x), ...);
}

// Some stages of the N-point DCT, unrolled and in place.
template <typename Arith, int N, int FirstStage, int LastStage, DctVariant Variant = kRegularDct>
VEK_TXFM_INLINE void run_dct_stages(ValueOf<Arith>* x) {
  run_nodes<Arith, kDctGraph<N, Variant>, FirstStage, LastStage>(
      x, std::make_integer_sequence<int, kDctGraph<N, Variant>.size>());
}

template <int N, int K>
constexpr int kReversedBits = reverse_bits(K, N);

template <int N, typename Value, int... K>
VEK_TXFM_INLINE void sort_by_frequency(Value* x, std::integer_sequence<int, K...>) {
  const Value sorted[N] = {x[kReversedBits<N, K>]...};
  ((x[K] = sorted[K]), ...);
}

// The N-point DCT from `FirstStage` on, in place, leaving frequency k in x[k].
template <typename Arith, int N, int FirstStage = 1, DctVariant Variant = kRegularDct>
VEK_TXFM_INLINE void forward_dct(ValueOf<Arith>* x) {
  run_dct_stages<Arith, N, FirstStage, kDctGraph<N>.stages, Variant>(x);
  sort_by_frequency<N>(x, std::make_integer_sequence<int, N>());
}

// The ADSTs, in place. Unlike the DCT they add up the results of several rotations before they
// round. Angles here are in 1/64 of pi.
template <typename Arith>
class ForwardAdst {
 public:
  using Value = ValueOf<Arith>;

  VEK_TXFM_INLINE static void run4(Value* x) {
    constexpr int s1 = sin9(1), s2 = sin9(2), s3 = sin9(3), s4 = sin9(4);
    const Value x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    x[0] = rounded<Arith>(products<Arith, s1, s2>(x0, x1) + products<Arith, s3, s4>(x2, x3));
    x[1] = weigh<s3, -s3>({Arith::add(x0, x1), x3});
    x[2] = rounded<Arith>(products<Arith, s4, -s1>(x0, x1) + products<Arith, -s3, s2>(x2, x3));
    x[3] = rounded<Arith>(products<Arith, s2, -s4>(x0, x1) + products<Arith, s3, -s1>(x2, x3));
  }

  VEK_TXFM_INLINE static void run8(Value* x) {
    const Mixed mixed = mix(turn<2>({x[7], x[0]}), turn<10>({x[5], x[2]}), turn<18>({x[3], x[4]}),
                            turn<26>({x[1], x[6]}));
    x[0] = mixed.upper.sum.first;
    x[7] = Arith::negate(mixed.upper.sum.second);
    x[3] = Arith::negate(weigh<kC16, kC16>(mixed.upper.difference));
    x[4] = weigh<kC16, -kC16>(mixed.upper.difference);
    x[1] = Arith::negate(mixed.lower.sum.first);
    x[6] = mixed.lower.sum.second;
    x[2] = weigh<kC16, kC16>(mixed.lower.difference);
    x[5] = Arith::negate(weigh<kC16, -kC16>(mixed.lower.difference));
  }

  VEK_TXFM_INLINE static void run16(Value* x) {
    const Split p0 = split(turn<1>({x[15], x[0]}), turn<17>({x[7], x[8]}));
    const Split p2 = split(turn<9>({x[11], x[4]}), turn<25>({x[3], x[12]}));
    const Split q0 = split(p0.sum, p2.sum);
    const Split p1 = split(turn<5>({x[13], x[2]}), turn<21>({x[5], x[10]}));
    const Split p3 = split(turn<13>({x[9], x[6]}), turn<29>({x[1], x[14]}));
    const Mixed sums = mix(q0, split(p1.sum, p3.sum));
    x[0] = sums.upper.sum.first;
    x[15] = Arith::negate(sums.upper.sum.second);
    x[7] = weigh<-kC16, -kC16>(sums.upper.difference);
    x[8] = weigh<kC16, -kC16>(sums.upper.difference);
    x[3] = Arith::negate(sums.lower.sum.first);
    x[12] = sums.lower.sum.second;
    x[4] = weigh<kC16, kC16>(sums.lower.difference);
    x[11] = weigh<-kC16, kC16>(sums.lower.difference);

    const Mixed rest = mix(turn<4>(p0.difference), turn<20>(p1.difference),
                           turn_back<4>(p2.difference), turn_back<20>(p3.difference));
    x[1] = Arith::negate(rest.upper.sum.first);
    x[14] = rest.upper.sum.second;
    x[6] = weigh<kC16, kC16>(rest.upper.difference);
    x[9] = weigh<-kC16, kC16>(rest.upper.difference);
    x[2] = rest.lower.sum.first;
    x[13] = Arith::negate(rest.lower.sum.second);
    x[5] = weigh<-kC16, -kC16>(rest.lower.difference);
    x[10] = weigh<kC16, -kC16>(rest.lower.difference);
  }

 private:
  static constexpr int kC16 = cos64(16);

  struct Pair {
    Value first, second;
  };
  struct UnroundedPair {
    typename Arith::Products first, second;
  };
  struct Split {
    UnroundedPair sum;
    Pair difference;
  };
  struct Butterfly {
    Pair sum, difference;
  };
  struct Mixed {
    Butterfly upper, lower;
  };

  template <int A, int B>
  VEK_TXFM_INLINE static Value weigh(const Pair& p) {
    return rounded<Arith>(products<Arith, A, B>(p.first, p.second));
  }

  template <int Angle>
  VEK_TXFM_INLINE static UnroundedPair turn(const Pair& p) {
    constexpr int cosine = cos64(Angle), sine = cos64(32 - Angle);
    return {products<Arith, cosine, sine>(p.first, p.second),
            products<Arith, sine, -cosine>(p.first, p.second)};
  }

  template <int Angle>
  VEK_TXFM_INLINE static UnroundedPair turn_back(const Pair& p) {
    constexpr int cosine = cos64(Angle), sine = cos64(32 - Angle);
    return {products<Arith, -sine, cosine>(p.first, p.second),
            products<Arith, cosine, sine>(p.first, p.second)};
  }

  VEK_TXFM_INLINE static Split split(const UnroundedPair& p, const UnroundedPair& q) {
    return {{p.first + q.first, p.second + q.second},
            {rounded<Arith>(p.first - q.first), rounded<Arith>(p.second - q.second)}};
  }

  VEK_TXFM_INLINE static Butterfly butterfly(const UnroundedPair& p, const UnroundedPair& q) {
    const auto first = Arith::add_half(p.first);
    const auto second = Arith::add_half(p.second);
    return {{Arith::drop_fraction(first + q.first), Arith::drop_fraction(second + q.second)},
            {Arith::drop_fraction(first - q.first), Arith::drop_fraction(second - q.second)}};
  }

  // The middle of the 8-point ADST, which the 16-point one runs twice.
  VEK_TXFM_INLINE static Mixed mix(const Split& even, const Split& odd) {
    return {butterfly(even.sum, odd.sum),
            butterfly(turn<8>(even.difference), turn_back<8>(odd.difference))};
  }

  VEK_TXFM_INLINE static Mixed mix(const UnroundedPair& p0, const UnroundedPair& p1,
                                   const UnroundedPair& p2, const UnroundedPair& p3) {
    return mix(split(p0, p2), split(p1, p3));
  }
};

template <typename Arith, int N>
VEK_TXFM_INLINE void forward_adst(ValueOf<Arith>* x) {
  static_assert(N == 4 || N == 8 || N == 16);
  if constexpr (N == 4) ForwardAdst<Arith>::run4(x);
  if constexpr (N == 8) ForwardAdst<Arith>::run8(x);
  if constexpr (N == 16) ForwardAdst<Arith>::run16(x);
}

// Ways to scale down between and after the passes.
constexpr int32_t halve_towards_zero(int32_t x) { return x / 2; }
constexpr int32_t quarter_ties_down(int32_t x) { return (x + 1) >> 2; }
constexpr int32_t quarter_ties_to_zero(int32_t x) { return wrap32(int64_t{x} + 1 + (x < 0)) >> 2; }
constexpr int32_t quarter_ties_away(int32_t x) { return wrap32(int64_t{x} + 1 + (x > 0)) >> 2; }

}  // namespace

}  // namespace vek
