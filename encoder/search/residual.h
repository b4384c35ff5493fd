// Turns a prediction into coded residual: subtraction, transform, quantization and reconstruction.
// `block_index` counts the 4x4 units of the transform blocks that precede one in its plane; `row`
// and `col` are in 4x4 units.
#pragma once

#include <cstdint>

#include "common/scan.h"
#include "encoder/search/encoder_block.h"

namespace vek {

enum QuantizerChoice : uint8_t { QC_FAST_PATH, QC_REGULAR, QC_DC_ONLY, QC_NONE };

struct ForwardTransformParams {
  TX_TYPE transform_type;
  TX_SIZE transform_size;
  bool lossless;  // Selects the Walsh-Hadamard transform; only 4x4 blocks heed it.
};

// Has no effect for the 4:1 sizes.
void fwd_txfm(const int16_t* residual, tran_low_t* coeff, int stride,
              const ForwardTransformParams& params);

// ---- Whole blocks ----

void zq5_subtract_plane(EncoderBlock& block, BlockSize bsize, int plane);

// All three planes of a predicted inter block. Sets the block's skip flag if nothing is left.
void zq5_encode_sb(EncoderBlock& block, BlockSize bsize);

// Predicts and codes one plane of an intra block. Clears the skip flag if anything is left.
void zq5_encode_intra_block_plane(EncoderBlock& block, BlockSize bsize, int plane, bool optimize);

// The luma of a predicted block of the first pass.
void zq5_encode_sby_pass1(EncoderBlock& block, BlockSize bsize);

// ---- Single transform blocks ----

// The top-left pixel of the transform block at (row, col).
inline uint8_t* pixels_at(const PlaneView& view, int row, int col) {
  return view.buf + 4 * (row * view.stride + col);
}

// The nonzero flags of a plane block, kept at the first column and row of each transform block.
struct WalkContexts {
  uint8_t above[16];
  uint8_t left[16];

  int first_token_context(int row, int col) const { return (above[col] != 0) + (left[row] != 0); }
};

// What the transform blocks of one plane share while they are coded in turn.
struct ResidualWalk {
  EncoderBlock& block;
  int plane;
  int residual_stride;
  ForwardTransformParams transform;
  const ScanOrder& scan_order;
  bool optimize;  // The fast quantizer and the trellis, in place of the regular quantizer.
  WalkContexts contexts;

  int16_t* residual_at(int row, int col) const {
    return block.planes[plane].residual + 4 * (row * residual_stride + col);
  }
};

// Takes the transform type from the mode info and leaves the contexts clear.
ResidualWalk start_residual_walk(EncoderBlock& block, BlockSize bsize, int plane, TX_SIZE tx_size,
                                 bool optimize);

// An optimizing walk that starts from a copy of the plane's nonzero flags.
ResidualWalk start_walk_in_context(EncoderBlock& block, BlockSize bsize, int plane,
                                   TX_SIZE tx_size);

// Transforms the residual of one of the walk's transform blocks into the plane's coefficients and,
// unless `quantizer` is QC_NONE, quantizes them with that choice into its levels, dequantized
// values and end of block. A segment with the skip feature gets no levels whatever the choice.
void zq5_xform_quant(const ResidualWalk& walk, int block_index, int row, int col,
                     QuantizerChoice quantizer);

// Turns the residual into its final levels and updates the contexts. Returns the end of block.
int choose_levels(ResidualWalk& walk, int block_index, int row, int col);

// Predicts, codes and reconstructs. Clears the skip flag if the returned end of block is not 0.
int zq5_encode_block_intra(ResidualWalk& walk, int block_index, int row, int col);

// The two halves of that.
void predict_intra_block(const ResidualWalk& walk, int block_index, int row, int col);
int encode_predicted_intra_block(ResidualWalk& walk, int block_index, int row, int col);

}  // namespace vek
