/*
 * Runs the forward DCT and ADST graphs on one line of 4 to 32 values. Each line is copied to a
 * 32-bit array, transformed in place and wrapped to 16 bits on output. The DCTs of up to 16 points
 * also wrap after every addition, subtraction and rotation, the 32-point DCT between groups of
 * stages. Where a value wraps is part of the result once it leaves 16 bits.
 */
#include "common/fwd_txfm_1d.h"

#include "vek_dsp/fwd_txfm_graph.h"

namespace vek {

namespace {

// Truncates every result to 16 bits.
struct Wrap16Arithmetic : ScalarArithmetic {
  static Value add(Value x, Value y) { return wrap16(x + y); }
  static Value sub(Value x, Value y) { return wrap16(x - y); }

  template <FlowNode Node>
  static void rotate(Value& x, Value& y) {
    // The rotation itself is left to the base; only its two results are wrapped.
    ScalarArithmetic::rotate<Node>(x, y);
    x = wrap16(x);
    y = wrap16(y);
  }
};

template <int N, void (*Transform)(int32_t*)>
void transform_line(const tran_low_t* input, tran_low_t* output) {
  int32_t x[N];
  VEK_TXFM_UNROLL
  for (int i = 0; i < N; ++i) x[i] = input[i];
  Transform(x);
  VEK_TXFM_UNROLL
  for (int i = 0; i < N; ++i) output[i] = wrap16(x[i]);
}

// The 32-point DCT truncates its values only after the odd stages.
template <int FirstStage = 1>
VEK_TXFM_INLINE void dct32_from(int32_t* x) {
  if constexpr (FirstStage == kDct32Stages) {
    forward_dct<ScalarArithmetic, 32, FirstStage>(x);
  } else {
    // Stage 1 runs alone, then 2-3, 4-5 and so on, with a wrap after each group. The recursion
    // stops only if it lands on kDct32Stages exactly, which must therefore be even. The last stage
    // is wrapped by transform_line.
    constexpr int odd_stage = FirstStage | 1;
    run_dct_stages<ScalarArithmetic, 32, FirstStage, odd_stage>(x);
    VEK_TXFM_UNROLL
    for (int i = 0; i < 32; ++i) x[i] = wrap16(x[i]);
    dct32_from<odd_stage + 1>(x);
  }
}

}  // namespace

void fdct4(const tran_low_t* input, tran_low_t* output) {
  transform_line<4, forward_dct<Wrap16Arithmetic, 4>>(input, output);
}

void fdct8(const tran_low_t* input, tran_low_t* output) {
  transform_line<8, forward_dct<Wrap16Arithmetic, 8>>(input, output);
}

void fdct16(const tran_low_t* input, tran_low_t* output) {
  transform_line<16, forward_dct<Wrap16Arithmetic, 16>>(input, output);
}

void fdct32(const tran_low_t* input, tran_low_t* output) {
  transform_line<32, dct32_from<1>>(input, output);
}

void fadst4(const tran_low_t* input, tran_low_t* output) {
  transform_line<4, forward_adst<ScalarArithmetic, 4>>(input, output);
}

void fadst8(const tran_low_t* input, tran_low_t* output) {
  transform_line<8, forward_adst<ScalarArithmetic, 8>>(input, output);
}

void fadst16(const tran_low_t* input, tran_low_t* output) {
  transform_line<16, forward_adst<ScalarArithmetic, 16>>(input, output);
}

void fhalfright32(const tran_low_t* input, tran_low_t* output) {
  tran_low_t right_half[16];
  for (int i = 0; i < 16; ++i) {
    // This write comes before input[16 + i] is read below, so working in place would destroy the
    // second half.
    output[16 + i] = wrap16(input[i] * 4);
    // The factor tops up the 16-point DCT's own gain of 2 * sqrt(2), so both halves end up scaled
    // by 4, like a 32-point DCT.
    right_half[i] = wrap16(txfm_round(input[16 + i] * kTxfmSqrt2));
  }
  fdct16(right_half, output);
}

}  // namespace vek
