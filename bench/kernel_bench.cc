// Times every form of the kernels that the codec calls. A benchmark is named as its kernel and
// reports the time of one call; a kernel that takes its block size is timed over a mix of sizes.
// Forms that this processor lacks, or that VEK_SIMD_CAPS_MASK rules out, are skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/kernel_inputs.h"
#include "common/interp_filter.h"
#include "common/scan.h"
#include "vek_dsp/blend.h"
#include "vek_dsp/block_stats.h"
#include "vek_dsp/convolve.h"
#include "vek_dsp/dispatch.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/intra_pred.h"
#include "vek_dsp/inv_txfm.h"
#include "vek_dsp/loop_filter.h"
#include "vek_dsp/quantize.h"
#include "vek_dsp/sad.h"
#include "vek_dsp/variance.h"

using namespace vek;

namespace {

using benchmark::State;

constexpr int kStride = Picture::kStride;

// Built before main runs, and ahead of the constants below that point into it. It is const because
// all the benchmarks share it: a kernel that wrote to it would change what the later ones measure.
// Results go to `out` instead.
const KernelInputs inputs;

// Where the kernels write.
struct {
  Picture picture;
  // Aligning to 64 bytes also satisfies every narrower vector, so one set of buffers serves all
  // forms. The largest block, 64x64, fills this one exactly.
  alignas(64) int16_t values[64 * 64];
  alignas(64) tran_low_t coeff[TransformBlock::kMaxCoeffs];
  alignas(64) tran_low_t dqcoeff[TransformBlock::kMaxCoeffs];
  alignas(64) uint32_t sums[8];
} out;

// Packed, at any width.
const uint8_t* const kSecondPred = inputs.blocky.pixels;

// Times `call(block, index)`.
template <typename Call>
void for_blocks(State& state, Call call) {
  // Each turn counts as kBlocks iterations, which makes the reported time that of one call and not
  // of one round over the blocks.
  while (state.KeepRunningBatch(kBlocks)) {
    for (int i = 0; i < kBlocks; ++i) call(inputs.blocks[i], i);
  }
}

// The mix of sizes: four blocks each of 8x8, 16x16, 32x32 and 64x64.
int side_of(int index) { return 8 << index / 4; }

// The same for transforms, from 4x4 to 32x32.
int tx_size_of(int index) { return index / 4; }

// The form fixes its own size, so the index goes unused and only the positions vary. The result is
// dropped; the compiler cannot drop the call, because it goes through a pointer known only at run
// time.
void sad(State& state, SadFn kernel) {
  for_blocks(state, [=](BlockPair b, int) { kernel(b.source, kStride, b.reference, kStride); });
}

void sad_avg(State& state, SadAvgFn kernel) {
  for_blocks(state, [=](BlockPair b, int) {
    kernel(b.source, kStride, b.reference, kStride, kSecondPred);
  });
}

void sad_x4d(State& state, SadMultiRefFn kernel) {
  for_blocks(state, [=](BlockPair b, int) {
    // The four neighbours one pixel above, left, right and below, as in a small motion search.
    // They read just outside the block, so the reference needs a margin around it.
    const uint8_t* const diamond[] = {b.reference - kStride, b.reference - 1, b.reference + 1,
                                      b.reference + kStride};
    kernel(b.source, kStride, diamond, kStride, out.sums);
  });
}

void sad_run(State& state, SadMultiFn kernel) {
  for_blocks(state,
             [=](BlockPair b, int) { kernel(b.source, kStride, b.reference, kStride, out.sums); });
}

void variance(State& state, VarianceFn kernel) {
  for_blocks(state,
             [=](BlockPair b, int) { kernel(b.source, kStride, b.reference, kStride, out.sums); });
}

void subpel_variance(State& state, SubpelVarianceFn kernel) {
  for_blocks(state, [=](BlockPair b, int) {
    // The phases start at 1, and halving brings them into the smaller range that these kernels
    // take. A phase of 1 becomes 0, so a direction may need no interpolation. The reference comes
    // first because it is the one that is filtered.
    kernel(b.reference, kStride, b.phase_x / 2, b.phase_y / 2, b.source, kStride, out.sums);
  });
}

void subpel_avg_variance(State& state, SubpelAvgVarianceFn kernel) {
  for_blocks(state, [=](BlockPair b, int) {
    kernel(b.reference, kStride, b.phase_x / 2, b.phase_y / 2, b.source, kStride, out.sums,
           kSecondPred);
  });
}

// Weights of 0 to 64, one for each pixel of the largest block.
const auto kBlendWeights = [] {
  std::array<uint8_t, 64 * 64> weights;
  for (int i = 0; i < std::ssize(weights); ++i) weights[i] = static_cast<uint8_t>(i * 13 % 65);
  return weights;
}();

void blend(State& state, BlendMaskFn kernel) {
  for_blocks(state, [=](BlockPair b, int i) {
    const int side = side_of(i);
    // The weights have a stride of 64 whatever the side, so a smaller block uses the top left
    // corner of the table.
    kernel(out.picture.pixels, kStride, b.source, kStride, b.reference, kStride,
           kBlendWeights.data(), 64, side, side, 0, 0);
  });
}

void blend_line(State& state, BlendLineMaskFn kernel) {
  for_blocks(state, [=](BlockPair b, int i) {
    const int side = side_of(i);
    kernel(out.picture.pixels, kStride, b.source, kStride, b.reference, kStride,
           kBlendWeights.data(), side, side);
  });
}

void hadamard(State& state, BlockShape shape, HadamardFn kernel) {
  for_blocks(state, [=](BlockPair, int i) {
    // The residual is packed at 16 values a row but is read at the width of the shape, so with a
    // width of 8 each stored row serves as two. That does for timing, where only realistic values
    // matter.
    kernel(inputs.transform_blocks[TXS_16X16][i].residual, shape.width, out.values);
  });
}

void get_variance(State& state, GetVarianceFn kernel) {
  int sum;
  // Captures by reference, because the kernel writes to `sum`; the copy in a [=] lambda would be
  // const. The other benchmarks with local outputs do the same.
  for_blocks(state, [&](BlockPair b, int) {
    kernel(b.source, kStride, b.reference, kStride, out.sums, &sum);
  });
}

void average(State& state, BlockAverageKernel* kernel) {
  for_blocks(state, [=](BlockPair b, int) { kernel(b.source, kStride); });
}

void minmax(State& state, MinMaxKernel* kernel) {
  int min, max;
  for_blocks(state, [&](BlockPair b, int) {
    kernel(b.source, kStride, b.reference, kStride, &min, &max);
  });
}

void project_row(State& state, ProjectRowKernel* kernel) {
  for_blocks(state, [=](BlockPair b, int) { kernel(out.values, b.reference, kStride, 64); });
}

void project_column(State& state, ProjectColumnKernel* kernel) {
  for_blocks(state, [=](BlockPair b, int) { kernel(b.source, 64); });
}

void vector_variance(State& state, VectorVarianceKernel* kernel) {
  constexpr int kLog2Quads = 4;  // 64 values.
  for_blocks(state, [=](BlockPair, int i) {
    const int16_t* const values = inputs.transform_blocks[TXS_16X16][i].residual;
    // The offset of `i` gives the first pointer a different alignment from block to block. Both
    // runs of 64 values stay within the 256 of the block: the last one ends at 64 + 15 + 63 = 142.
    kernel(values + 64 + i, values, kLog2Quads);
  });
}

void subtract(State& state, SubtractKernel* kernel) {
  for_blocks(state, [=](BlockPair b, int i) {
    const int side = side_of(i);
    // The second prediction is read here at the picture's stride, where the averaging kernels read
    // the same pixels as packed rows.
    kernel(side, side, out.values, side, b.source, kStride, kSecondPred, kStride);
  });
}

// A form that takes multiples of 8 alone is timed on 8x8 where the others take 4x4.
void sum_squares(State& state, SumSquaresShape shape, SumSquares2dKernel* kernel) {
  for_blocks(state, [=](BlockPair, int i) {
    const int tx_size =
        shape.multiples_of_8 ? std::max(tx_size_of(i), int{TXS_8X8}) : tx_size_of(i);
    // Transform sizes count up from 4x4, so the side is 4 << size: 0 gives 4 and 3 gives 32.
    const int side = 4 << tx_size;
    kernel(inputs.transform_blocks[tx_size][i].residual, side, side);
  });
}

void sum_squares_run(State& state, SumSquaresKernel* kernel) {
  for_blocks(state, [=](BlockPair, int i) {
    // The number of values in the block, the side squared: 16, 64, 256 and 1024.
    kernel(inputs.transform_blocks[tx_size_of(i)][i].residual, 16u << 2 * tx_size_of(i));
  });
}

void satd(State& state, SatdKernel* kernel) {
  for_blocks(state, [=](BlockPair, int i) {
    kernel(inputs.transform_blocks[tx_size_of(i)][i].residual, 16 << 2 * tx_size_of(i));
  });
}

void macroblock_squares(State& state, MacroblockSquaresKernel* kernel) {
  for_blocks(state,
             [=](BlockPair, int i) { kernel(inputs.transform_blocks[TXS_16X16][i].residual); });
}

void convolve_unit(State& state, ConvolveFn kernel) {
  // The regular filters are listed twice, so they serve half of the blocks, and the smooth and
  // sharp ones a quarter each. The bank follows i % 4 and the side i / 4, so every size meets
  // every bank.
  const KernelBank* const banks[] = {&sub_pel_filters_8, &sub_pel_filters_8,
                                     &sub_pel_filters_8smooth, &sub_pel_filters_8sharp};
  for_blocks(state, [&](BlockPair b, int i) {
    const KernelBank& bank = *banks[i % std::size(banks)];
    kernel(b.reference, kStride, out.picture.pixels, kStride, bank[b.phase_x], kUnitStep,
           bank[b.phase_y], kUnitStep, side_of(i), side_of(i));
  });
}

// To three quarters of the size, in the frame scaler's blocks.
void scale(State& state, ConvolveFn kernel) {
  // The source advances by four pixels for every three written, which is what shrinks the picture
  // to three quarters.
  constexpr int kStep = kUnitStep * 4 / 3;
  for_blocks(state, [=](BlockPair b, int) {
    kernel(b.reference, kStride, out.picture.pixels, kStride, sub_pel_filters_8[b.phase_x], kStep,
           sub_pel_filters_8[b.phase_y], kStep, 16, 16);
  });
}

void convolve(State& state, ConvolveShape shape, ConvolveFn kernel) {
  // Scaled forms are given a step other than one pixel and a fixed 16x16 block; the others keep
  // the unit step and run over the mix of sizes.
  shape.scaled ? scale(state, kernel) : convolve_unit(state, kernel);
}

void convolve_12tap(State& state, InterpConvolveFn kernel) {
  // Looked up once, outside the timed loop.
  const InterpFilterParams filter = zq5_get_interp_filter_params(FILT_TEMPORAL_12TAP);
  for_blocks(state, [=](BlockPair b, int) {
    kernel(b.reference, kStride, out.picture.pixels, kStride, 16, 16, filter, b.phase_x, kUnitStep,
           0);
  });
}

void compound_pred(State& state, CompoundPredKernel* kernel) {
  for_blocks(state, [=](BlockPair b, int i) {
    kernel(out.picture.pixels, kSecondPred, side_of(i), side_of(i), b.reference, kStride);
  });
}

// The picture stands in for an upsampled one, of which it can hold a block of 8x8 or 16x8.
void upsampled_pred(State& state, UpsampledPredKernel* kernel) {
  for_blocks(state, [=](BlockPair b, int i) {
    // The width alternates, since % binds before the shift: 8 for even blocks and 16 for odd ones.
    kernel(out.picture.pixels, 8 << i % 2, 8, b.reference, kStride);
  });
}

void upsampled_avg_pred(State& state, UpsampledAvgPredKernel* kernel) {
  for_blocks(state, [=](BlockPair b, int i) {
    kernel(out.picture.pixels, kSecondPred, 8 << i % 2, 8, b.reference, kStride);
  });
}

void intra_pred(State& state, IntraPredFn kernel) {
  for_blocks(state, [=](BlockPair b, int) {
    // Only the output is passed with a stride; the edges are plain runs of pixels. The row above
    // the block serves as one, and the block's own first row as the other.
    kernel(out.picture.pixels, kStride, b.source - kStride, b.source);
  });
}

void forward_dct(State& state, BlockShape shape, FwdTxfmFn kernel) {
  // Turns a width that is a power of two into the index of its transform size: 8 has three
  // trailing zeros and gives 1, 32 gives 3.
  const int tx_size = std::countr_zero(static_cast<unsigned>(shape.width)) - 2;
  for_blocks(state, [=](BlockPair, int i) {
    kernel(inputs.transform_blocks[tx_size][i].residual, out.values, shape.width);
  });
}

// A hybrid transform of any shape reads the residual of the square block of its longer side, packed
// at its width. Those with a side of 32 take the DCT alone.
int square_tx_size_of(BlockShape shape) {
  // An 8x16 shape has a longer side of 16, thus index 2, whose residual has values enough for both
  // halves of the shape.
  return std::countr_zero(static_cast<unsigned>(std::max(shape.width, shape.height))) - 2;
}

void forward(State& state, BlockShape shape, HybridFwdTxfmFn kernel) {
  const int tx_size = square_tx_size_of(shape);
  for_blocks(state, [=](BlockPair, int i) {
    // Cycling through the types spreads the time over all of them, as one kernel may take a
    // different path for each.
    const int tx_type = tx_size == TXS_32X32 ? int{TXT_DCT_DCT} : i % kTxTypes;
    kernel(inputs.transform_blocks[tx_size][i].residual, out.values, shape.width, tx_type);
  });
}

// The 32x32 quantizers take that size alone, the others the three below it.
void quantize(State& state, QuantizerShape shape, QuantizeFn kernel) {
  const QuantizerRows& rows = inputs.quantizer;
  uint16_t eob;
  for_blocks(state, [&](BlockPair, int i) {
    // The remainder takes the sizes 0, 1 and 2 in turn: 4x4, 8x8 and 16x16.
    const int tx_size = shape.only_32x32 ? int{TXS_32X32} : i % (TXS_16X16 + 1);
    const ScanOrder& order = zq5_default_scan_orders[tx_size];
    kernel(inputs.transform_blocks[tx_size][i].coeff, 16 << 2 * tx_size, 0, rows.zero_bin,
           shape.fast ? rows.fp_round : rows.quant_round,
           shape.fast ? rows.fp_quant : rows.quant_mult, rows.quant_shift, out.values, out.dqcoeff,
           rows.dequant, &eob, order.scan, order.iscan);
  });
}

// The transform and the quantizer run in one call, so this starts from the residual. The
// coefficients are an output here and go to `out.coeff`, unlike in quantize(), which reads them
// ready made.
void forward_quantize(State& state, FwdTxfmQuantKernel* kernel) {
  const QuantizerRows& rows = inputs.quantizer;
  const ScanOrder& order = zq5_default_scan_orders[TXS_8X8];
  uint16_t eob;
  for_blocks(state, [&](BlockPair, int i) {
    kernel(inputs.transform_blocks[TXS_8X8][i].residual, 8, out.coeff, 64, 0, rows.zero_bin,
           rows.fp_round, rows.fp_quant, rows.quant_shift, out.values, out.dqcoeff, rows.dequant,
           &eob, order.scan, order.iscan);
  });
}

void block_error(State& state, BlockErrorFn kernel) {
  int64_t energy;
  for_blocks(state, [&](BlockPair, int i) {
    // Compares the coefficients with what quantization left of them, so the error is that of a
    // real block at the chosen quantizer.
    const TransformBlock& block = inputs.transform_blocks[tx_size_of(i)][i];
    kernel(block.coeff, block.dqcoeff, 16 << 2 * tx_size_of(i), &energy);
  });
}

void block_error_fp(State& state, BlockErrorFpKernel* kernel) {
  for_blocks(state, [&](BlockPair, int i) {
    const TransformBlock& block = inputs.transform_blocks[tx_size_of(i)][i];
    kernel(block.coeff, block.dqcoeff, 16 << 2 * tx_size_of(i));
  });
}

// On blocks that end after `shape.eob` positions of the scan.
void inverse(State& state, InvTxfmShape shape, InvTxfmAddFn kernel) {
  struct alignas(64) Coefficients {
    // Starts at zero, so the positions that are not copied below stay zero, as they would be in a
    // block that ends early.
    tran_low_t values[TransformBlock::kMaxCoeffs] = {};
  };
  const int tx_size = std::countr_zero(static_cast<unsigned>(shape.side)) - 2;
  // Prepared before the loop, so the copying is not timed.
  std::vector<Coefficients> coeffs(kBlocks);
  for (int i = 0; i < kBlocks; ++i) {
    for (int position = 0; position < shape.eob; ++position) {
      // Follows the scan and not the raster order, so that the values kept lie where a real block
      // with this end would have them. Forms made for few coefficients may count on that.
      const int at = zq5_default_scan_orders[tx_size].scan[position];
      coeffs[i].values[at] = inputs.transform_blocks[tx_size][i].dqcoeff[at];
    }
  }
  for_blocks(state, [&](BlockPair, int i) {
    // Blocks go to four places side by side in turn. The transform adds to the pixels already
    // there, so the picture changes from call to call.
    kernel(coeffs[i].values, out.picture.pixels + i % 4 * shape.side, kStride);
  });
}

void inverse_hybrid(State& state, BlockShape shape, HybridInvTxfmAddFn kernel) {
  const int tx_size = square_tx_size_of(shape);
  for_blocks(state, [=](BlockPair, int i) {
    // Three types in a row, from TXT_ADST_DCT on, are taken in turn.
    const int tx_type = tx_size == TXS_32X32 ? int{TXT_DCT_DCT} : TXT_ADST_DCT + i % 3;
    kernel(inputs.transform_blocks[tx_size][i].dqcoeff, out.picture.pixels + i % 4 * shape.width,
           kStride, tx_type);
  });
}

// Filtering flattens its own input, so the picture is renewed, off the clock, after a few passes.
template <typename Filter>
void for_edges(State& state, Filter filter) {
  constexpr int kCell = 16;
  // Must match the loops below, or the time of one call comes out wrong. For a side of 64 the
  // edges would lie at 16, 32 and 48, and 64 / 16 - 1 = 3. The border itself is left out, because
  // a filter also changes the pixels before its edge.
  constexpr int kEdges = (Picture::kRows / kCell - 1) * (kStride / kCell - 1);
  // With four copies, the clock is stopped once for every four pictures filtered, which keeps the
  // cost of stopping it small against the work timed.
  std::vector<Picture> pictures(4, inputs.blocky);
  while (state.KeepRunningBatch(std::ssize(pictures) * kEdges)) {
    for (Picture& picture : pictures) {
      for (int y = kCell; y < Picture::kRows; y += kCell) {
        for (int x = kCell; x < kStride; x += kCell) filter(picture.pixels + y * kStride + x);
      }
    }
    state.PauseTiming();
    std::ranges::fill(pictures, inputs.blocky);
    state.ResumeTiming();
  }
}

void edge(State& state, LoopFilterFn kernel) {
  const LoopFilterThresholds& t = inputs.thresholds;
  for_edges(state,
            [&](uint8_t* s) { kernel(s, kStride, t.block_limit, t.limit, t.hev_threshold); });
}

void edge_dual(State& state, LoopFilterDualFn kernel) {
  const LoopFilterThresholds& t = inputs.thresholds;
  for_edges(state, [&](uint8_t* s) {
    // The dual forms filter two neighbouring stretches of an edge, each with its own thresholds;
    // both get the same ones here.
    kernel(s, kStride, t.block_limit, t.limit, t.hev_threshold, t.block_limit, t.limit,
           t.hev_threshold);
  });
}

// Every form of every kernel of a family's table.
// `time` takes the form, or the row's shape and then the form.
template <typename Time, typename Rows>
void register_table(Time time, const Rows& rows) {
  using Fn = decltype(rows[0].forms.c);
  for (const auto& row : rows) {
    for (const Isa isa : kIsas) {
      const Fn form = row.forms.of(isa);
      const SimdCaps capability = names_of(isa).capability;
      // A null form means that the kernel has none for this instruction set, and a capability of 0
      // that the form needs none. The test has to come before registering, since running a form
      // that the processor lacks would stop the whole program.
      if (form == nullptr || (capability != 0 && !(vek_simd_caps() & capability))) continue;
      // Copied out of the row, so that the lambda, which runs long after this loop, holds its own
      // shape and form.
      const auto shape = row.shape;
      benchmark::RegisterBenchmark(row.form_name(isa).c_str(), [=](State& state) {
        // Settled at compile time, because only one of the two calls compiles for a given `time`.
        // A function that takes no shape, such as sad(), simply goes without it.
        if constexpr (std::is_invocable_v<decltype(time), State&, decltype(shape), Fn>) {
          time(state, shape, form);
        } else {
          time(state, form);
        }
      });
    }
  }
}

// A table is timed only if it has a line here. One function can serve several tables whose kernels
// take the same arguments, as variance() does for the MSE kernels.
void register_tables() {
  register_table(sad, kSadKernels);
  register_table(sad_avg, kSadAvgKernels);
  register_table(sad_x4d, kSadMultiRefKernels);
  register_table(sad_run, kSadMultiKernels);
  register_table(variance, kVarianceKernels);
  register_table(variance, kMseKernels);
  register_table(subpel_variance, kSubpelVarianceKernels);
  register_table(subpel_avg_variance, kSubpelAvgVarianceKernels);
  register_table(intra_pred, kIntraPredictors);
  register_table(edge, kLoopFilters);
  register_table(edge_dual, kDualLoopFilters);
  register_table(quantize, kQuantizers);
  register_table(forward_quantize, kFwdTxfmQuantKernels);
  register_table(block_error, kBlockErrorKernels);
  register_table(block_error_fp, kBlockErrorFpKernels);
  register_table(convolve, kConvolutions);
  register_table(convolve_12tap, kInterpConvolutions);
  register_table(blend, kBlendMasks);
  register_table(blend_line, kBlendLineMasks);
  register_table(hadamard, kHadamards);
  register_table(get_variance, kGetVarianceKernels);
  register_table(forward_dct, kFwdTxfmKernels);
  register_table(inverse, kInvTxfmKernels);
  register_table(forward, kHybridFwdTxfmKernels);
  register_table(inverse_hybrid, kHybridInvTxfmKernels);
  register_table(average, kBlockAverages);
  register_table(minmax, kMinMaxKernels);
  register_table(satd, kSatdKernels);
  register_table(project_row, kRowProjections);
  register_table(project_column, kColumnProjections);
  register_table(vector_variance, kVectorVariances);
  register_table(subtract, kSubtractKernels);
  register_table(sum_squares, kSumSquares2d);
  register_table(sum_squares_run, kSumSquares);
  register_table(macroblock_squares, kMacroblockSquares);
  register_table(compound_pred, kCompoundPredictors);
  register_table(upsampled_pred, kUpsampledPredictors);
  register_table(upsampled_avg_pred, kUpsampledAvgPredictors);
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv, so that what is left over can be reported as
  // unknown. Registering has to come before the run, which looks only at benchmarks that are
  // already registered.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zq5_rtcd();
  vek_dsp_rtcd();
  register_tables();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
