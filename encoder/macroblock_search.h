// The quick 16x16 motion search with which queued pictures are analysed before they are coded. It
// borrows the calling thread's EncoderBlock unless it is given another, and charges nothing for a
// vector.
#pragma once

#include "encoder/encoder_instance.h"

namespace vek {

inline constexpr int kMacroblockSize = 16;
inline constexpr int kMiPerMacroblock = kMacroblockSize / kMiSize;
inline constexpr int kMacroblockPixels = kMacroblockSize * kMacroblockSize;

// Gives the block the last frame's weights of rate, whichever tile it coded last.
void prepare_macroblock_search(EncoderInstance& cpi);
void prepare_macroblock_search(EncoderInstance& cpi, EncoderBlock& block);

// Points the block's luma source and first reference at a macroblock.
void aim_macroblock_search(EncoderBlock& block, const Yv12Buffer& source,
                           const Yv12Buffer& reference, int mb_row, int mb_col);

// Searches the block's window from `centre`. Leaves the vector in its best_mv, in eighth pels, and
// returns the variance there.
int search_macroblock(EncoderInstance& cpi, MotionVector centre, int sad_per_bit);

// As above with a block of another thread, which only reads the instance.
int search_macroblock(const EncoderInstance& cpi, EncoderBlock& block, MotionVector centre,
                      int sad_per_bit);

}  // namespace vek
