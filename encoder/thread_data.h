// What each encoding thread owns, and the distribution of a frame's tiles over the threads.
#pragma once

#include <cstdint>

#include "common/counts.h"
#include "encoder/search/encoder_block.h"
#include "encoder/search/search_memo.h"
#include "encoder/search/search_tree.h"
#include "encoder/search/variance_partition.h"
#include "runtime/worker.h"

namespace vek {

struct RdCounts {
  unsigned coef_counts[kSquareTxSizes][kPlaneTypes][kCoefRefClasses][kCoefBands][kCoefContexts]
                      [kTokenKinds];
  int64_t reference_mode_rd_diff[kReferenceModes];
};

struct EncoderThreadData {
  EncoderBlock block;
  SearchMemo memo;
  RdCounts rd_counts;
  SymbolCounts* counts;  // The common state's for the calling thread, a worker's own otherwise.

  BlockChoiceContext* leaf_tree;
  PartitionSearchNode* pc_tree;
  PartitionSearchNode* pc_tree_root;

  VarianceTreeNode* var_tree;
  VarianceTreeNode* var_tree_root;
};

struct EncoderWorkerData {
  EncoderInstance* cpi;
  EncoderThreadData* td;
  int first_tile;
};

// Codes the tiles of a frame with one tile row on min(threads, tile columns) workers.
void zq5_encode_tiles_mt(EncoderInstance& cpi);

// Makes `count` workers unless there are that many already. All but the last have a thread and
// thread data of their own; the last is the calling thread, with the instance's `td`. Raises on
// cm's error record.
void zq5_make_workers(EncoderInstance& cpi, int count);

// Runs hook(jobs[i], null) on each worker i, the last on the calling thread, and returns when all
// are done. `jobs` has one entry per worker.
void zq5_run_workers(EncoderInstance& cpi, WorkerHook hook, void* const jobs[]);

// Ends the workers' threads and frees all that they own.
void free_tile_workers(EncoderInstance& cpi);

}  // namespace vek
