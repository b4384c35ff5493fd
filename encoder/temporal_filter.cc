/*
 * Blends each macroblock of one queued picture with its best matches in the pictures around it.
 * zq5_temporal_filter chooses how many pictures take part and how strongly, sizes the output
 * buffer and hands the window to temporal_filter_iterate_c, which shares the macroblock rows among
 * the workers. For each macroblock, filter_rows searches every other picture in the window, adds
 * the usable predictions to per-pixel sums and counts, and stores their quotients. The threads
 * share the window read-only and write separate rows of cpi.altref_buffer; each searches with an
 * EncoderBlock of its own.
 */
#include "encoder/temporal_filter.h"

#include <algorithm>
#include <array>

#include "common/inter_pred.h"
#include "encoder/encoder_instance.h"
#include "encoder/macroblock_search.h"
#include "encoder/rate/frame_class.h"
#include "encoder/rate/rate_model.h"
#include "vek_dsp/entcode.h"

namespace vek {

namespace {

constexpr int kMaxStrength = 6;
constexpr int kFullFactor = 16;
// The most a whole prediction can weigh. With kFullFactor it limits a pixel's share to 16 * 2 =
// 32.
constexpr int kFullWeight = 2;

// ---- The blend of one block ----
//
// All of it fits 16-bit lanes, in loops of constant length, so that the compiler vectorises it.

// A pixel that differs this much takes all its neighbours' factors to 0 at any strength, so larger
// differences are cut to it.
constexpr int kDecisiveDifference = 56;
// The worst case is one differing pixel among nine: 3 * 3136 / 9 = 1045, just above 16 << 6 =
// 1024. A cut at 55 would give only 1008.
static_assert(3 * kDecisiveDifference * kDecisiveDifference / 9 >= kFullFactor << kMaxStrength);

// For each pixel of a row, 3 / (pixels in its neighbourhood) in Q16. Rounding it up makes the
// product exact for every sum below 2^15.
template <int kWidth>
constexpr std::array<uint16_t, kWidth> neighbourhood_scales(int rows) {
  std::array<uint16_t, kWidth> scales{};
  for (int x = 0; x < kWidth; ++x) {
    // `rows` is 3 inside the block and 2 on its top and bottom rows. An inner pixel has 9 in its
    // neighbourhood, one on an edge 6 and a corner 4, for scales of 21846, 32768 and 49152, which
    // all fit 16 bits.
    const int pixels = rows * (x == 0 || x == kWidth - 1 ? 2 : 3);
    scales[x] = static_cast<uint16_t>(((3 << 16) + pixels - 1) / pixels);
  }
  return scales;
}
// Nine squares at the cut come to 9 * 3136 = 28224.
static_assert(9 * kDecisiveDifference * kDecisiveDifference < 1 << 15);

template <int kWidth>
void accumulate_block(const uint8_t* __restrict original, int stride,
                      const uint8_t* __restrict prediction, int height, int strength,
                      uint16_t weight, uint32_t* __restrict accumulator,
                      uint16_t* __restrict count) {
  // Entry 1 is for the first and last rows, whose neighbourhoods are a row short.
  static constexpr std::array<uint16_t, kWidth> kScales[] = {neighbourhood_scales<kWidth>(3),
                                                             neighbourhood_scales<kWidth>(2)};
  // Framed by zeros, which stand for the neighbours outside the block.
  uint16_t squares[kMacroblockSize + 2][kWidth + 2] = {};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const auto difference =
          std::clamp<int16_t>(original[y * stride + x] - prediction[y * kWidth + x],
                              -kDecisiveDifference, kDecisiveDifference);
      // Shifted by one in both directions to leave the zero frame in place.
      squares[y + 1][x + 1] = difference * difference;
    }
  }

  // The 3x3 sum is taken in two passes, first across each row and then down three rows, frame rows
  // included.
  uint16_t row_sums[kMacroblockSize + 2][kWidth];
  for (int y = 0; y < height + 2; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      row_sums[y][x] = squares[y][x] + squares[y][x + 1] + squares[y][x + 2];
    }
  }

  const int shift = strength & 7;  // Tells the compiler that a 16-bit shift will do.
  // Half of the divisor, or 0 at strength 0, where nothing is shifted out.
  const uint16_t rounding = (1 << shift) >> 1;
  for (int y = 0; y < height; ++y, prediction += kWidth, accumulator += kWidth, count += kWidth) {
    const auto& scales = kScales[y == 0 || y == height - 1];
    for (int x = 0; x < kWidth; ++x) {
      const uint16_t sum = row_sums[y][x] + row_sums[y + 1][x] + row_sums[y + 2][x];
      // If all nine pixels differ by 4, the sum is 144 and the scaled error 48. At strength 3 that
      // becomes (48 + 4) >> 3 = 6, which leaves a factor of 10 and, at weight 2, a share of 20.
      const uint16_t error = (uint32_t{sum} * scales[x] >> 16) + rounding;
      const int16_t penalty = std::min<int16_t>(error >> shift, kFullFactor);
      const uint16_t share = (kFullFactor - penalty) * weight;
      count[x] += share;
      // A share is at most 32, so the product is at most 32 * 255 = 8160 and the 16-bit cast loses
      // nothing.
      accumulator[x] += static_cast<uint16_t>(share * prediction[x]);
    }
  }
}

// ---- The filter of one macroblock ----

struct FilterWindow {
  const Yv12Buffer* frames[MAX_LAG_BUFFERS];  // In display order.
  int count;
  int strength;
  RefScale unscaled;

  // The picture being filtered. When the count is even the extra picture comes before it: of 6,
  // three precede it and two follow.
  const Yv12Buffer& centre() const { return *frames[count / 2]; }
};

// One plane's part of a macroblock.
struct PlaneBlock {
  int sub_x;
  int sub_y;
  int width;
  int height;
  int x;
  int y;
};

// Finds the plane's share of a macroblock, in that plane's own pixels. With chroma halved both
// ways, macroblock column 3 starts at x = 24 and is 8 wide.
PlaneBlock plane_block(const Yv12Buffer& frame, int plane, int mb_row, int mb_col) {
  const int sub_x = plane ? frame.subsampling_x : 0;
  const int sub_y = plane ? frame.subsampling_y : 0;
  const int width = kMacroblockSize >> sub_x;
  const int height = kMacroblockSize >> sub_y;
  return {sub_x, sub_y, width, height, mb_col * width, mb_row * height};
}

// Packed like the predictions.
struct MacroblockSums {
  // Needs 32 bits, as nine pictures at full share can already reach 9 * 8160 = 73440. The counts
  // grow by at most 32 a picture and stay in 16.
  alignas(32) uint32_t accumulator[kPlanes][kMacroblockPixels];
  alignas(32) uint16_t count[kPlanes][kMacroblockPixels];
};

struct Match {
  MotionVector mv;
  int weight;
};

Match find_match(const EncoderInstance& cpi, EncoderBlock& block, const Yv12Buffer& centre,
                 const Yv12Buffer& frame, int mb_row, int mb_col) {
  constexpr int kGoodMatchError = 10000;
  constexpr int kUsableMatchError = 20000;
  if (&frame == &centre) return {{}, kFullWeight};

  aim_macroblock_search(block, centre, frame, mb_row, mb_col);
  const int error = search_macroblock(cpi, block, {}, block.sad_per_bit16);
  return {block.best_mv, error < kGoodMatchError ? kFullWeight : error < kUsableMatchError ? 1 : 0};
}

void add_prediction(const FilterWindow& window, const Yv12Buffer& frame, Match match, int mb_row,
                    int mb_col, MacroblockSums& sums) {
  const Yv12Buffer& centre = window.centre();
  for (int plane = 0; plane < kPlanes; ++plane) {
    const PlaneBlock at = plane_block(centre, plane, mb_row, mb_col);
    // Turns eighth-pel luma vectors into sixteenths of the plane's own pixels. A row of 12, or 1.5
    // luma pixels, becomes 24 for luma; in a plane of half height it stays 12, or 0.75 pixels.
    const MotionVector mv = make_mv(match.mv.row * (2 >> at.sub_y), match.mv.col * (2 >> at.sub_x));
    alignas(32) uint8_t prediction[kMacroblockPixels];
    zq5_build_inter_predictor(frame.pixel(plane, at.x, at.y), frame.stride(plane), prediction,
                              at.width, mv, window.unscaled, at.width, at.height, 0,
                              FILT_TEMPORAL_12TAP, MVP_SIXTEENTH_PEL, at.x, at.y);
    zq5_temporal_filter_apply_c(centre.pixel(plane, at.x, at.y), centre.stride(plane), prediction,
                                at.width, at.height, window.strength, match.weight,
                                sums.accumulator[plane], sums.count[plane]);
  }
}

// No count is 0, since the centre picture matches itself.
void store_means(const MacroblockSums& sums, Yv12Buffer& output, int mb_row, int mb_col) {
  // Bounds the largest possible count, with every picture at full share, by what zy_divu_small
  // accepts.
  static_assert(MAX_LAG_BUFFERS * kFullFactor * kFullWeight <= kMaxSmallDivisor);
  for (int plane = 0; plane < kPlanes; ++plane) {
    const PlaneBlock at = plane_block(output, plane, mb_row, mb_col);
    const uint32_t* accumulator = sums.accumulator[plane];
    const uint16_t* count = sums.count[plane];
    for (int y = 0; y < at.height; ++y, accumulator += at.width, count += at.width) {
      uint8_t* row = output.pixel(plane, at.x, at.y + y);
      for (int x = 0; x < at.width; ++x) {
        // Adding half the count rounds to nearest: shares of 32 at value 100 and 20 at value 110
        // give (5400 + 26) / 52 = 104.
        row[x] = static_cast<uint8_t>(zy_divu_small(accumulator[x] + count[x] / 2, count[x]));
      }
    }
  }
}

// The macroblocks of one thread: every `row_step`-th row from `first_row`. Each macroblock is
// filtered on its own, from the queued pictures alone, so the rows may be shared out in any way.
struct RowJob {
  const EncoderInstance* cpi;
  const FilterWindow* window;
  EncoderBlock* block;
  Yv12Buffer* output;
  int first_row;
  int row_step;
};

int filter_rows(void* job_data, void* /*unused*/) {
  // Queued pictures are extended by 16 pixels, of which the filter taps need some.
  constexpr int kOverhang = 9;
  const RowJob& job = *static_cast<RowJob*>(job_data);
  const FilterWindow& window = *job.window;
  const Yv12Buffer& centre = window.centre();
  // Rounded up, so the last row and column of macroblocks may reach past the cropped picture: a
  // height of 1080 gives 68 rows, or 1088 lines.
  const int mb_rows = (centre.luma_crop_height + kMacroblockSize - 1) / kMacroblockSize;
  const int mb_cols = (centre.luma_crop_width + kMacroblockSize - 1) / kMacroblockSize;

  for (int mb_row = job.first_row; mb_row < mb_rows; mb_row += job.row_step) {
    for (int mb_col = 0; mb_col < mb_cols; ++mb_col) {
      // Lets a block start at most 9 pixels outside the macroblock grid. In column 2, at x = 32,
      // min_col is -41, which puts the block at x = -9 and leaves 7 of the 16 extended pixels for
      // the filter.
      set_mv_window(*job.block, {.min_col = -(mb_col * kMacroblockSize + kOverhang),
                                 .max_col = (mb_cols - 1 - mb_col) * kMacroblockSize + kOverhang,
                                 .min_row = -(mb_row * kMacroblockSize + kOverhang),
                                 .max_row = (mb_rows - 1 - mb_row) * kMacroblockSize + kOverhang});
      // Must start from zero for each macroblock, since add_prediction only adds.
      MacroblockSums sums{};
      for (int i = 0; i < window.count; ++i) {
        const Yv12Buffer& frame = *window.frames[i];
        const Match match = find_match(*job.cpi, *job.block, centre, frame, mb_row, mb_col);
        if (match.weight > 0) add_prediction(window, frame, match, mb_row, mb_col, sums);
      }
      store_means(sums, *job.output, mb_row, mb_col);
    }
  }
  return 1;
}

// On the tile workers when there are threads for them. Each worker's block starts as the calling
// thread's.
void temporal_filter_iterate_c(EncoderInstance& cpi, const FilterWindow& window) {
  const int threads = std::min(cpi.config.max_threads, cpi.cm.tile_cols);
  // Comes before the split because the workers' blocks are copied from this one.
  prepare_macroblock_search(cpi);
  if (threads <= 1) {
    RowJob job{&cpi, &window, &cpi.td.block, &cpi.altref_buffer, 0, 1};
    filter_rows(&job, nullptr);
    return;
  }

  zq5_make_workers(cpi, threads);
  // The jobs can live on this stack because zq5_run_workers returns only when every worker is
  // done.
  RowJob jobs[kMaxTileCols];
  void* job_pointers[kMaxTileCols] = {};
  for (int i = 0; i < threads; ++i) {
    EncoderBlock& block = cpi.tile_thr_data[i].td->block;
    // The last worker uses the instance's own block, which is prepared already.
    if (&block != &cpi.td.block) {
      block = cpi.td.block;
      prepare_macroblock_search(cpi, block);
    }
    // Rows are interleaved: of three threads, the second takes rows 1, 4, 7 and so on.
    jobs[i] = {&cpi, &window, &block, &cpi.altref_buffer, i, threads};
    job_pointers[i] = &jobs[i];
  }
  zq5_run_workers(cpi, filter_rows, job_pointers);
}

// ---- How much to filter: less for a group that gains little from its alt-ref ----

int choose_frame_count(const EncoderInstance& cpi, int distance) {
  constexpr int kBoostPerFrame = 150;
  const int most = cpi.config.arnr_max_frames;
  const int queued_after = zq5_lookahead_depth(*cpi.lookahead) - distance - 1;
  // Limits the window to the pictures that are queued on both sides. With a maximum of 7, distance
  // 10 and two pictures queued after it, `after` is 2 and the count 5. An even maximum allows one
  // more before, but only if there is one, so the first index never falls below 0.
  const int after = std::min({(most - 1) >> 1, queued_after, distance});
  const int before = after + (after < distance && most % 2 == 0);
  const int count = before + 1 + after;

  const int earned = cpi.rc.golden_boost / kBoostPerFrame;
  // The `| 1` makes a reduced count odd, hence symmetric, and at least 1: a boost of 600 earns 4
  // and gives 5, while a boost under 150 leaves only the picture itself.
  return count > earned ? std::max(earned, 0) | 1 : count;
}

// Lowers the configured strength by one for every two steps of q below 16, then caps it by the
// boost. A strength of 5 at q 10 with a boost of 1500 gives min(5 - 3, 5) = 2, and 1 for an inner
// alt-ref.
int choose_strength(const EncoderInstance& cpi) {
  constexpr int kBoostPerStrength = 300;
  constexpr int kFullStrengthQ = 16;
  const int q = static_cast<int>(zq5_convert_qindex_to_q(recent_average_qindex(cpi)));

  int strength = cpi.config.arnr_strength - std::max(kFullStrengthQ - q, 0) / 2;
  // The floor is needed because the q term can exceed the configured strength: 3 at q 0 would be
  // -5.
  strength = std::max(std::min(strength, cpi.rc.golden_boost / kBoostPerStrength), 0);

  const bool is_inner = cpi.multi_altref_allowed && planned_rate_level(cpi) != RFL_GF_ARF_STD;
  return is_inner ? strength / 2 : strength;
}

}  // namespace

void zq5_temporal_filter_apply_c(const uint8_t* original, int stride, const uint8_t* prediction,
                                 int width, int height, int strength, int weight,
                                 uint32_t* accumulator, uint16_t* count) {
  // Turns the width into a template constant, which gives the inner loops their fixed length.
  const auto accumulate = width == kMacroblockSize ? accumulate_block<kMacroblockSize>
                                                   : accumulate_block<kMacroblockSize / 2>;
  accumulate(original, stride, prediction, height, strength, static_cast<uint16_t>(weight),
             accumulator, count);
}

void zq5_temporal_filter(EncoderInstance& cpi, int distance) {
  FilterWindow window{};
  window.count = choose_frame_count(cpi, distance);
  window.strength = choose_strength(cpi);
  // Puts entry `distance` at index count / 2, where centre() looks for it: distance 10 with 5
  // pictures takes entries 8 to 12.
  const int first = distance - window.count / 2;
  for (int i = 0; i < window.count; ++i) {
    window.frames[i] = &zq5_lookahead_peek(*cpi.lookahead, first + i)->picture;
  }

  const Yv12Buffer& centre = window.centre();
  const int width = centre.luma_crop_width;
  const int height = centre.luma_crop_height;
  if (vek_realloc_frame_buffer(&cpi.altref_buffer, width, height, centre.subsampling_x,
                               centre.subsampling_y, VEK_ENC_BORDER, cpi.cm.byte_alignment, nullptr,
                               nullptr, nullptr)) {
    vek_internal_error(cpi.cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate altref buffer");
  }
  // Source and target sizes are equal, so predictions are built without scaling. This has to be
  // set before the rows are filtered.
  zq5_setup_scale_factors_for_frame(window.unscaled, width, height, width, height);
  temporal_filter_iterate_c(cpi, window);
}

}  // namespace vek
