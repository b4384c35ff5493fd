// Counts the mode symbols of a coded block. Backward adaptation needs exactly the counts that the
// decoder will collect while it reads the block.
#pragma once

#include "encoder/search/search_tree.h"

namespace vek {

struct EncoderInstance;

// For the block that `td` has just tokenized, which counted its skip flag and its coefficients. A
// block that codes no transform size is left with the one that the decoder will infer.
void count_block_symbols(const EncoderInstance& cpi, EncoderThreadData& td,
                         const BlockChoiceContext& choice, int mi_row, int mi_col);

}  // namespace vek
