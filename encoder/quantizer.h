// The quantizer tables of every q index, and the public 0 to 63 quantizer scale.
#pragma once

#include <cstdint>

namespace vek {

struct CommonState;
struct EncoderBlock;
struct EncoderInstance;

// Entry 0 of each row is for DC; the AC value fills the rest, so that kernels can load a whole row.
struct alignas(16) QuantizerRows {
  int16_t quant_mult[8];
  int16_t quant_shift[8];
  int16_t zero_bin[8];
  int16_t quant_round[8];
  int16_t fp_quant[8];
  int16_t fp_round[8];
  int16_t dequant[8];
};

struct QuantizerTables {
  QuantizerRows luma[256];
  QuantizerRows chroma[256];
};

void zq5_init_quantizer(EncoderInstance& cpi);

// Points the block at the tables of its segment's q index and sets its weights of rate.
void zq5_init_plane_quantizers(const EncoderInstance& cpi, EncoderBlock& block, int segment);
void zq5_frame_init_quantizer(EncoderInstance& cpi);

void zq5_set_quantizer(CommonState& cm, int qindex);

inline constexpr int kMaxQuantizer = 63;

int zq5_quantizer_to_qindex(int quantizer);
int zq5_qindex_to_quantizer(int qindex);

}  // namespace vek
