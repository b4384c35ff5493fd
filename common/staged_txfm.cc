/*
 * Runs 4- to 32-point forward and inverse transforms by walking flow graphs that are built at
 * compile time. A forward pass permutes its input into local values, applies the graph's
 * butterflies and rotations to them in node order, and permutes the result out, with odd outputs
 * negated for the ADST. The inverse walks the same graph backwards, so a change to a graph reaches
 * both directions. Rotations take their weights from one cosine table, in the row that the
 * caller's `cos_bit` picks for the node's stage.
 */
#include "common/staged_txfm.h"

#include <algorithm>
#include <cstdlib>
#include <numbers>

#include "vek_dsp/fwd_txfm_graph.h"

namespace vek {

namespace {

// Takes each cosine as the sine of the complementary angle. The entries are positive, so adding
// 0.5 and truncating rounds to nearest: at 10 bits and k = 32, 724.08 becomes 724.
constexpr CosineTable make_cosine_table() {
  CosineTable table = {};
  for (int bits = cos_bit_min; bits <= cos_bit_max; ++bits) {
    for (int k = 0; k < kRightAngle; ++k) {
      const double cosine = series_sine((kRightAngle - k) * std::numbers::pi / (2 * kRightAngle));
      table[bits - cos_bit_min][k] = static_cast<int32_t>(cosine * (1 << bits) + 0.5);
    }
  }
  return table;
}

// A flow graph between two permutations. The inverse transform is its transpose: the same nodes in
// reverse order, each rotation transposed.
struct StagedTransform {
  int points = 0;
  FlowGraph graph;
  int input_index[32] = {};   // The input that each value starts from.
  int output_index[32] = {};  // The value that each output takes.
  bool negate_odd_outputs = false;

  int32_t with_output_sign(int k, int32_t value) const {
    return negate_odd_outputs && k % 2 != 0 ? ScalarArithmetic::negate(value) : value;
  }
};

constexpr StagedTransform make_dct(int points) {
  StagedTransform dct = {.points = points, .graph = make_dct_graph(points)};
  for (int k = 0; k < points; ++k) {
    dct.input_index[k] = k;
    // With 8 points, output 1 comes from value 4: binary 001 reversed is 100.
    dct.output_index[k] = reverse_bits(k, points);
  }
  return dct;
}

constexpr FlowGraph make_adst_graph(int points) {
  FlowGraph graph;
  int stage = 2;  // The input permutation counts as the first.
  // Replaces the pair (x, y) by cos(t) x + sin(t) y and sin(t) x - cos(t) y. The sine is written
  // as the cosine of the complementary angle.
  const auto turn = [&](int i, int t) {
    graph.rotation(stage, i, i + 1, t, kRightAngle - t, kRightAngle - t, -t);
  };
  // Replaces the pair by cos(t) y - sin(t) x and cos(t) x + sin(t) y.
  const auto turn_back = [&](int i, int t) {
    graph.rotation(stage, i, i + 1, t - kRightAngle, t, t, kRightAngle - t);
  };

  for (int k = 0; k < points / 2; ++k) turn(2 * k, (4 * k + 1) * kDiagonalAngle / points);
  for (int half = points / 2; half >= 2; half /= 2) {
    stage += 2;
    for (int upper = half; upper < points; upper += 2 * half) {
      for (int i = upper; i < upper + half; ++i) graph.butterfly(stage - 1, i - half, i);
      if (half == 2) turn(upper, kDiagonalAngle);
      for (int k = 0; k < half / 4; ++k) {
        // For half = 8 the angles are 8 and 40. They stay strictly between 0 and a right angle, so
        // each has an entry in the table and can carry a sign.
        const int angle = (4 * k + 1) * kRightAngle / half;
        turn(upper + 2 * k, angle);
        turn_back(upper + half / 2 + 2 * k, angle);
      }
    }
  }
  return graph;
}

constexpr StagedTransform make_adst(int points) {
  StagedTransform adst = {
      .points = points, .graph = make_adst_graph(points), .negate_odd_outputs = true};
  for (int k = 0; k < points; ++k) {
    // With 4 points, the values start from inputs 3, 0, 1, 2 and the outputs come from values 0,
    // 2, 3, 1.
    const int gray_code = k ^ (k >> 1);
    adst.input_index[k] = k % 2 == 0 ? points - 1 - k : k - 1;
    adst.output_index[k] = reverse_bits(gray_code, points);
  }
  return adst;
}

template <int N>
constexpr StagedTransform kDct = make_dct(N);
template <int N>
constexpr StagedTransform kAdst = make_adst(N);

int32_t weigh(int a, int32_t x, int b, int32_t y, int bits) {
  // A minus sign on the angle negates the weight. It is a flag rather than a direction, since the
  // cosine itself is even.
  const auto cosine = [&](int angle) -> int64_t {
    const int32_t magnitude = cospi_arr[bits - cos_bit_min][std::abs(angle)];
    return angle < 0 ? -magnitude : magnitude;
  };
  // The products are summed in 64 bits but wrap to 32 before the shift, so more cosine bits leave
  // less headroom for the values. At 10 bits, 100 and 100 at angle 32 give (144800 + 512) >> 10 =
  // 141.
  return wrap32(cosine(a) * x + cosine(b) * y + (1 << (bits - 1))) >> bits;
}

void apply(const FlowNode& node, const int8_t* cos_bit, int32_t* values) {
  const int32_t x = values[node.i];
  const int32_t y = values[node.j];
  if (node.kind == FlowNode::kButterfly) {
    values[node.i] = ScalarArithmetic::add(x, y);
    values[node.j] = ScalarArithmetic::sub(x, y);
  } else {
    values[node.i] = weigh(node.a, x, node.b, y, cos_bit[node.stage]);
    values[node.j] = weigh(node.c, x, node.d, y, cos_bit[node.stage]);
  }
}

void run_forward(const StagedTransform& t, const int32_t* input, int32_t* output,
                 const int8_t* cos_bit) {
  int32_t x[32];
  for (int k = 0; k < t.points; ++k) x[k] = input[t.input_index[k]];
  for (int n = 0; n < t.graph.size; ++n) apply(t.graph.nodes[n], cos_bit, x);
  for (int k = 0; k < t.points; ++k) output[k] = t.with_output_sign(k, x[t.output_index[k]]);
}

void run_inverse(const StagedTransform& t, const int32_t* input, int32_t* output,
                 const int8_t* cos_bit) {
  const int output_stage = t.graph.stages + 1;
  int32_t x[32];
  for (int k = 0; k < t.points; ++k) x[t.output_index[k]] = t.with_output_sign(k, input[k]);
  for (int n = t.graph.size - 1; n >= 0; --n) {
    FlowNode node = t.graph.nodes[n];
    // The caller numbers stages in the order they run, so the numbering is mirrored: a node of
    // stage 2 reads `cos_bit[stages]`.
    node.stage = output_stage + 1 - node.stage;
    // Swapping the off-diagonal weights transposes a rotation. A butterfly is its own transpose
    // and ignores its weights. The node is a copy, so the shared graph stays as it was.
    std::swap(node.b, node.c);
    apply(node, cos_bit, x);
  }
  for (int k = 0; k < t.points; ++k) output[t.input_index[k]] = x[k];
}

}  // namespace

// The `extern` declaration in the header gives this external linkage, which a constexpr variable
// would otherwise lack.
constexpr CosineTable cospi_arr = make_cosine_table();

static_assert(cospi_arr[0][32] == 724 && cospi_arr[2][32] == 2896 && cospi_arr[4][32] == 11585 &&
              cospi_arr[6][32] == 46341 && cospi_arr[6][0] == 65536);

#define VEK_DEFINE_STAGED(forward_name, inverse_name, transform)                                   \
  void forward_name(const int32_t* input, int32_t* output, const int8_t* cos_bit, const int8_t*) { \
    run_forward(transform, input, output, cos_bit);                                                \
  }                                                                                                \
  void inverse_name(const int32_t* input, int32_t* output, const int8_t* cos_bit, const int8_t*) { \
    run_inverse(transform, input, output, cos_bit);                                                \
  }

VEK_DEFINE_STAGED(zq5_fdct4_new, zq5_idct4_new, kDct<4>)
VEK_DEFINE_STAGED(zq5_fdct8_new, zq5_idct8_new, kDct<8>)
VEK_DEFINE_STAGED(zq5_fdct16_new, zq5_idct16_new, kDct<16>)
VEK_DEFINE_STAGED(zq5_fdct32_new, zq5_idct32_new, kDct<32>)
VEK_DEFINE_STAGED(zq5_fadst4_new, zq5_iadst4_new, kAdst<4>)
VEK_DEFINE_STAGED(zq5_fadst8_new, zq5_iadst8_new, kAdst<8>)
VEK_DEFINE_STAGED(zq5_fadst16_new, zq5_iadst16_new, kAdst<16>)
VEK_DEFINE_STAGED(zq5_fadst32_new, zq5_iadst32_new, kAdst<32>)

void clamp_block(int16_t* block, int rows, int columns, int stride, int low, int high) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      int16_t& value = block[r * stride + c];
      // The comparison is made in int, so a bound is not narrowed before it is applied. `low` must
      // not exceed `high`.
      value = static_cast<int16_t>(std::clamp<int>(value, low, high));
    }
  }
}

}  // namespace vek
