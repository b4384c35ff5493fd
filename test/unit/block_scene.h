// Just enough of a frame for the prediction checks: a mode-info grid, a block context to place on
// it, and pictures.
#pragma once

#include <algorithm>
#include <deque>
#include <vector>

#include "common/block_context.h"
#include "common/common_state.h"
#include "runtime/yv12_buffer.h"
#include "test/test_random.h"

using namespace vek;

namespace libvek_test {

struct BorderedPicture : Yv12Buffer {
  BorderedPicture(int width, int height, int sub_x = 1, int sub_y = 1) : Yv12Buffer{} {
    vek_alloc_frame_buffer(this, width, height, sub_x, sub_y, VEK_ENC_BORDER, 0);
  }
  BorderedPicture(const BorderedPicture&) = delete;
  ~BorderedPicture() { vek_free_frame_buffer(this); }

  // Sets every plane to value(x, y) and extends the borders.
  template <typename ValueFn>
  void Paint(ValueFn value) {
    for (int plane = 0; plane < kPlanes; ++plane) {
      for (int y = 0; y < crop_height(plane); ++y) {
        for (int x = 0; x < crop_width(plane); ++x) *pixel(plane, x, y) = value(x, y);
      }
    }
    vek_extend_frame_borders_c(*this);
  }
};

// One tile, until `xd.tile` says otherwise. The grid starts out empty.
class BlockScene {
 public:
  BlockScene(int width, int height, int sub_x = 1, int sub_y = 1) {
    zq5_set_mb_mi(cm, width, height);
    grid_.resize(cm.mi_stride * (cm.mi_rows + 1));
    cm.mi_grid_visible = &grid_[cm.mi_stride + 1];
    xd.mi_stride = cm.mi_stride;
    xd.tile = {0, cm.mi_rows, 0, cm.mi_cols};
    zq5_setup_block_planes(xd, sub_x, sub_y);
  }
  BlockScene(const BlockScene&) = delete;

  // Enters an intra block in the grid and places `xd` on it.
  BlockModeInfo& Put(int mi_row, int mi_col, BlockSize size) {
    BlockModeInfo& mi = blocks_.emplace_back();
    mi.block_size = size;
    mi.ref_frames[1] = RF_NONE;
    set_block_position(xd, cm, mi_row, mi_col, size);
    for (int row = 0; row < visible_mi_rows(cm, size, mi_row); ++row) {
      std::fill_n(xd.mode_info + row * cm.mi_stride, visible_mi_cols(cm, size, mi_col), &mi);
    }
    return mi;
  }

  // Cuts the tile into blocks at random; calls visit(mi_row, mi_col, size) in coding order.
  template <typename Visitor>
  void WalkRandomBlocks(TestRandom& random, Visitor visit) const {
    for (int row = xd.tile.mi_row_start; row < xd.tile.mi_row_end; row += kSuperblockMi) {
      for (int col = xd.tile.mi_col_start; col < xd.tile.mi_col_end; col += kSuperblockMi) {
        WalkSquare(random, row, col, kSuperblockSize, visit);
      }
    }
  }

  CommonState cm{};
  BlockContext xd{};

 private:
  template <typename Visitor>
  void WalkSquare(TestRandom& random, int mi_row, int mi_col, BlockSize square,
                  Visitor& visit) const {
    const auto partition = PartitionType(std::min<int>(random.Below(6), PART_SPLIT));
    const BlockSize size = subsize_lookup[partition][square];
    const int side = mi_size_wide[square];
    for (int row = mi_row; row < std::min(mi_row + side, cm.mi_rows); row += mi_size_high[size]) {
      for (int col = mi_col; col < std::min(mi_col + side, cm.mi_cols); col += mi_size_wide[size]) {
        if (partition == PART_SPLIT && square > BSZ_8X8) {
          WalkSquare(random, row, col, size, visit);
        } else {
          visit(row, col, size);
        }
      }
    }
  }

  std::vector<BlockModeInfo*> grid_;
  std::deque<BlockModeInfo> blocks_;
};

}  // namespace libvek_test
