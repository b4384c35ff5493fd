// One decoder of one stream: its records, its life cycle and the intake of a frame. Serial decoding
// has one instance; frame-parallel decoding has one per frame worker, all on the same pool.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "codec_api/codec_internal.h"
#include "codec_api/zq5_decoder.h"
#include "common/block_context.h"
#include "common/common_state.h"
#include "common/loop_filter_mt.h"
#include "runtime/worker.h"
#include "vek_dsp/merthboolreader.h"

namespace vek {

struct DecoderInstance;

// The bytes of one tile within the frame.
struct TileBuffer {
  const uint8_t* data;
  size_t size;
  int tile_col;  // Survives the sorting of a tile row.
};

// All that the decoding of one tile changes, apart from the frame and the counts.
struct TileData {
  BoolReader bit_reader;
  BlockContext tile_xd;
  // One transform block of any plane. All zero between blocks.
  alignas(32) tran_low_t dqcoeff[kMaxTxCoefficients];
};

struct TileWorkerData {
  DecoderInstance* pbi;
  TileData tile;
  SymbolCounts tile_counts;
  InternalErrorInfo error_info;  // An error must not jump to another thread's stack.
};

// How far the tile workers have got with a frame, for a loop filter that follows them down.
struct TileProgress {
  pthread_mutex_t mutex;
  pthread_cond_t advanced;         // Broadcast on every change.
  bool ready;                      // `mutex` and `advanced` exist.
  int decoded_rows[kMaxTileCols];  // Superblock rows finished, by tile column; guarded by `mutex`.
  bool failed;                     // A tile has given up; guarded by `mutex`.
  int tile_of_worker[kMaxTileCols];  // The tile column that each worker decodes in this frame.
};

struct DecoderInstance {
  BlockContext block_template;  // What the headers decide for every tile.
  CommonState cm;

  bool frame_delivered;  // The last frame was taken for output, or failed.
  bool resync_pending;   // Inter frames are refused until an intra frame arrives.
  bool holding_refs;     // The frame in progress has taken the references of zq5_hold_references.
  int refresh_mask;      // The slots that the frame replaces.
  int tile_size_bytes;   // The width of a tile's size field, 1..4.
  SequenceHeader sequence_header;
  RefCountedFrame* decoding_frame;   // Null unless a new picture is being decoded.
  RefCountedFrame* next_prev_frame;  // `cm.prev_frame` once this frame is done.

  // Built once per frame from the probabilities of the same shape.
  uint16_t tx_size_cdf[kTxSizeCategories][kTxSizeContexts][kSquareTxSizes];

  // Frame-parallel decoding.
  Worker* owner_worker;    // Its `data1` is a FrameWorkerData.
  bool context_published;  // The next frame may have started from this one's headers.
  uint8_t* inherited_map;  // This instance's copy of the last segment map.
  int inherited_map_size;  // In bytes.

  // Tiles and loop filter. Everything is made on first use and kept.
  TileBuffer tile_buffers[kMaxTileRows][kMaxTileCols];
  TileData* tile_data;  // One per tile, for tiles that are decoded one after the other.
  int tile_data_count;
  Worker lf_worker;  // Its `data1` is a LoopFilterWorkerData.
  Worker* tile_workers;
  TileWorkerData* tile_worker_data;
  TileGeometry* tile_worker_info;
  int tile_worker_count;
  TileProgress tile_progress;
  LoopFilterSync lf_sync;

  // Settings.
  vek_decrypt_cb decrypt_fn;  // For the uncompressed header and the tile sizes; may be null.
  void* decrypt_user;
  int thread_limit;  // For tiles and loop filter.
  bool invert_tile_order;
};

// Null if memory runs out. The pool must outlive the instance.
DecoderInstance* zq5_decoder_create(FrameBufferPool& pool);

// Ends the instance's threads and frees it. Frames stay with the pool. Null is ignored.
void zq5_decoder_remove(DecoderInstance* pbi);

// Decodes the frame of `size` bytes at `position`, moves `position` past it and updates the
// reference slots. On failure the status and its detail are also left in `cm.error`, and every
// reference that the frame took has been given back.
vek_codec_err_t zq5_receive_compressed_data(DecoderInstance& pbi, size_t size,
                                            const uint8_t*& position);

// The picture of the last frame, once; null if that was hidden, failed or has been taken before.
const Yv12Buffer* zq5_get_raw_frame(DecoderInstance& pbi);

// The same picture, as often as it is asked for.
const Yv12Buffer* zq5_get_frame_to_show(const DecoderInstance& pbi);

// Copy between a reference and a caller's picture of the same size and subsampling. `flag` is a
// RefFrameFlag; only the last reference can be copied out. A refusal is VEK_CODEC_ERROR.
vek_codec_err_t zq5_copy_reference_dec(DecoderInstance& pbi, int flag, const Yv12Buffer& picture);
vek_codec_err_t zq5_set_reference_dec(CommonState& cm, int flag, const Yv12Buffer& picture);

}  // namespace vek
