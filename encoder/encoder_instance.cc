#include "encoder/encoder_instance.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>
#include <utility>

#include "codec_api/vek_mem.h"
#include "common/intra_pred.h"
#include "encoder/allocation.h"
#include "encoder/armed_call.h"
#include "encoder/bitstream/mv_writer.h"
#include "encoder/bitstream/packer.h"
#include "encoder/bitstream/segment_map.h"
#include "encoder/frame_segments.h"
#include "encoder/frame_size.h"
#include "encoder/macroblock_graph.h"
#include "encoder/rate/cyclic_refresh_state.h"
#include "encoder/rate/rate_control.h"
#include "encoder/rate/rate_model.h"
#include "encoder/references.h"
#include "vek_dsp/dispatch.h"

namespace vek {

namespace {

// Until the rate control has chosen one, in frames.
constexpr int kInitialGoldenInterval = 10;
constexpr int kConstantQGoldenInterval = 8;

// A frame rate below the least comes from broken time stamps.
constexpr double kLeastFrameRate = 0.1;
constexpr double kFallbackFrameRate = 30;

void build_process_tables() {
  zq5_rtcd();
  vek_dsp_rtcd();
  vek_scale_rtcd();
  zq5_init_intra_predictors();
  zq5_init_me_luts();
  zq5_rc_init_minq_luts();
  zq5_entropy_mv_init();
  zq5_encode_token_init();
}

// ---- The mode-info hooks of the common state. The encoder keeps the previous frame's too. ----

template <typename T>
bool try_allocate(T*& array, int count) {
  array = static_cast<T*>(vek_calloc(count, sizeof(T)));
  return array != nullptr;
}

int zq5_enc_alloc_mi(CommonState& cm, int count) {
  if (!try_allocate(cm.mi_array, count) || !try_allocate(cm.prev_mi_array, count)) return 1;
  cm.mi_capacity = count;
  return !try_allocate(cm.mi_grid_base, count) || !try_allocate(cm.prev_mi_grid_base, count);
}

void zq5_enc_free_mi(CommonState& cm) {
  release(cm.mi_array);
  release(cm.prev_mi_array);
  release(cm.mi_grid_base);
  release(cm.prev_mi_grid_base);
}

void zq5_enc_setup_mi(CommonState& cm) {
  const int origin = cm.mi_stride + 1;
  cm.mi_visible = cm.mi_array + origin;
  cm.prev_mi_visible = cm.prev_mi_array + origin;
  cm.mi_grid_visible = cm.mi_grid_base + origin;
  cm.prev_mi_grid_visible = cm.prev_mi_grid_base + origin;

  const size_t units = cm.mi_stride * (cm.mi_rows + 1);
  std::memset(cm.mi_array, 0, units * sizeof(BlockModeInfo));
  std::fill_n(cm.mi_grid_base, units, nullptr);

  // Of the previous frame's records only the border goes.
  std::fill_n(cm.prev_mi_array, cm.mi_stride, BlockModeInfo{});
  for (int row = 1; row <= cm.mi_rows; ++row) cm.prev_mi_array[row * cm.mi_stride] = {};
}

// ---- Buffers that depend on the frame size ----

size_t mode_info_units(const CommonState& cm) {
  return static_cast<size_t>(cm.mi_rows) * cm.mi_cols;
}

void zq5_alloc_compressor_data(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  zq5_free_context_buffers(cm);
  if (zq5_alloc_context_buffers(cm, cm.width, cm.height)) {
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate context buffers");
  }
  allocate_zeroed(cm.error, cpi.mode_info_ext, mode_info_units(cm), "cpi->mode_info_ext");
  // Written before it is read, and most of it is never touched.
  allocate(cm.error, cpi.token_buffer, token_reservation(cm.mi_rows, cm.mi_cols),
           "cpi->tile_tok[0][0]");
  zq5_setup_pc_tree(cm, cpi.td);
}

void realloc_segmentation_maps(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  allocate_zeroed(cm.error, cpi.segmentation_map, mode_info_units(cm), "cpi->segmentation_map");
  zq5_cyclic_refresh_free(cpi.cyclic_refresh);
  cpi.cyclic_refresh = zq5_cyclic_refresh_alloc(cm.mi_rows, cm.mi_cols);
  if (!cpi.cyclic_refresh) {
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate cpi->cyclic_refresh");
  }
  allocate_zeroed(cm.error, cpi.active_map.map, mode_info_units(cm), "cpi->active_map.map");
}

void realloc_macroblock_statistics(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  for (MacroblockStats*& stats : cpi.mbgraph_stats) {
    allocate_zeroed(cm.error, stats, cm.mb_count, "cpi->mbgraph_stats[i].mb_stats");
  }
  allocate_zeroed(cm.error, cpi.source_diff_var, cm.mb_count, "cpi->source_diff_var");
}

// The next picture then starts afresh, as a key frame without references.
void forget_initial_size(EncoderInstance& cpi) { cpi.initial_width = cpi.initial_height = 0; }

// Makes room for cm's width and height, and tells whether it did. A smaller size keeps the buffers
// that there are. The new buffers hold nothing of the frames so far.
bool grow_size_dependent_buffers(EncoderInstance& cpi) {
  const CommonState& cm = cpi.cm;
  if (cm.width <= cpi.allocated_width && cm.height <= cpi.allocated_height) return false;
  cpi.allocated_width = cpi.allocated_height = 0;

  zq5_alloc_compressor_data(cpi);
  realloc_segmentation_maps(cpi);
  realloc_macroblock_statistics(cpi);
  cpi.allocated_width = cm.width;
  cpi.allocated_height = cm.height;
  return true;
}

void lay_out_work_frame(CommonState& cm, Yv12Buffer& frame, const char* name) {
  if (vek_realloc_frame_buffer(&frame, cm.width, cm.height, cm.subsampling_x, cm.subsampling_y,
                               VEK_ENC_BORDER, cm.byte_alignment, nullptr, nullptr, nullptr)) {
    vek_internal_error(cm.error, VEK_CODEC_NO_MEMORY, "Failed to allocate %s buffer", name);
  }
}

// ---- Configuration ----

// Leaves the coded size, which the encoder may have changed itself, as it is.
void set_picture_format(CommonState& cm, const EncoderConfig& config) {
  cm.profile = config.profile;
  cm.bit_depth = static_cast<vek_bit_depth>(config.bit_depth);
  cm.color_space = config.color_space;
  cm.color_range = config.color_range;
  const bool has_render_size = config.render_width > 0 && config.render_height > 0;
  cm.render_width = has_render_size ? config.render_width : config.width;
  cm.render_height = has_render_size ? config.render_height : config.height;
}

// ---- What the encoder builds for itself ----

// Every frame reads most settings afresh. What the encoder builds for itself and keeps from frame
// to frame goes only when a setting that it rests on changes; each bit names one such thing.
enum BuiltFromSettings : unsigned {
  kNothingKept = 0,
  kPassState = 1u << 0,     // The pass starts afresh, with the caller's pending requests.
  kSourceSize = 1u << 1,    // Pictures of another size: the buffers may have to grow.
  kCallersScale = 1u << 2,  // The size the caller has frames coded at; a scale mode ends.
  kCodedSize = 1u << 3,     // The encoder's own coded size and its resizer's window.
  kTileLayout = 1u << 4,
  kGoldenInterval = 1u << 5,     // The interval in force until the rate control chooses one.
  kSegments = 1u << 6,           // The segment features that the frames so far have built.
  kComingAltref = 1u << 7,       // The alt-ref already sent, whose source is still queued.
  kKeyFrameCountdown = 1u << 8,  // The frames planned up to the next key frame.
  kLastPassBudget = 1u << 9,     // The bits that the last pass has left for the rest of the clip.
  kResizeQIndex = 1u << 10,      // The q index from which the last pass codes frames smaller.
};

// At creation, and after a change that ran out of memory, nothing built so far is of use.
constexpr unsigned kEverythingBuilt =
    kCodedSize | kTileLayout | kGoldenInterval | kSegments | kComingAltref;

bool constant_q(const EncoderConfig& config) {
  return config.pass == VEK_RC_ONE_PASS && config.rc_mode == VEK_Q;
}

// The encoder's own resizing overwrites the scaled size in the other modes.
std::pair<int, int> fixed_scaled_size(const EncoderConfig& config) {
  if (config.resize_mode != RESIZE_FIXED_SIZE) return {0, 0};
  return {config.fixed_scaled_width, config.fixed_scaled_height};
}

std::pair<const void*, size_t> statistics(const EncoderConfig& config) {
  return {config.stats_in_buffer.buf, config.stats_in_buffer.sz};
}

using SettingComparison = bool (*)(const EncoderConfig& old_config, const EncoderConfig& config);

template <auto setting>
bool differs(const EncoderConfig& old_config, const EncoderConfig& config) {
  return std::invoke(setting, old_config) != std::invoke(setting, config);
}

// A higher value only allows more of what was built for the lower one.
template <auto setting>
bool lowered(const EncoderConfig& old_config, const EncoderConfig& config) {
  return std::invoke(setting, config) < std::invoke(setting, old_config);
}

struct SettingUse {
  SettingComparison changed;
  unsigned built;  // What goes when it changes.
};

// Each setting, in the order of EncoderConfig, and what of the encoder's own rests on it directly.
// A setting that nothing rests on is read afresh by every frame. A new setting needs its row here,
// and the count below sees one that has none.
constexpr SettingUse kSettings[] = {
    {differs<&EncoderConfig::profile>, kNothingKept},
    {differs<&EncoderConfig::bit_depth>, kNothingKept},
    {differs<&EncoderConfig::width>, kSourceSize | kCallersScale},
    {differs<&EncoderConfig::height>, kSourceSize | kCallersScale},
    {differs<&EncoderConfig::input_bit_depth>, kNothingKept},
    {differs<&EncoderConfig::frame_rate>, kNothingKept},
    {differs<&EncoderConfig::target_bits_per_second>, kLastPassBudget},
    {differs<&EncoderConfig::noise_sensitivity>, kNothingKept},
    {differs<&EncoderConfig::sharpness>, kNothingKept},
    {differs<&EncoderConfig::speed>, kNothingKept},
    {differs<&EncoderConfig::max_intra_bitrate_pct>, kNothingKept},
    {differs<&EncoderConfig::max_inter_bitrate_pct>, kNothingKept},
    {differs<&EncoderConfig::gf_cbr_boost_pct>, kNothingKept},
    {differs<&EncoderConfig::mode>, kNothingKept},  // Through whether alt-refs are enabled.
    // The first pass codes the source's size, whatever the caller asks for.
    {differs<&EncoderConfig::pass>, kPassState | kCodedSize},
    {differs<&EncoderConfig::auto_key_frames>, kKeyFrameCountdown},
    {lowered<&EncoderConfig::kf_max_interval>, kKeyFrameCountdown},
    {differs<&EncoderConfig::lag_in_frames>, kComingAltref},
    {differs<&EncoderConfig::rc_mode>, kSegments},
    {differs<&EncoderConfig::undershoot_pct>, kNothingKept},
    {differs<&EncoderConfig::overshoot_pct>, kNothingKept},
    {differs<&EncoderConfig::buffer_start_ms>, kNothingKept},
    {differs<&EncoderConfig::buffer_target_ms>, kNothingKept},
    {differs<&EncoderConfig::buffer_size_ms>, kNothingKept},
    {differs<&EncoderConfig::drop_frames_threshold>, kNothingKept},
    {differs<&EncoderConfig::fixed_qindex>, kNothingKept},
    {differs<&EncoderConfig::worst_qindex>, kResizeQIndex},  // And through lossless coding.
    {differs<&EncoderConfig::best_qindex>, kResizeQIndex},   // And through lossless coding.
    {differs<&EncoderConfig::cq_qindex>, kNothingKept},
    {differs<&EncoderConfig::aq_mode>, kSegments},
    {differs<&EncoderConfig::resize_mode>, kCallersScale},
    {differs<&EncoderConfig::fixed_scaled_width>, kNothingKept},   // Through the fixed size.
    {differs<&EncoderConfig::fixed_scaled_height>, kNothingKept},  // Through the fixed size.
    {differs<&EncoderConfig::frame_periodic_boost>, kNothingKept},
    {differs<&EncoderConfig::vbr_bias_pct>, kNothingKept},
    {differs<&EncoderConfig::vbr_min_section_pct>, kNothingKept},
    {differs<&EncoderConfig::vbr_max_section_pct>, kNothingKept},
    {differs<&EncoderConfig::enable_auto_alt_ref>, kNothingKept},  // Through alt-refs enabled.
    {differs<&EncoderConfig::resilient_mode>, kSegments},
    {differs<&EncoderConfig::frame_parallel_decoding_mode>, kNothingKept},
    {differs<&EncoderConfig::arnr_max_frames>, kNothingKept},
    {differs<&EncoderConfig::arnr_strength>, kNothingKept},
    {differs<&EncoderConfig::min_gf_interval>, kNothingKept},
    {differs<&EncoderConfig::max_gf_interval>, kNothingKept},
    {differs<&EncoderConfig::tile_columns>, kTileLayout},
    {differs<&EncoderConfig::tile_rows>, kTileLayout},
    {differs<&EncoderConfig::max_threads>, kNothingKept},
    // Other statistics restart or move the last pass; change_config looks at them itself.
    {differs<statistics>, kNothingKept},
    {differs<&EncoderConfig::tuning>, kNothingKept},
    {differs<&EncoderConfig::content>, kNothingKept},
    {differs<&EncoderConfig::color_space>, kNothingKept},
    {differs<&EncoderConfig::color_range>, kNothingKept},
    {differs<&EncoderConfig::render_width>, kNothingKept},
    {differs<&EncoderConfig::render_height>, kNothingKept},
};

// What rests on a rule over several settings.
constexpr SettingUse kDerivedSettings[] = {
    {differs<constant_q>, kGoldenInterval},      {differs<fixed_scaled_size>, kCallersScale},
    {differs<runs_own_resizing>, kCodedSize},    {differs<is_lossless_requested>, kSegments},
    {differs<is_altref_enabled>, kComingAltref},
};

// Converts to any setting, to count the settings that an EncoderConfig takes.
struct AnySetting {
  template <typename T>
  operator T() const;
};

template <typename Config, typename... Settings>
consteval size_t setting_count() {
  if constexpr (requires { Config{Settings{}..., AnySetting{}}; }) {
    return setting_count<Config, Settings..., AnySetting>();
  } else {
    return sizeof...(Settings);
  }
}

static_assert(std::size(kSettings) == setting_count<EncoderConfig>(),
              "Each setting needs its row in kSettings: say what of the encoder's own rests on it");

// What is built from what else: a frame of another coded size starts its segments and alt-ref
// groups afresh.
unsigned with_what_rests_on_it(unsigned built) {
  if (built & kCallersScale) built |= kCodedSize;
  if (built & kCodedSize) built |= kTileLayout | kSegments | kComingAltref | kResizeQIndex;
  return built;
}

// What a frame needs of a change, where that is more than the values in force.
struct ConfigChange {
  bool everything;  // At creation, and after a change that ran out of memory.
  unsigned built;   // BuiltFromSettings: what goes.

  bool resets(BuiltFromSettings what) const { return built & what; }
};

ConfigChange what_changes(const EncoderConfig& old_config, const EncoderConfig& config,
                          bool everything) {
  unsigned built = everything ? kEverythingBuilt : kNothingKept;
  const auto add = [&](std::span<const SettingUse> rows) {
    for (const SettingUse& setting : rows) {
      if (setting.changed(old_config, config)) built |= setting.built;
    }
  };
  add(kSettings);
  add(kDerivedSettings);
  return {everything, with_what_rests_on_it(built)};
}

// Each frame sets these again before it is coded.
void reset_frame_defaults(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  cpi.refresh.last = true;
  cpi.refresh.golden = false;
  cm.context_reset = FCR_NONE;
  cm.context_refresh = configured_context_refresh(cpi.config);
  cm.frame_filter_kind = cpi.sf.default_interp_filter;
  zq5_set_high_precision_mv(cpi, false);
}

void reset_frame_settings(EncoderInstance& cpi, const ConfigChange& change) {
  reset_frame_defaults(cpi);
  if (change.resets(kSegments)) zq5_reset_segment_features(cpi.cm);
  // The source of the alt-ref stays queued until its frame is coded, as the overlay of it.
  if (change.resets(kComingAltref)) {
    cpi.altref_source = nullptr;
    cpi.rc.source_is_altref = false;
  }
  // Requests that the caller's flags made for the next frame hold until it is coded.
  if (change.everything || change.resets(kPassState)) {
    cpi.requests.refresh_pending = false;
    cpi.requests.frame_context_pending = false;
  }
}

int64_t bits_in(int64_t milliseconds, int64_t bits_per_second) {
  int64_t millibits;
  if (__builtin_mul_overflow(milliseconds, bits_per_second, &millibits)) millibits = INT64_MAX;
  return millibits / 1000;
}

void configure_rate_control(EncoderInstance& cpi, const ConfigChange& change) {
  const EncoderConfig& config = cpi.config;
  RateControlState& rc = cpi.rc;
  // The interval that the rate control has chosen holds for the group under way.
  if (change.resets(kGoldenInterval)) {
    rc.golden_interval = constant_q(config) ? kConstantQGoldenInterval : kInitialGoldenInterval;
  }

  // A level of 0 ms stands for an eighth of a second.
  const int64_t rate = config.target_bits_per_second;
  rc.start_buffer_bits = bits_in(config.buffer_start_ms, rate);
  rc.optimal_buffer_bits =
      config.buffer_target_ms ? bits_in(config.buffer_target_ms, rate) : rate / 8;
  rc.max_buffer_bits = config.buffer_size_ms ? bits_in(config.buffer_size_ms, rate) : rate / 8;
  rc.bits_off_target = std::min(rc.bits_off_target, rc.max_buffer_bits);
  rc.buffer_level = std::min(rc.buffer_level, rc.max_buffer_bits);

  zq5_new_framerate(cpi, cpi.frame_rate);
  rc.worst_qindex = config.worst_qindex;
  rc.best_qindex = config.best_qindex;
}

void start_pass(EncoderInstance& cpi) {
  zq5_rc_init(cpi.config, cpi.config.pass, cpi.rc);
  cpi.twopass = {};
  if (cpi.config.pass == VEK_RC_FIRST_PASS) zq5_init_first_pass(cpi);
  if (cpi.config.pass == VEK_RC_LAST_PASS) zq5_init_second_pass(cpi);
}

void set_tile_counts(CommonState& cm, const EncoderConfig& config) {
  int min_log2_cols, max_log2_cols;
  zq5_get_tile_n_bits(cm.mi_cols, min_log2_cols, max_log2_cols);
  cm.log2_tile_cols = std::max(std::min(config.tile_columns, max_log2_cols), min_log2_cols);
  cm.log2_tile_rows = config.tile_rows;
  zq5_set_tile_layout(cm);
}

// Puts `config` in force. What the encoder has built for itself from the settings in force goes
// only where a setting that it rests on changes (kSettings): the same settings change nothing.
void change_config(EncoderInstance& cpi, const EncoderConfig& config, bool everything) {
  CommonState& cm = cpi.cm;
  // cpi.config is the configuration last applied in full. A change that runs out of memory leaves
  // it, and what the caller set with it, as they were, and the next change starts from there.
  const EncoderConfig& applied = cpi.config;
  const bool rebuilt = cpi.allocated_width == 0 && cpi.initial_width != 0;
  // Without its buffers, the instance lays everything out again.
  const ConfigChange change = what_changes(applied, config, everything || cpi.allocated_width == 0);
  const bool new_statistics = config.pass == VEK_RC_LAST_PASS &&
                              (config.stats_in_buffer.buf != applied.stats_in_buffer.buf ||
                               config.stats_in_buffer.sz != applied.stats_in_buffer.sz);
  const bool outgrown = change.resets(kSourceSize) &&
                        (config.width > cpi.initial_width || config.height > cpi.initial_height);
  const bool rescaled = change.resets(kCallersScale);
  if (cpi.worker_count > config.max_threads) free_tile_workers(cpi);
  const bool map_enabled = cpi.active_map.enabled || cpi.active_map.held;
  const int64_t budgeted_rate = applied.target_bits_per_second;

  set_picture_format(cm, config);
  if (change.resets(kCodedSize)) {
    // The coded size is the source's again, and the encoder's own resizing starts afresh from it.
    cm.width = config.width;
    cm.height = config.height;
    cpi.resize = {};
  }
  const bool regrown = grow_size_dependent_buffers(cpi);
  if (outgrown) forget_initial_size(cpi);
  // A change that ran out of memory lost the buffers with what they held of the frames so far.
  if (rebuilt && !outgrown) cpi.key_frame_owed = true;
  if (rescaled) cpi.scale_mode = {};
  cpi.config = config;
  if (change.resets(kCodedSize)) {
    update_frame_size(cpi);
  } else if (change.resets(kTileLayout)) {
    set_tile_counts(cm, config);
  }
  reset_frame_settings(cpi, change);
  configure_rate_control(cpi, change);
  // Before the first picture, other statistics start the last pass again from their first record.
  // After it, only the same statistics at another address are taken, and the pass reads on there.
  if (change.resets(kPassState) || (new_statistics && !cpi.lookahead)) {
    start_pass(cpi);
  } else {
    if (new_statistics) zq5_move_second_pass_stats(cpi.twopass, config.stats_in_buffer);
    if (change.resets(kLastPassBudget) && config.pass == VEK_RC_LAST_PASS) {
      zq5_rebudget_second_pass(cpi, budgeted_rate);
    }
  }
  if (change.resets(kKeyFrameCountdown)) zq5_rc_bound_key_frame_interval(cpi);
  if (change.resets(kResizeQIndex) && config.pass == VEK_RC_LAST_PASS &&
      runs_own_resizing(config)) {
    zq5_limit_resize_qindex(cpi);
  }
  // The caller's coded size comes back at once, so that the controls between now and the next
  // frame, the active map among them, see the grid that the frame is coded on. Only the size that
  // the change ends at counts for the map, and new buffers have lost it.
  if (change.resets(kCodedSize)) restore_coded_size(cpi);
  if (change.resets(kSegments)) resume_active_map(cpi, map_enabled && !regrown);
}

// ---- Creation ----

// A vector component costs about two bits for each doubling of its length.
void fill_sad_costs(MvComponentCosts costs) {
  constexpr double kLn2 = 0.6931471824645996;  // In single precision.
  for (int length = 1; length <= kMaxMvDifference; ++length) {
    const auto cost = static_cast<int>((std::log(8.0 * length) / kLn2 + 0.6) * 2 * 256);
    costs.row[length] = costs.row[-length] = costs.col[length] = costs.col[-length] = cost;
  }
}

void set_up_mv_costs(MvCostTables& tables, EncoderBlock& block) {
  for (int context = 0; context < kMvContexts; ++context) {
    block.mv_comp_cost_ctx[context] = centred(tables.quarter_pel[context]);
    block.mv_comp_cost_hp_ctx[context] = centred(tables.eighth_pel[context]);
  }
  block.mv_sad_comp_cost = centred(tables.sad_quarter_pel);
  block.mv_sad_comp_cost_hp = centred(tables.sad_eighth_pel);
  fill_sad_costs(block.mv_sad_comp_cost);
  tables.sad_eighth_pel = tables.sad_quarter_pel;
}

void set_up_common_state(CommonState& cm, FrameBufferPool& pool) {
  cm.alloc_mi = zq5_enc_alloc_mi;
  cm.free_mi = zq5_enc_free_mi;
  cm.setup_mi = zq5_enc_setup_mi;
  cm.pool = &pool;
  allocate_zeroed(cm.error, cm.fc, 1, "cm->fc");
  allocate_zeroed(cm.error, cm.frame_contexts, kFrameContexts, "cm->frame_contexts");
  zq5_loop_filter_init(cm);
}

void set_up_instance(EncoderInstance& cpi, const EncoderConfig& config, FrameBufferPool& pool) {
  set_up_common_state(cpi.cm, pool);
  cpi.td.counts = &cpi.cm.counts;
  set_up_mv_costs(cpi.mv_costs, cpi.td.block);
  fill_block_metrics(cpi.metric_fns);
  forget_references(cpi);
  for (int i = 0; i < kRefsPerFrame; ++i) cpi.ref_slot[i] = i;
  cpi.first_start_time = INT64_MAX;

  cpi.config = config;
  cpi.frame_rate = config.frame_rate;
  change_config(cpi, config, /*everything=*/true);
  start_pass(cpi);
  zq5_set_speed_features_framesize_independent(cpi);
  zq5_set_speed_features_framesize_dependent(cpi);
  zq5_init_quantizer(cpi);
}

void free_pictures(EncoderInstance& cpi) {
  for (UpsampledReference& copy : cpi.upsampled_refs) vek_free_frame_buffer(&copy.frame);
  for (Yv12Buffer* frame :
       {&cpi.unfiltered_frame, &cpi.scaled_source, &cpi.scaled_last_source, &cpi.altref_buffer}) {
    vek_free_frame_buffer(frame);
  }
  zq5_lookahead_destroy(cpi.lookahead);
  if (cpi.cm.pool) zq5_free_ref_frame_buffers(*cpi.cm.pool);
}

}  // namespace

void zq5_initialize_enc() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, build_process_tables);
}

EncoderInstance* zq5_create_compressor(const EncoderConfig& config, FrameBufferPool& pool) {
  auto* cpi = static_cast<EncoderInstance*>(
      vek_memalign_zeroed(alignof(EncoderInstance), sizeof(EncoderInstance)));
  if (!cpi) return nullptr;
  if (run_armed(cpi->cm.error, [&] { set_up_instance(*cpi, config, pool); }) == VEK_CODEC_OK) {
    return cpi;
  }
  zq5_remove_compressor(cpi);
  return nullptr;
}

void zq5_remove_compressor(EncoderInstance* cpi) {
  if (!cpi) return;
  free_tile_workers(*cpi);
  free_pictures(*cpi);
  vek_free(cpi->mode_info_ext);
  vek_free(cpi->tile_data);
  vek_free(cpi->token_buffer);
  vek_free(cpi->segmentation_map);
  zq5_cyclic_refresh_free(cpi->cyclic_refresh);
  vek_free(cpi->active_map.map);
  for (MacroblockStats* stats : cpi->mbgraph_stats) vek_free(stats);
  vek_free(cpi->source_diff_var);
  zq5_free_first_pass_scratch(cpi->first_pass_scratch);
  zq5_free_pc_tree(cpi->td);
  zq5_free_var_tree(cpi->td);
  zq5_remove_common(cpi->cm);
  vek_free(cpi);
}

void zq5_change_config(EncoderInstance& cpi, const EncoderConfig& config) {
  change_config(cpi, config, /*everything=*/false);
}

void alloc_util_frame_buffers(EncoderInstance& cpi) {
  lay_out_work_frame(cpi.cm, cpi.unfiltered_frame, "last frame");
  lay_out_work_frame(cpi.cm, cpi.scaled_source, "scaled source");
  lay_out_work_frame(cpi.cm, cpi.scaled_last_source, "scaled last source");
}

void update_frame_size(EncoderInstance& cpi) {
  CommonState& cm = cpi.cm;
  zq5_set_mb_mi(cm, cm.width, cm.height);
  zq5_init_context_buffers(cm);
  // It starts empty at each size, as the mode information that it extends does.
  std::fill_n(cpi.mode_info_ext, mode_info_units(cm), BlockModeInfoExt{});
  zq5_init_block_context(cpi.td.block.block_ctx, cm);
  set_tile_counts(cm, cpi.config);
  end_active_map_off_its_grid(cpi);
}

void zq5_new_framerate(EncoderInstance& cpi, double frames_per_second) {
  cpi.frame_rate = frames_per_second < kLeastFrameRate ? kFallbackFrameRate : frames_per_second;
  zq5_rc_update_framerate(cpi);
}

void zq5_set_high_precision_mv(EncoderInstance& cpi, bool allow) {
  EncoderBlock& block = cpi.td.block;
  cpi.cm.high_precision_mv = allow;
  std::ranges::copy(allow ? block.mv_comp_cost_hp_ctx : block.mv_comp_cost_ctx,
                    block.mv_cost_stack);
  block.mv_sad_cost = allow ? block.mv_sad_comp_cost_hp : block.mv_sad_comp_cost;
}

bool zq5_use_as_reference(EncoderInstance& cpi, int flags) {
  if (flags > (REFF_LAST | REFF_GOLDEN | REFF_ALTREF)) return false;
  cpi.reference_flags = flags;
  return true;
}

void zq5_update_reference(EncoderInstance& cpi, int flags) {
  cpi.requests.refresh_pending = true;
  cpi.requests.refresh = {.last = (flags & REFF_LAST) != 0,
                          .golden = (flags & REFF_GOLDEN) != 0,
                          .altref = (flags & REFF_ALTREF) != 0};
}

void zq5_update_entropy(EncoderInstance& cpi, bool update) {
  cpi.requests.frame_context_pending = true;
  cpi.requests.refresh_frame_context = update;
}

uint64_t now_us() {
  const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

}  // namespace vek
