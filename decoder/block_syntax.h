// The working set of the functions that read one block's mode information.
#pragma once

#include <type_traits>

#include "decoder/decoder_instance.h"

namespace vek {

struct BlockSyntax {
  DecoderInstance& pbi;
  const CommonState& cm;
  const ProbabilityContext& fc;
  BlockContext& xd;
  BlockModeInfo& mi;
  BoolReader& reader;
  SymbolCounts* counts;  // Null unless the frame adapts.
  int mi_row;
  int mi_col;

  bool has_feature(SegFeature feature) const {
    return segfeature_active(cm.seg, mi.segment, feature);
  }
};

// Calls visit(subblock) for the top-left quarter of each sub-block of a block below 8x8, in coding
// order, and copies what that leaves in the record to the sub-block's other quarter, if it has one.
// A visitor may return false to give up the rest of its row of sub-blocks, copying nothing.
template <typename Visitor>
inline void for_each_subblock(const BlockSyntax& block, Visitor&& visit) {
  const int width = 1 << block.xd.subblock_width_log2;
  const int height = 1 << block.xd.subblock_height_log2;
  SubBlockInfo* const quarters = block.mi.subblocks;
  for (int row = 0; row < 2; row += height) {
    for (int col = 0; col < 2; col += width) {
      const int subblock = 2 * row + col;
      if constexpr (std::is_same_v<decltype(visit(subblock)), bool>) {
        if (!visit(subblock)) break;
      } else {
        visit(subblock);
      }
      if (height == 2) quarters[subblock + 2] = quarters[subblock];
      if (width == 2) quarters[subblock + 1] = quarters[subblock];
    }
  }
}

}  // namespace vek
