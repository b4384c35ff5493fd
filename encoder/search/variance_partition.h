// Partitions a superblock without any mode search, from the variance of its prediction error.
#pragma once

#include <cstdint>

#include "common/enums.h"

namespace vek {

struct CommonState;
struct EncoderBlock;
struct EncoderInstance;
struct EncoderThreadData;
struct PlaneView;
struct TileGeometry;
struct VarianceTreeNode;

struct VariancePartitionLimits {
  int64_t var_part_thresholds[5];  // Entries 1 to 4 belong to the levels 64x64 to 8x8.
  int64_t var_part_minmax_threshold;
  int64_t var_part_sad_threshold;
  BlockSize var_part_min_size;
};

// Replaces any earlier tree. Raises VEK_CODEC_NO_MEMORY on cm's error record.
void zq5_setup_var_tree(CommonState& cm, EncoderThreadData& td);
void zq5_free_var_tree(EncoderThreadData& td);

void zq5_set_variance_partition_thresholds(EncoderInstance& cpi, int qindex);

// Leaves the size of each block of the superblock in the grid, at the block's first unit.
void choose_variance_partitioning(const EncoderInstance& cpi, EncoderThreadData& td,
                                  const TileGeometry& tile, int mi_row, int mi_col);

// Finds the block's motion against its first reference view by matching the sums of its rows and
// of its columns. Leaves the vector in the block's mode info and returns its SAD.
unsigned zq5_int_pro_motion_estimation(const EncoderInstance& cpi, EncoderBlock& block,
                                       BlockSize bsize, int mi_row, int mi_col);

// The variance per pixel of a block of luma.
unsigned zq5_get_sby_perpixel_variance(const EncoderInstance& cpi, const PlaneView& source,
                                       BlockSize bsize);

}  // namespace vek
