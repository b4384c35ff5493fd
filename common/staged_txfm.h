// 1-D transforms on wrapping 32-bit values in which the caller chooses the precision of each
// stage's cosines. No codec path uses them.
#pragma once

#include <array>
#include <cstdint>

#include "vek_dsp/arith.h"

namespace vek {

// `cos_bit[s]` is the precision, from `cos_bit_min` to `cos_bit_max`, of stage s; stages count from
// 1, and only the entries of those that rotate are read. `stage_range` is not read. Input and
// output must not overlap. A forward transform of N points and its inverse together scale by N / 2.
using StagedTxfm1dFn = void (*)(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                                const int8_t* stage_range);

inline constexpr int cos_bit_min = 10;
inline constexpr int cos_bit_max = 16;

// Entry [bits - cos_bit_min][k] is cos(k pi / 128) with `bits` fractional bits.
using CosineTable = std::array<std::array<int32_t, 64>, cos_bit_max - cos_bit_min + 1>;
extern const CosineTable cospi_arr;

void zq5_fdct4_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                   const int8_t* stage_range);
void zq5_fdct8_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                   const int8_t* stage_range);
void zq5_fdct16_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                    const int8_t* stage_range);
void zq5_fdct32_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                    const int8_t* stage_range);

void zq5_fadst4_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                    const int8_t* stage_range);
void zq5_fadst8_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                    const int8_t* stage_range);
void zq5_fadst16_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                     const int8_t* stage_range);
void zq5_fadst32_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                     const int8_t* stage_range);

void zq5_idct4_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                   const int8_t* stage_range);
void zq5_idct8_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                   const int8_t* stage_range);
void zq5_idct16_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                    const int8_t* stage_range);
void zq5_idct32_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                    const int8_t* stage_range);

void zq5_iadst4_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                    const int8_t* stage_range);
void zq5_iadst8_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                    const int8_t* stage_range);
void zq5_iadst16_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                     const int8_t* stage_range);
void zq5_iadst32_new(const int32_t* input, int32_t* output, const int8_t* cos_bit,
                     const int8_t* stage_range);

// Index of the highest set bit of a positive value.
constexpr int get_max_bit(int value) { return get_msb(value); }

// Clamps a region of a block into [low, high], in place.
void clamp_block(int16_t* block, int rows, int columns, int stride, int low, int high);

}  // namespace vek
