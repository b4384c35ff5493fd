// The whole state of one encoder below the codec interface, with its creation, reconfiguration and
// destruction.
#pragma once

#include <cstdint>

#include "codec_api/codec_internal.h"
#include "common/common_state.h"
#include "common/loop_filter_mt.h"
#include "encoder/bitstream/tokenizer.h"
#include "encoder/encoder_config.h"
#include "encoder/lookahead.h"
#include "encoder/quantizer.h"
#include "encoder/rate/rate_control_state.h"
#include "encoder/rate/two_pass.h"
#include "encoder/search/block_metrics.h"
#include "encoder/search/full_pel_search.h"
#include "encoder/search/full_search.h"
#include "encoder/search/rd.h"
#include "encoder/search/subpel_search.h"
#include "encoder/search/tile_state.h"
#include "encoder/speed_features.h"
#include "encoder/thread_data.h"
#include "runtime/worker.h"

namespace vek {

struct CyclicRefreshState;
struct MacroblockStats;

inline constexpr RefFrame kInterReferences[] = {RF_LAST, RF_GOLDEN, RF_ALTREF};

inline constexpr int kUpsampledBuffers = kRefSlots + 1;

// The segment of the blocks that the active map marks inactive.
inline constexpr uint8_t kInactiveSegment = 7;

enum CodedFrameFlag : uint8_t { kFrameIsKey = 1, kFrameIsGolden = 2, kFrameIsAltref = 4 };

// A reference frame at 8 times its size, so that a sub-pixel search only picks samples.
struct UpsampledReference {
  int ref_count;
  Yv12Buffer frame;
};

struct RefreshFlags {
  bool last;
  bool golden;
  bool altref;
};

// What the caller's flags ask of the next frame.
struct ExternalRequests {
  bool refresh_pending;
  RefreshFlags refresh;
  bool frame_context_pending;
  bool refresh_frame_context;
};

struct ActiveMap {
  bool enabled;
  bool update;
  // Ended by a reconfiguration to another grid. One back to its grid before the next frame resumes
  // it.
  bool held;
  uint8_t* map;  // Per mode-info unit: 0 or kInactiveSegment.
  int width;     // The coded size that it was given at, the only one that it describes.
  int height;
};

// The caller's, as vek_scale_mode values. It holds until the caller changes the size or the scale.
struct ScaleMode {
  bool set;
  int horizontal;
  int vertical;
};

struct MvCostTables {
  MvComponentCostStorage quarter_pel[kMvContexts];
  MvComponentCostStorage eighth_pel[kMvContexts];
  MvComponentCostStorage sad_quarter_pel;
  MvComponentCostStorage sad_eighth_pel;
};

// A macroblock's difference from the previous source picture.
struct SourceDifference {
  unsigned sse;
  int sum;
  unsigned variance;
};

struct EncoderInstance {
  CommonState cm;
  EncoderConfig config;
  SpeedFeatures sf;
  EncoderThreadData td;  // The calling thread's.
  QuantizerTables quantizers;
  CodecPacketList* packet_list;  // The interface's; takes statistics and PSNR packets.
  bool psnr_requested;

  // Source pictures. The scaled buffers are used when the coded size is not the source's.
  LookaheadQueue* lookahead;
  LookaheadEntry* altref_source;  // Coded as the alt-ref and not yet shown.
  Yv12Buffer* source;
  Yv12Buffer* last_source;
  Yv12Buffer* unscaled_source;
  Yv12Buffer* unscaled_last_source;
  Yv12Buffer scaled_source;
  Yv12Buffer scaled_last_source;
  Yv12Buffer altref_buffer;  // The temporal filter's output.

  // Of the source when the first picture arrives; 0 until then.
  int initial_width;
  int initial_height;
  int initial_mb_count;

  // What the size-dependent buffers have room for, in pixels; 0 if their allocation failed.
  int allocated_width;
  int allocated_height;

  ScaleMode scale_mode;

  // References. The arrays of three are indexed by RefFrame - RF_LAST; -1 stands for none.
  int ref_slot[kRefsPerFrame];
  int scaled_ref_index[kRefsPerFrame];  // In the pool.
  int last_shown_index;                 // In the pool.
  int reference_flags;                  // RefFrameFlag bits of those that the search may use.
  bool allow_compound;
  RefreshFlags refresh;
  ExternalRequests requests;
  UpsampledReference upsampled_refs[kUpsampledBuffers];
  int upsampled_ref_index[kRefSlots];  // By slot.
  // By pool frame, which shown picture it holds: the count of frames shown before it, plus 1; 0
  // for a frame coded but not shown. Set when the frame's picture is chosen, so it orders the
  // pictures that the reference slots hold.
  unsigned shown_order[kPoolFrames];

  // The current frame.
  unsigned frame_flags;  // CodedFrameFlag bits; on entry, kFrameIsKey forces a key frame.
  bool droppable;
  bool key_frame_owed;  // A frame that changed the encoder's state never reached the stream.
  bool partition_skippable_frame;
  BlockModeInfoExt* mode_info_ext;  // Per mode-info unit; the stride is mi_cols.
  Yv12Buffer unfiltered_frame;      // Kept while loop-filter levels are tried.

  // Rate control.
  RateControlState rc;
  TwoPassState twopass;
  FirstPassScratch first_pass_scratch;
  DynamicResizeState resize;
  double frame_rate;
  int64_t first_start_time;
  int64_t last_start_time;
  int64_t last_end_time;
  int64_t ambient_error;  // Luma error of the frame before a forced key frame.
  bool multi_altref_allowed;
  bool multi_altref_enabled;  // For this golden group.
  bool multi_altref_last_group;

  // Segmentation and adaptive quantization.
  uint8_t* segmentation_map;  // Per mode-info unit.
  CyclicRefreshState* cyclic_refresh;
  ActiveMap active_map;
  bool vaq_refresh;  // Variance AQ assigns new segments in this frame.
  MacroblockStats* mbgraph_stats[MAX_LAG_BUFFERS];
  int mbgraph_frames;
  int static_mb_percent;
  SourceDifference* source_diff_var;

  // Search.
  RdSearchState rd;
  SymbolRates rates;
  MvCostTables mv_costs;
  VariancePartitionLimits variance_limits;
  BlockMetricFns metric_fns[kBlockSizes];
  SearchSiteTable search_sites;
  SubpelSearchFn subpel_search;
  FullSearchFn full_search;
  DiamondSearchFn diamond_search;
  int default_first_step;
  int max_mv_magnitude;  // In full pels, over the frames packed since the last shown one.
  int interp_filter_uses[kRefFrames]
                        [kSwitchableFilters];  // Row 0: this frame; the others by RefFrame.

  // Tiles.
  TileEncodeData* tile_data;
  int tile_data_count;
  CoefficientToken* token_buffer;
  CoefficientToken* tile_tok[kMaxTileRows][kMaxTileCols];  // Each tile's part of it.
  unsigned tile_token_count[kMaxTileRows][kMaxTileCols];
  int worker_count;     // 0 unless all of `workers` are ready for jobs.
  int created_workers;  // Those of `workers` that have to be ended.
  Worker* workers;
  EncoderWorkerData* tile_thr_data;
  LoopFilterSync loop_filter_sync;

  uint8_t bypassed_memos;  // For SearchMemo::bypassed of every thread; zero but in tests.

  // Wall-clock time spent so far.
  uint64_t receive_time_us;
  uint64_t compress_time_us;
  uint64_t filter_pick_time_us;
  uint64_t tile_encode_time_us;
};

// Builds the process-wide tables. Safe to call from several threads.
void zq5_initialize_enc();

// Null when memory runs out. The pool stays the caller's and outlives the instance.
EncoderInstance* zq5_create_compressor(const EncoderConfig& config, FrameBufferPool& pool);
void zq5_remove_compressor(EncoderInstance* cpi);

// These raise VEK_CODEC_NO_MEMORY on cm's error record, which the caller has armed.
void zq5_change_config(EncoderInstance& cpi, const EncoderConfig& config);
void alloc_util_frame_buffers(EncoderInstance& cpi);

// Lays out the mode-info grid and the tiles for cm's width and height. Every change of the coded
// size comes through here, whoever makes it, and ends the caller's settings that hold for one
// grid alone: an active map given at another size.
void update_frame_size(EncoderInstance& cpi);

void zq5_new_framerate(EncoderInstance& cpi, double frames_per_second);
void zq5_set_high_precision_mv(EncoderInstance& cpi, bool allow);

// Requests for the next frame. `flags` holds RefFrameFlag bits.
bool zq5_use_as_reference(EncoderInstance& cpi, int flags);
void zq5_update_reference(EncoderInstance& cpi, int flags);
void zq5_update_entropy(EncoderInstance& cpi, bool update);

// Microseconds on a monotonic clock.
uint64_t now_us();

// Backward adaptation ties a frame to the whole of the one before it.
inline ContextRefresh configured_context_refresh(const EncoderConfig& config) {
  return config.resilient_mode || config.frame_parallel_decoding_mode ? kRefreshForward
                                                                      : kRefreshBackward;
}

inline int& slot_of(EncoderInstance& cpi, RefFrame ref) { return cpi.ref_slot[ref - RF_LAST]; }
inline int slot_of(const EncoderInstance& cpi, RefFrame ref) { return cpi.ref_slot[ref - RF_LAST]; }

constexpr int ref_frame_flag(RefFrame ref) { return ref > RF_INTRA ? 1 << (ref - RF_LAST) : 0; }

inline bool may_reference(const EncoderInstance& cpi, RefFrame ref) {
  return cpi.reference_flags & ref_frame_flag(ref);
}

// The picture behind a reference; null while its slot is empty.
inline Yv12Buffer* reference_picture(const EncoderInstance& cpi, RefFrame ref) {
  return slot_frame_buffer(cpi.cm, slot_of(cpi, ref));
}

// An alt-ref frame, or a golden frame that is more than an overlay of one.
inline bool is_boosted_refresh(const EncoderInstance& cpi) {
  return cpi.refresh.altref || (cpi.refresh.golden && !cpi.rc.source_is_altref);
}

// A frame that later ones lean on: an intra frame or a boosted refresh.
inline bool frame_is_boosted(const EncoderInstance& cpi) {
  return frame_is_intra(cpi.cm) || is_boosted_refresh(cpi);
}

// The map from which the frame's blocks take their segments.
inline const uint8_t* segment_map_in_force(const EncoderInstance& cpi) {
  return cpi.cm.seg.update_map ? cpi.segmentation_map : cpi.cm.last_frame_seg_map;
}

}  // namespace vek
