// Codes the luma of every macroblock at a fixed quantizer, with DC prediction and with whole-pel
// motion, and sums up how well each did. Nothing is packed.
#include "encoder/rate/first_pass.h"

#include <pthread.h>
#include <algorithm>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "codec_api/vek_mem.h"
#include "common/inter_pred.h"
#include "encoder/allocation.h"
#include "encoder/encoder_instance.h"
#include "encoder/macroblock_search.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/frame_stats.h"
#include "encoder/rate/rate_model.h"
#include "encoder/rate/saturating.h"
#include "encoder/rules.h"
#include "encoder/search/block_setup.h"
#include "encoder/search/residual.h"
#include "runtime/spin_wait.h"
#include "vek_dsp/convolve.h"
#include "vek_dsp/variance.h"

namespace vek {

namespace {

constexpr double kFirstPassQ = 10.0;

// In full pels: how far a block may look past the frame's edge, and in all. The predictor takes a
// luma vector in 16-bit sixteenths of a pel, which a longer one would overflow.
constexpr int kSearchMargin = 20;
constexpr int kMaxVector = 2047;

// Steps of the diamond search; the last has a radius of one pel.
constexpr int kWidestSearchStep = 3;
constexpr int kLastSearchStep = kDiamondSteps - 1;

// Squared errors over a macroblock.
constexpr int kFlatBlockError = 50;
constexpr int kUnchangedSourceError = 25;
constexpr int kIntraPenalty = 1024;  // Keeps nearly blank frames from looking like scene cuts.
constexpr int kNewVectorPenalty = 32;

constexpr int kDarkLevel = 64;
constexpr int kMaxGoldenLag = 3;
constexpr int kNoContentRow = INT_MAX;

// Vectors of the search are in whole pels, those of the block in 1/8 pel.
constexpr int kEighthPelShift = 3;
constexpr int kEighthsPerPel = 1 << kEighthPelShift;

// From this smaller frame dimension on, in pels, the search starts with its widest step.
constexpr int kWidestSearchSize = 1023;

// Blocks whose log intra error is below kLowErrorLog weigh more by kWeightPerLogBelow for each unit
// below it; dark ones, below kDarkErrorLog, also kWeightPerDarkLevel per level below kDarkLevel.
constexpr double kLowErrorLog = 10;
constexpr double kWeightPerLogBelow = 0.05;
constexpr double kDarkErrorLog = 9;
constexpr double kWeightPerDarkLevel = 0.01;

// Inter prediction won by nothing when the intra error is below kNeutralPenalties penalties and,
// less one penalty, at most kNeutralRatio.den / kNeutralRatio.num of the inter error; and by a
// fraction when the intra error is above kWeakPenalties penalties but below kWeakInterRatio times
// the inter error.
struct ErrorRatio {
  int num;
  int den;
};
constexpr int kNeutralPenalties = 2;
constexpr ErrorRatio kNeutralRatio = {9, 10};
constexpr int kWeakPenalties = 8;
constexpr int kWeakInterRatio = 3;

// Even a frame without error needs some bits: this much error per square root of its blocks.
constexpr double kErrorFloorPerRootBlock = 200;
double error_floor(double blocks) { return kErrorFloorPerRootBlock * std::sqrt(blocks); }

// A frame with more inter blocks than this share, and an intra/inter ratio above
// kWellPredictedRatio, moves the golden frame up at once.
constexpr double kWellPredictedInterShare = 0.2;
constexpr double kWellPredictedRatio = 2.0;

// Sums over one component of the vectors, in 1/8 pel.
struct ComponentSums {
  int64_t sum;
  int64_t abs_sum;
  int64_t square_sum;
};

// Sums over a frame's macroblocks.
struct FrameSums {
  int64_t intra_error;
  int64_t coded_error;
  int64_t second_ref_error;
  double intra_factor;
  double brightness_factor;
  double neutral_score;
  int flat_blocks;
  int inter_blocks;
  int moving_blocks;
  int second_ref_blocks;
  int new_vectors;
  int outward_balance;
  ComponentSums mv_row;
  ComponentSums mv_col;
};

struct Macroblock {
  int row;
  int col;
  BlockSize size;

  int mi_row() const { return row * kMiPerMacroblock; }
  int mi_col() const { return col * kMiPerMacroblock; }
  const uint8_t* luma_in(const Yv12Buffer& frame) const {
    return frame.pixel(0, col * kMacroblockSize, row * kMacroblockSize);
  }
};

}  // namespace

// What one macroblock adds to its frame's sums. Each is found on its own, and only the sums keep
// to the order of the macroblocks, so the rows may be analysed on any thread.
struct MacroblockFindings {
  double intra_factor;
  double brightness_factor;
  double neutral_score;  // Of an inter block.
  int intra_error;       // With the intra penalty.
  int coded_error;
  int second_ref_error;
  MotionVector mv;  // Of an inter block, in 1/8 pel.
  bool flat;
  bool inter;
  bool second_ref_better;
};

namespace {

// Shared by the threads of a frame, which only read it but for their own macroblocks' findings and
// their own rows' progress.
struct FrameAnalysis {
  EncoderInstance& cpi;
  const Yv12Buffer& source;
  const Yv12Buffer* last;    // Null: the frame is analysed as intra only.
  const Yv12Buffer* golden;  // Null: there is no second reference to try.
  MacroblockFindings* findings;
  int* rows_done;
};

// One thread's macroblock rows.
struct RowAnalysis {
  const FrameAnalysis& frame;
  EncoderBlock& block;
  MotionVector start_mv{};  // For the next block's search.
};

// A full-pel vector and its squared error.
struct Match {
  MotionVector mv;
  int error;
};

VarianceFn mse_kernel(BlockSize size) {
  switch (size) {
    case BSZ_8X8:
      return vek_mse8x8_sse2;
    case BSZ_8X16:
      return vek_mse8x16_sse2;
    case BSZ_16X8:
      return vek_mse16x8_sse2;
    default:
      return vek_mse16x16;
  }
}

int error_without_motion(const RowAnalysis& row, const Macroblock& mb,
                         const Yv12Buffer& reference) {
  const PlaneView& source = row.block.planes[0].source;
  unsigned sse;
  mse_kernel(mb.size)(source.buf, source.stride, mb.luma_in(reference), reference.luma_stride,
                      &sse);
  return static_cast<int>(sse);
}

// The search radius follows the frame's smaller dimension, down to the last step's one pel. Under
// 8 pels it would start past the last step, and measure only where it starts.
int first_search_step(const EncoderInstance& cpi) {
  int step = kWidestSearchStep;
  int size = std::min(cpi.initial_width, cpi.initial_height);
  for (; size < kWidestSearchSize && step < kLastSearchStep; size *= 2) ++step;
  return step;
}

// Improves `best` by diamond searches of ever smaller radius, all from the eighth-pel `centre`.
void first_pass_motion_search(const EncoderInstance& cpi, EncoderBlock& block, MotionVector centre,
                              Match& best) {
  const BlockSize size = mode_info_of(block).block_size;
  BlockMetricFns metric = cpi.metric_fns[size];
  metric.variance = mse_kernel(size);

  MotionVector start = make_mv(centre.row >> kEighthPelShift, centre.col >> kEighthPelShift);
  DiamondTrail trail;
  for (int step = first_search_step(cpi); step <= kLastSearchStep; ++step) {
    MotionVector found;
    int unmoved_steps = 0;
    const int cost = cpi.diamond_search(block, cpi.search_sites, start, found, step,
                                        block.sad_per_bit16, unmoved_steps, metric, centre, trail);
    if (cost != INT_MAX) {
      const int error = saturate32(int64_t{kNewVectorPenalty} +
                                   zq5_get_mvpred_var(block, found, centre, metric, true));
      if (error < best.error) best = {found, error};
    }

    // A search that begins at one of those steps would only repeat this one.
    step += unmoved_steps;
  }
}

void use_reference(RowAnalysis& row, const Macroblock& mb, const Yv12Buffer* reference) {
  zq5_setup_pre_planes(row.block.block_ctx, 0, reference, mb.mi_row(), mb.mi_col(), nullptr);
}

// In full pels: how far a vector may reach past `mbs` macroblocks.
constexpr int vector_reach(int mbs) {
  return std::min(mbs * kMacroblockSize + kSearchMargin, kMaxVector);
}

Macroblock macroblock_at(const CommonState& cm, int row, int col) {
  return {row, col,
          block_size_of(kMiSize * visible_mi_cols(cm, BSZ_16X16, col * kMiPerMacroblock),
                        kMiSize * visible_mi_rows(cm, BSZ_16X16, row * kMiPerMacroblock))};
}

// Points the block at a blank mode-info record of segment 0 and at the pictures.
void enter_macroblock(RowAnalysis& row, const Macroblock& mb) {
  const FrameAnalysis& frame = row.frame;
  const CommonState& cm = frame.cpi.cm;
  BlockContext& xd = row.block.block_ctx;
  place_block(xd, cm, mb.mi_row(), mb.mi_col(), mb.size);
  xd.mode_info[0] = cm.mi_visible + mb.mi_row() * cm.mi_stride + mb.mi_col();
  *xd.mode_info[0] = {};
  xd.mode_info[0]->block_size = mb.size;
  xd.mode_info[0]->ref_frames[1] = RF_NONE;

  zq5_setup_src_planes(row.block, frame.source, mb.mi_row(), mb.mi_col());
  zq5_setup_dst_planes(xd.planes, new_frame_buffer(cm), mb.mi_row(), mb.mi_col());

  set_mv_window(row.block, {-vector_reach(mb.col), vector_reach(cm.mb_cols - 1 - mb.col),
                            -vector_reach(mb.row), vector_reach(cm.mb_rows - 1 - mb.row)});
}

// Returns the squared error of the prediction.
int code_intra(EncoderBlock& block, const Macroblock& mb) {
  BlockModeInfo& info = mode_info_of(block);
  const bool one_neighbour = (mb.row == 0) != (mb.col == 0);
  info.luma_mode = PM_DC;
  info.ref_frames[0] = RF_INTRA;
  info.transform_size = one_neighbour ? max_txsize_lookup[mb.size] : TXS_4X4;
  zq5_encode_intra_block_plane(block, mb.size, 0, false);

  // A block at the frame's edge fills only the start of what the kernel sums.
  int16_t* residual = block.planes[0].residual;
  std::fill(residual + (1 << num_pels_log2_lookup[mb.size]), residual + kMacroblockPixels, 0);
  return static_cast<int>(vek_get_mb_ss_sse2(residual));
}

void code_inter(EncoderBlock& block, const Macroblock& mb, MotionVector mv) {
  BlockModeInfo& info = mode_info_of(block);
  info.luma_mode = PM_NEW_MV;
  info.ref_frames[0] = RF_LAST;
  info.motion_vectors[0] = mv;
  info.transform_size = TXS_4X4;
  zq5_build_inter_predictors_sby(block.block_ctx, mb.mi_row(), mb.mi_col(), mb.size);
  zq5_encode_sby_pass1(block, mb.size);
}

// Smooth and dark areas show their faults most, so they add to the frame's weight.
void weigh_content(const EncoderBlock& block, int intra_error, MacroblockFindings& found) {
  found.flat = intra_error < kFlatBlockError;
  vek_reset_mmx_state();
  const double log_error = std::log(intra_error + 1.0);
  const int level = block.planes[0].source.buf[0];
  found.intra_factor =
      log_error < kLowErrorLog ? 1.0 + (kLowErrorLog - log_error) * kWeightPerLogBelow : 1.0;
  found.brightness_factor = log_error < kDarkErrorLog && level < kDarkLevel
                                ? 1.0 + kWeightPerDarkLevel * (kDarkLevel - level)
                                : 1.0;
}

// Returns the error that the block would have with the golden frame as its reference.
int try_second_reference(RowAnalysis& row, const Macroblock& mb, int last_error, int intra_error,
                         MacroblockFindings& found) {
  const FrameAnalysis& frame = row.frame;
  Match match{{}, error_without_motion(row, mb, *frame.golden)};
  use_reference(row, mb, frame.golden);
  first_pass_motion_search(frame.cpi, row.block, {}, match);
  use_reference(row, mb, frame.last);

  found.second_ref_better = match.error < last_error && match.error < intra_error;
  return std::min(match.error, intra_error);
}

// Returns the best match in the last frame. Where the source has not changed, nothing is searched.
Match search_references(RowAnalysis& row, const Macroblock& mb, int intra_error,
                        MacroblockFindings& found) {
  const FrameAnalysis& frame = row.frame;
  use_reference(row, mb, frame.last);
  Match match{{}, error_without_motion(row, mb, *frame.last)};
  const bool changed =
      error_without_motion(row, mb, *frame.cpi.unscaled_last_source) > kUnchangedSourceError;
  if (changed) {
    first_pass_motion_search(frame.cpi, row.block, row.start_mv, match);
    if (!is_zero_mv(row.start_mv)) first_pass_motion_search(frame.cpi, row.block, {}, match);
  }
  found.second_ref_error = changed && frame.golden
                               ? try_second_reference(row, mb, match.error, intra_error, found)
                               : match.error;
  return match;
}

// How little inter prediction won by, 0 to 1. Blank bars would otherwise hide a scene cut.
double neutrality(int intra_error, int inter_error) {
  if (intra_error < kNeutralPenalties * kIntraPenalty &&
      (intra_error - kIntraPenalty) * kNeutralRatio.num <= inter_error * kNeutralRatio.den) {
    return 1.0;
  }
  if (intra_error > kWeakPenalties * kIntraPenalty && intra_error < kWeakInterRatio * inter_error) {
    return inter_error / guarded(intra_error);
  }
  return 0;
}

int sign(int value) { return (value > 0) - (value < 0); }

void add_component(ComponentSums& sums, int component) {
  sums.sum += component;
  sums.abs_sum += std::abs(component);
  sums.square_sum += component * component;
}

// The sums of the frame, added up in the order of its macroblocks.
struct FrameTally {
  FrameSums sums{};
  int first_content_row = kNoContentRow;
  MotionVector last_nonzero_mv{};
};

void count_motion(FrameTally& tally, const CommonState& cm, int mb_row, int mb_col,
                  MotionVector mv) {
  FrameSums& sums = tally.sums;
  ++sums.moving_blocks;
  add_component(sums.mv_row, mv.row);
  add_component(sums.mv_col, mv.col);
  if (mv != tally.last_nonzero_mv) ++sums.new_vectors;
  tally.last_nonzero_mv = mv;
  sums.outward_balance +=
      sign(mv.row) * sign(mb_row - cm.mb_rows / 2) + sign(mv.col) * sign(mb_col - cm.mb_cols / 2);
}

void tally_macroblock(FrameTally& tally, const CommonState& cm, int mb_row, int mb_col,
                      const MacroblockFindings& found) {
  FrameSums& sums = tally.sums;
  if (found.flat) {
    ++sums.flat_blocks;
  } else if (mb_col > 0) {
    tally.first_content_row = std::min(tally.first_content_row, mb_row);
  }
  sums.intra_factor += found.intra_factor;
  sums.brightness_factor += found.brightness_factor;
  sums.intra_error += found.intra_error;
  sums.coded_error += found.coded_error;
  sums.second_ref_error += found.second_ref_error;
  sums.second_ref_blocks += found.second_ref_better;
  if (!found.inter) return;
  sums.neutral_score += found.neutral_score;
  ++sums.inter_blocks;
  if (!is_zero_mv(found.mv)) count_motion(tally, cm, mb_row, mb_col, found.mv);
}

// Floating-point sums depend on the order of their terms, so they are taken in raster order
// whichever thread found them.
FrameTally tally_frame(const FrameAnalysis& frame) {
  const CommonState& cm = frame.cpi.cm;
  FrameTally tally;
  vek_reset_mmx_state();
  for (int row = 0; row < cm.mb_rows; ++row) {
    for (int col = 0; col < cm.mb_cols; ++col) {
      tally_macroblock(tally, cm, row, col, frame.findings[row * cm.mb_cols + col]);
    }
  }
  return tally;
}

MacroblockFindings analyse_macroblock(RowAnalysis& row, const Macroblock& mb) {
  MacroblockFindings found{};
  enter_macroblock(row, mb);
  const int prediction_error = code_intra(row.block, mb);
  weigh_content(row.block, prediction_error, found);
  const int intra_error = prediction_error + kIntraPenalty;
  found.intra_error = intra_error;
  if (!row.frame.last) {
    found.coded_error = intra_error;
    found.second_ref_error = intra_error;
    return found;
  }

  const Match match = search_references(row, mb, intra_error, found);
  found.coded_error = std::min(match.error, intra_error);
  row.start_mv = {};
  if (match.error > intra_error) return found;

  const MotionVector mv = make_mv(match.mv.row * kEighthsPerPel, match.mv.col * kEighthsPerPel);
  vek_reset_mmx_state();
  found.neutral_score = neutrality(intra_error, match.error);
  found.inter = true;
  found.mv = mv;
  code_inter(row.block, mb, mv);
  row.start_mv = mv;
  return found;
}

// ---- Rows on several threads ----

// The threads of a frame, each of which analyses every `threads`-th row. A macroblock predicts
// from the reconstruction above it and to its left, so each row keeps a macroblock behind the one
// above, as the raster order would. Only the thread of the row below waits for a row, on the
// condition of the thread that analyses it; it spins a while first, since the rows usually meet a
// few microseconds apart.
struct RowSync {
  int* rows_done;  // Read and written atomically; written under `mutex` too.
  int threads;
  pthread_mutex_t mutex;
  pthread_cond_t advanced[kMaxTileCols];  // Of the rows of each thread.

  int progress(int mb_row) const {
    return std::atomic_ref<int>(rows_done[mb_row]).load(std::memory_order_acquire);
  }
};

// Initialising a mutex or a condition with the default attributes cannot fail.
void start_sync(RowSync& sync, int* rows_done, int mb_rows, int threads) {
  std::fill_n(rows_done, mb_rows, 0);
  sync.rows_done = rows_done;
  sync.threads = threads;
  pthread_mutex_init(&sync.mutex, nullptr);
  for (int i = 0; i < threads; ++i) pthread_cond_init(&sync.advanced[i], nullptr);
}

void end_sync(RowSync& sync) {
  for (int i = 0; i < sync.threads; ++i) pthread_cond_destroy(&sync.advanced[i]);
  pthread_mutex_destroy(&sync.mutex);
}

void wait_for_row_above(RowSync* sync, int mb_row, int mb_cols, int mb_col) {
  if (!sync || mb_row == 0) return;
  const int above = mb_row - 1;
  const int needed = std::min(mb_col + 2, mb_cols);
  if (spin_until([&] { return sync->progress(above) >= needed; })) return;
  pthread_mutex_lock(&sync->mutex);
  while (sync->progress(above) < needed) {
    pthread_cond_wait(&sync->advanced[above % sync->threads], &sync->mutex);
  }
  pthread_mutex_unlock(&sync->mutex);
}

void report_progress(RowSync* sync, int mb_row, int macroblocks) {
  if (!sync) return;
  pthread_mutex_lock(&sync->mutex);
  std::atomic_ref<int>(sync->rows_done[mb_row]).store(macroblocks, std::memory_order_release);
  pthread_cond_signal(&sync->advanced[mb_row % sync->threads]);
  pthread_mutex_unlock(&sync->mutex);
}

void analyse_row(RowAnalysis& row, RowSync* sync, int mb_row) {
  const FrameAnalysis& frame = row.frame;
  const CommonState& cm = frame.cpi.cm;
  row.start_mv = {};
  for (int col = 0; col < cm.mb_cols; ++col) {
    wait_for_row_above(sync, mb_row, cm.mb_cols, col);
    frame.findings[mb_row * cm.mb_cols + col] =
        analyse_macroblock(row, macroblock_at(cm, mb_row, col));
    report_progress(sync, mb_row, col + 1);
  }
}

// One thread's share of a frame: every `row_step`-th row from `first_row`. Without `sync` the
// thread is the only one.
struct RowJob {
  const FrameAnalysis* frame;
  EncoderBlock* block;
  RowSync* sync;
  int first_row;
  int row_step;
};

int analyse_rows(void* job_data, void* /*unused*/) {
  const RowJob& job = *static_cast<RowJob*>(job_data);
  RowAnalysis row{*job.frame, *job.block};
  for (int mb_row = job.first_row; mb_row < job.frame->cpi.cm.mb_rows; mb_row += job.row_step) {
    analyse_row(row, job.sync, mb_row);
  }
  return 1;
}

// As many threads as code the tiles of the other passes.
int analysis_threads(const EncoderInstance& cpi) {
  return std::min(cpi.config.max_threads, cpi.cm.tile_cols);
}

void make_room(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  FirstPassScratch& scratch = cpi.first_pass_scratch;
  if (scratch.macroblock_capacity < cm.mb_count) {
    scratch.macroblock_capacity = 0;
    allocate(cm.error, scratch.findings, cm.mb_count, "cpi->first_pass_scratch.findings");
    scratch.macroblock_capacity = cm.mb_count;
  }
  if (scratch.row_capacity < cm.mb_rows) {
    scratch.row_capacity = 0;
    allocate(cm.error, scratch.rows_done, cm.mb_rows, "cpi->first_pass_scratch.rows_done");
    scratch.row_capacity = cm.mb_rows;
  }
}

// Every worker's block starts as the calling thread's, with coefficient buffers of its own.
void analyse_all_rows(EncoderInstance& cpi, const FrameAnalysis& frame) {
  const int threads = analysis_threads(cpi);
  if (threads <= 1) {
    RowJob job{&frame, &cpi.td.block, nullptr, 0, 1};
    analyse_rows(&job, nullptr);
    return;
  }

  zq5_make_workers(cpi, threads);
  RowSync sync;
  start_sync(sync, frame.rows_done, cpi.cm.mb_rows, threads);
  RowJob jobs[kMaxTileCols];
  void* job_pointers[kMaxTileCols] = {};
  for (int i = 0; i < threads; ++i) {
    EncoderThreadData& td = *cpi.tile_thr_data[i].td;
    if (&td != &cpi.td) {
      td.block = cpi.td.block;
      use_coefficient_buffers(td.block, td.pc_tree_root->none);
    }
    jobs[i] = {&frame, &td.block, &sync, i, threads};
    job_pointers[i] = &jobs[i];
  }
  zq5_run_workers(cpi, analyse_rows, job_pointers);
  end_sync(sync);
}

// The first pass scales nothing, so a picture of another size is no reference.
const Yv12Buffer* usable_reference(const EncoderInstance& cpi, RefFrame ref) {
  const Yv12Buffer* picture = reference_picture(cpi, ref);
  const bool usable = picture && picture->luma_crop_width == cpi.cm.width &&
                      picture->luma_crop_height == cpi.cm.height;
  return usable ? picture : nullptr;
}

FrameAnalysis start_frame(EncoderInstance& cpi, const Yv12Buffer& source) {
  CommonState& cm = cpi.cm;
  EncoderBlock& block = cpi.td.block;
  vek_reset_mmx_state();
  zq5_set_quantizer(cm, zq5_convert_q_to_qindex(kFirstPassQ));
  cm.frame_kind = !cpi.refresh.altref && key_frame_demanded(cpi) ? FT_KEY : FT_INTER;
  cpi.rc.frames_to_key = INT_MAX;

  make_room(cpi);
  const FirstPassScratch& scratch = cpi.first_pass_scratch;
  // The golden frame is the last one until two frames have been coded.
  FrameAnalysis frame{cpi,
                      source,
                      cpi.unscaled_last_source ? usable_reference(cpi, RF_LAST) : nullptr,
                      cm.frame_counter > 1 ? usable_reference(cpi, RF_GOLDEN) : nullptr,
                      scratch.findings,
                      scratch.rows_done};

  zq5_setup_block_planes(block.block_ctx, cm.subsampling_x, cm.subsampling_y);
  block.block_ctx.tile = {0, cm.mi_rows, 0, cm.mi_cols};
  use_coefficient_buffers(block, cpi.td.pc_tree_root->none);

  // The quantizer set-up reads the current block's segment.
  RowAnalysis first_row{frame, block};
  enter_macroblock(first_row, macroblock_at(cm, 0, 0));
  zq5_frame_init_quantizer(cpi);
  zq5_init_mv_probs(cm);
  zq5_convolve_init();
  zq5_initialize_rd_consts(cpi);
  return frame;
}

double component_variance(const ComponentSums& sums, double count) {
  const double sum = static_cast<double>(sums.sum);
  return (sums.square_sum - sum * sum / count) / count;
}

void summarise_motion(const FrameSums& sums, FirstPassStats& stats) {
  const double count = sums.moving_blocks;
  stats.mv_row_mean = sums.mv_row.sum / count;
  stats.mv_row_abs_mean = sums.mv_row.abs_sum / count;
  stats.mv_row_var = component_variance(sums.mv_row, count);
  stats.mv_col_mean = sums.mv_col.sum / count;
  stats.mv_col_abs_mean = sums.mv_col.abs_sum / count;
  stats.mv_col_var = component_variance(sums.mv_col, count);
  stats.mv_in_out = sums.outward_balance / (2 * count);
  stats.new_mv_count = sums.new_vectors;
}

FirstPassStats summarise(const EncoderInstance& cpi, const FrameTally& tally,
                         const LookaheadEntry& source) {
  const CommonState& cm = cpi.cm;
  const FrameSums& sums = tally.sums;
  vek_reset_mmx_state();
  const double blocks = stats_mb_count(cpi);

  const double least_error = error_floor(blocks);

  // A blank top is taken to be matched by a blank bottom, and neither counts as flat content.
  const int blank_rows = std::min(tally.first_content_row, cm.mb_rows / 2);
  const int flat_blocks = std::max(sums.flat_blocks - kLetterboxBars * blank_rows * cm.mb_cols, 0);

  FirstPassStats stats{};
  stats.frame_index = cm.frame_counter;
  stats.weight = (sums.intra_factor / blocks) * (sums.brightness_factor / blocks);
  stats.intra_error = sums.intra_error / kMacroblockPixels + least_error;
  stats.coded_error = sums.coded_error / kMacroblockPixels + least_error;
  stats.second_ref_error = sums.second_ref_error / kMacroblockPixels + least_error;
  stats.inter_pct = sums.inter_blocks / blocks;
  stats.motion_pct = sums.moving_blocks / blocks;
  stats.second_ref_pct = sums.second_ref_blocks / blocks;
  stats.neutral_pct = sums.neutral_score / blocks;
  stats.intra_skip_pct = flat_blocks / blocks;
  stats.inactive_rows = blank_rows;
  if (sums.moving_blocks > 0) summarise_motion(sums, stats);
  stats.duration = static_cast<double>(sub_saturated(source.end_time, source.start_time));
  stats.count = 1.0;
  return stats;
}

// The packet refers to `stats`, which must last until the caller has read it.
void emit_stats(EncoderInstance& cpi, FirstPassStats& stats) {
  vek_codec_cx_pkt packet{};
  packet.kind = VEK_PACKET_FIRST_PASS_STATS;
  packet.data.first_pass_stats = {&stats, sizeof(stats)};
  vek_codec_pkt_list_add(*cpi.packet_list, packet);
}

// The golden frame trails the last one by a frame, and is held back over frames that are poorly
// predicted, so that the frame after a flash still finds the one before it.
void update_references(EncoderInstance& cpi, const FirstPassStats& stats) {
  CommonState& cm = cpi.cm;
  int& last = cm.slot_map[slot_of(cpi, RF_LAST)];
  int& golden = cm.slot_map[slot_of(cpi, RF_GOLDEN)];
  int& lag = cpi.twopass.golden_update_lag;

  const bool well_predicted = cm.frame_counter > 0 && stats.inter_pct > kWellPredictedInterShare &&
                              intra_inter_ratio(stats) > kWellPredictedRatio;
  if (lag > kMaxGoldenLag || well_predicted) {
    if (golden != kNoFrame) zq5_assign_frame(*cm.pool, golden, last);
    lag = 1;
  } else {
    ++lag;
  }

  vek_extend_frame_borders_c(new_frame_buffer(cm));
  zq5_assign_frame(*cm.pool, last, cm.new_frame_index);
  if (cm.frame_counter == 0) zq5_assign_frame(*cm.pool, golden, cm.new_frame_index);
}

}  // namespace

void zq5_free_first_pass_scratch(FirstPassScratch& scratch) {
  release(scratch.findings);
  release(scratch.rows_done);
  scratch = {};
}

void zq5_init_first_pass(EncoderInstance& cpi) {
  cpi.twopass.stats_total = {};
  cpi.twopass.stats_total.duration = 1.0;
}

void zq5_first_pass(EncoderInstance& cpi, const LookaheadEntry& source) {
  CommonState& cm = cpi.cm;
  const FrameAnalysis frame = start_frame(cpi, source.picture);
  analyse_all_rows(cpi, frame);

  FirstPassStats& stats = cpi.twopass.current_stats;
  stats = summarise(cpi, tally_frame(frame), source);
  emit_stats(cpi, stats);
  cpi.twopass.stats_total += stats;
  update_references(cpi, stats);
  ++cm.frame_counter;
}

void zq5_end_first_pass(EncoderInstance& cpi) { emit_stats(cpi, cpi.twopass.stats_total); }

// ---- What a first pass can write ----

namespace {

// Each record is finite in every field. Frame records hold sums of whole numbers over their
// macroblocks and shares of those; the last record holds the sums of the others.
#define VEK_STATS_FIELD(name)                                                      \
  {                                                                                \
    &FirstPassStats::name, "rc_twopass_stats_in frame " #name " not finite",       \
        "rc_twopass_stats_in EOS stats packet " #name " not the sum of the frames" \
  }

struct StatsField {
  double FirstPassStats::*value;
  const char* not_finite;
  const char* not_the_sum;
};

constexpr StatsField kStatsFields[] = {
    VEK_STATS_FIELD(frame_index),      VEK_STATS_FIELD(weight),
    VEK_STATS_FIELD(intra_error),      VEK_STATS_FIELD(coded_error),
    VEK_STATS_FIELD(second_ref_error), VEK_STATS_FIELD(inter_pct),
    VEK_STATS_FIELD(motion_pct),       VEK_STATS_FIELD(second_ref_pct),
    VEK_STATS_FIELD(neutral_pct),      VEK_STATS_FIELD(intra_skip_pct),
    VEK_STATS_FIELD(inactive_rows),    VEK_STATS_FIELD(inactive_cols),
    VEK_STATS_FIELD(mv_row_mean),      VEK_STATS_FIELD(mv_row_abs_mean),
    VEK_STATS_FIELD(mv_col_mean),      VEK_STATS_FIELD(mv_col_abs_mean),
    VEK_STATS_FIELD(mv_row_var),       VEK_STATS_FIELD(mv_col_var),
    VEK_STATS_FIELD(mv_in_out),        VEK_STATS_FIELD(new_mv_count),
    VEK_STATS_FIELD(duration),         VEK_STATS_FIELD(count),
};
static_assert(std::size(kStatsFields) == sizeof(FirstPassStats) / sizeof(double));
#undef VEK_STATS_FIELD

constexpr const char* kOtherSize =
    "rc_twopass_stats_in measured at a frame size other than g_w x g_h";

// The most that a macroblock's factors of the weight can be: at no intra error and black.
constexpr double kMaxWeight =
    (1 + kLowErrorLog * kWeightPerLogBelow) * (1 + kWeightPerDarkLevel * kDarkLevel);
// The least and the most error of a macroblock in the units of a record, its sum shifted by 8 bits:
// the intra penalty alone, and every sample as far from its prediction as can be.
constexpr double kLeastIntraError = kIntraPenalty / kMacroblockPixels;
constexpr double kMostError = 255 * 255 + kLeastIntraError;

// Sums of doubles are rounded. A bound or a sum is allowed this much relative to it, and a whole
// number this much relative to the values that it was taken from, which is still far below what
// tells one error floor from another.
constexpr double kRounding = 1e-9;
constexpr double kWholeRounding = 1e-12;

// A duration is a difference of 64-bit ticks that saturates, turned into a double.
constexpr double kMostTicks = 0x1p63;
// The first frame index that a double cannot tell from the one after it.
constexpr double kFirstInexactIndex = 0x1p53;

bool is_whole(double value, double taken_from = 0) {
  const double magnitude = std::max({1.0, std::abs(value), std::abs(taken_from)});
  return std::abs(value - std::round(value)) <= kWholeRounding * magnitude;
}

bool within(double value, double low, double high) {
  const double slack = kRounding * std::max({1.0, std::abs(low), std::abs(high)});
  return low - slack <= value && value <= high + slack;
}

int macroblocks_in(int pixels) { return (pixels_to_mi(pixels) + 1) >> 1; }

// The frames of a first pass are coded at most at the size of its pictures.
struct PictureGrid {
  int mb_rows;
  int mb_cols;
};

// A record's shares are of `blocks` macroblocks, and its errors are sums that start at the floor of
// that many.
struct RecordScale {
  double blocks;
  double least_error;

  double count_of(double share) const { return share * blocks; }
  double sum_of(double error) const { return error - least_error; }
  bool holds_sum(double error) const { return is_whole(sum_of(error), error); }
};

bool is_share(double share, const RecordScale& scale, double most) {
  const double count = scale.count_of(share);
  return is_whole(count) && within(count, 0, most);
}

bool is_error_sum(double error, const RecordScale& scale, double least, double most) {
  return scale.holds_sum(error) && within(scale.sum_of(error), least, most);
}

// A variance is the mean square less the squared mean. Where the vectors are all alike the two
// cancel, and only the rounding of the squared mean can take the difference below 0.
bool is_variance(double variance, double mean, double longest) {
  return variance >= -kRounding * mean * mean && within(variance, 0, longest * longest);
}

// Vectors are kept within the frame and a margin, and are in 1/8 pel.
const char* motion_fault(const FirstPassStats& frame, const RecordScale& scale,
                         const PictureGrid& grid) {
  const double moving = std::round(scale.count_of(frame.motion_pct));
  const bool moves = moving > 0;
  const double longest_row = moves ? kEighthsPerPel * vector_reach(grid.mb_rows - 1) : 0;
  const double longest_col = moves ? kEighthsPerPel * vector_reach(grid.mb_cols - 1) : 0;
  return first_broken({
      {within(frame.mv_row_mean, -frame.mv_row_abs_mean, frame.mv_row_abs_mean),
       "rc_twopass_stats_in frame mv_row_mean out of range [-mv_row_abs_mean..mv_row_abs_mean]"},
      {within(frame.mv_row_abs_mean, 0, longest_row),
       "rc_twopass_stats_in frame mv_row_abs_mean out of range [0..the longest vector]"},
      {within(frame.mv_col_mean, -frame.mv_col_abs_mean, frame.mv_col_abs_mean),
       "rc_twopass_stats_in frame mv_col_mean out of range [-mv_col_abs_mean..mv_col_abs_mean]"},
      {within(frame.mv_col_abs_mean, 0, longest_col),
       "rc_twopass_stats_in frame mv_col_abs_mean out of range [0..the longest vector]"},
      {is_variance(frame.mv_row_var, frame.mv_row_mean, longest_row),
       "rc_twopass_stats_in frame mv_row_var out of range [0..the longest vector squared]"},
      {is_variance(frame.mv_col_var, frame.mv_col_mean, longest_col),
       "rc_twopass_stats_in frame mv_col_var out of range [0..the longest vector squared]"},
      {within(frame.mv_in_out, moves ? -1 : 0, moves ? 1 : 0),
       "rc_twopass_stats_in frame mv_in_out out of range [-1..1]"},
      {is_whole(frame.new_mv_count) && within(frame.new_mv_count, moves ? 1 : 0, moving),
       "rc_twopass_stats_in frame new_mv_count out of range [1..the moving macroblocks]"},
  });
}

const char* fault_at_scale(const FirstPassStats& frame, const RecordScale& scale,
                           const PictureGrid& grid) {
  const double blocks = scale.blocks;
  const double inter_blocks = scale.count_of(frame.inter_pct);
  const char* fault = first_broken({
      {within(frame.weight, 0, kMaxWeight) && frame.weight > 0,
       "rc_twopass_stats_in frame weight out of range (0..2.46]"},
      {is_error_sum(frame.intra_error, scale, kLeastIntraError * blocks, kMostError * blocks),
       "rc_twopass_stats_in frame intra_error out of range for g_w x g_h"},
      {is_error_sum(frame.coded_error, scale, 0, scale.sum_of(frame.intra_error)),
       "rc_twopass_stats_in frame coded_error out of range [..intra_error]"},
      {is_error_sum(frame.second_ref_error, scale, 0, kMostError * blocks),
       "rc_twopass_stats_in frame second_ref_error out of range for g_w x g_h"},
      {is_share(frame.inter_pct, scale, blocks),
       "rc_twopass_stats_in frame inter_pct not a share of the macroblocks"},
      {is_share(frame.motion_pct, scale, inter_blocks),
       "rc_twopass_stats_in frame motion_pct not a share of the inter macroblocks"},
      {is_share(frame.second_ref_pct, scale, blocks),
       "rc_twopass_stats_in frame second_ref_pct not a share of the macroblocks"},
      {within(frame.neutral_pct, 0, frame.inter_pct),
       "rc_twopass_stats_in frame neutral_pct out of range [0..inter_pct]"},
      {is_share(frame.intra_skip_pct, scale, blocks),
       "rc_twopass_stats_in frame intra_skip_pct not a share of the macroblocks"},
      {is_whole(frame.inactive_rows) && within(frame.inactive_rows, 0, grid.mb_rows / 2),
       "rc_twopass_stats_in frame inactive_rows out of range [..half the macroblock rows]"},
      {frame.inactive_cols == 0, "rc_twopass_stats_in frame inactive_cols not 0"},
  });
  if (fault) return fault;
  if ((fault = motion_fault(frame, scale, grid))) return fault;
  return first_broken({
      {is_whole(frame.duration) && frame.duration >= 0 && frame.duration <= kMostTicks,
       "rc_twopass_stats_in frame duration out of range [0..INT64_MAX]"},
      {frame.count == 1, "rc_twopass_stats_in frame count not 1"},
  });
}

// The error floor of a record tells the macroblock count that it was measured at. The first pass
// measures every picture whole, at the configured size, whatever it scales for coding.
const char* frame_fault(const FirstPassStats& frame, const RecordScale& scale,
                        const PictureGrid& grid) {
  if (!scale.holds_sum(frame.intra_error)) return kOtherSize;
  return fault_at_scale(frame, scale, grid);
}

const char* not_finite(const FirstPassStats& record) {
  for (const StatsField& field : kStatsFields) {
    if (!std::isfinite(record.*field.value)) return field.not_finite;
  }
  return nullptr;
}

const char* totals_fault(const FirstPassStats& totals, const FirstPassStats& sums) {
  for (const StatsField& field : kStatsFields) {
    const double sum = sums.*field.value;
    if (!(std::abs(totals.*field.value - sum) <= kRounding * std::max(1.0, std::abs(sum)))) {
      return field.not_the_sum;
    }
  }
  return nullptr;
}

FirstPassStats record_at(const void* records, size_t index) {
  FirstPassStats record;
  std::memcpy(&record, static_cast<const uint8_t*>(records) + index * sizeof(record),
              sizeof(record));
  return record;
}

}  // namespace

const char* zq5_first_pass_stats_fault(const void* records, size_t count, int width, int height) {
  const PictureGrid grid{macroblocks_in(height), macroblocks_in(width)};
  const double blocks = double(grid.mb_rows) * grid.mb_cols;
  const RecordScale scale{blocks, error_floor(blocks)};

  FirstPassStats sums{};
  sums.duration = 1.0;
  double previous_index = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    const FirstPassStats frame = record_at(records, i);
    if (const char* fault = not_finite(frame)) return fault;
    // A pass started after some pictures of one pass counts on from them.
    // From 2^53 on, adding 1 to a double may leave it as it was, and the order would not show.
    if (!(frame.frame_index < kFirstInexactIndex)) {
      return "rc_twopass_stats_in frame frame_index out of range [0..2^53 - 1]";
    }
    const bool in_order = i == 0 ? is_whole(frame.frame_index) && frame.frame_index >= 0
                                 : frame.frame_index == previous_index + 1;
    if (!in_order) return "rc_twopass_stats_in frame frame_index out of order";
    previous_index = frame.frame_index;
    if (const char* fault = frame_fault(frame, scale, grid)) return fault;
    sums += frame;
  }
  return totals_fault(record_at(records, count - 1), sums);
}

}  // namespace vek
