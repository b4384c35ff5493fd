// The range decoder. It never fails on short or damaged input: zero bits are supplied past either
// end, and the position keeps counting.
//
// The reads that the codec uses are inline down to their refills, so a hot loop can copy the record
// to a local variable, have it live in registers and store it back afterwards.
#pragma once

#include <cstdint>
#include <cstring>

#include "vek_dsp/entcode.h"

namespace vek {

#define ZY_DEC_ASSERT(condition) ZY_ASSERT("vek_dsp/entdec", condition)

// Owns nothing; the stream must outlive it.
struct RangeDecoder {
  const uint8_t* data_start;
  const uint8_t* raw_ptr;  // Raw bits are read from the end of the stream towards its start.
  uint32_t raw_window;     // Raw bits not yet consumed, the next in bit 0.
  int32_t nend_bits;       // Valid bits of `raw_window`.
  int32_t tell_offset;     // Corrects the position for the zero bits supplied.

  const uint8_t* data_end;
  const uint8_t* read_ptr;  // The next byte to enter `dif`.
  uint64_t dif;             // Coded value minus the interval's low end; its top 16 bits face `rng`.
  uint32_t rng;             // Interval width, 32768..65535 between calls.
  int32_t bit_count;        // Stream bits in `dif` below those 16.
  int32_t error_flag;       // 1 once a uniform integer was out of range.
};

// `dif` reaches this far below the coder's window. That changes no symbol and no position, but a
// refill then takes six bytes in one load instead of two in a loop.
inline constexpr int kReadAheadBits = 32;

// Zero bits credited at a time once the data is exhausted, which makes further refills rare.
inline constexpr int kExhaustedBits = 16384;

void zy_ec_dec_init(RangeDecoder& dec, const uint8_t* buffer, uint32_t length);

// These mirror the encoder's calls of the same name.
int zy_ec_decode_bool(RangeDecoder& dec, uint32_t fz, uint32_t ft);
int zy_ec_decode_cdf(RangeDecoder& dec, const uint16_t* cdf, int nsyms);
int zy_ec_decode_cdf_unscaled(RangeDecoder& dec, const uint16_t* cdf, int nsyms);
// Damaged data can give a value that is out of range: it is clamped and the error flag is set.
uint32_t zy_ec_dec_uint(RangeDecoder& dec, uint32_t ft);

// Bits consumed so far, in a type that no stream overflows.
inline int64_t zy_ec_dec_position(const RangeDecoder& dec) {
  const int64_t bytes = (dec.data_end - dec.raw_ptr) + (dec.read_ptr - dec.data_start);
  return bytes * 8 - dec.bit_count - dec.nend_bits + dec.tell_offset;
}

// The same figures as the encoder reported after the matching write.
int zy_ec_dec_tell(const RangeDecoder& dec);
uint32_t zy_ec_dec_tell_frac(const RangeDecoder& dec);

// Tops up `dif` with as many whole bytes as fit.
[[gnu::always_inline]] inline void zy_ec_dec_refill(RangeDecoder& dec) {
  const int s = ZY_EC_WINDOW_SIZE - 9 - (dec.bit_count + 15);
  ZY_DEC_ASSERT(s <= ZY_EC_WINDOW_SIZE - 8);
  int position = s + kReadAheadBits;  // Of the next byte's lowest bit.
  uint64_t word;
  if (dec.data_end - dec.read_ptr >= int{sizeof(word)}) [[likely]] {
    std::memcpy(&word, dec.read_ptr, sizeof(word));
    const int bits = (position & ~7) + 8;
    dec.dif |= __builtin_bswap64(word) >> (64 - bits) << (position & 7);
    dec.read_ptr += bits >> 3;
    dec.bit_count += bits;
    return;
  }
  for (; position >= 0 && dec.read_ptr < dec.data_end; position -= 8) {
    dec.dif |= uint64_t{*dec.read_ptr++} << position;
    dec.bit_count += 8;
  }
  if (dec.read_ptr >= dec.data_end) {
    dec.tell_offset += kExhaustedBits - dec.bit_count;
    dec.bit_count = kExhaustedBits;
  }
}

// Takes over the interval that a symbol leaves and scales it back to full width.
[[gnu::always_inline]] inline void zy_ec_dec_normalize(RangeDecoder& dec, uint64_t dif,
                                                       uint32_t rng) {
  ZY_DEC_ASSERT(rng <= 65535U);
  // zy_ec_normalizing_shift(rng) for widths of 1..65535, in fewer instructions.
  const int shift = __builtin_clz(rng) - 16;
  dec.dif = dif << shift;
  dec.rng = rng << shift;
  // What the shift guarantees. Said outright, it lets the compiler prove the width checks of the
  // next symbol in a loop that keeps the coder in registers, instead of testing them again.
  if (dec.rng < 32768U || dec.rng > 65535U) __builtin_unreachable();
  dec.bit_count -= shift;
  if (dec.bit_count < 0) [[unlikely]] {
    zy_ec_dec_refill(dec);
  }
}

// The coded value as an offset into the interval.
[[gnu::always_inline]] inline uint32_t zy_ec_dec_offset(const RangeDecoder& dec) {
  const uint32_t dif = static_cast<uint32_t>(dec.dif >> kReadAheadBits), r = dec.rng;
  ZY_DEC_ASSERT(dif >> (ZY_EC_WINDOW_SIZE - 16) < r);
  return dif >> (ZY_EC_WINDOW_SIZE - 16);
}

// Narrows the interval to its part from `low` up to `high`.
[[gnu::always_inline]] inline void zy_ec_dec_narrow(RangeDecoder& dec, uint32_t low,
                                                    uint32_t high) {
  constexpr int kOffsetShift = kReadAheadBits + ZY_EC_WINDOW_SIZE - 16;
  zy_ec_dec_normalize(dec, dec.dif - (uint64_t{low} << kOffsetShift), high - low);
}

// A binary symbol whose value 0 has the part of the interval below `split`.
[[gnu::always_inline]] inline int zy_ec_decode_split(RangeDecoder& dec, uint32_t split) {
  if (zy_ec_dec_offset(dec) < split) {
    zy_ec_dec_narrow(dec, 0, split);
    return 0;
  }
  zy_ec_dec_narrow(dec, split, dec.rng);
  return 1;
}

[[gnu::always_inline]] inline int zy_ec_decode_bool_q15(RangeDecoder& dec, uint32_t fz) {
  const uint32_t r = dec.rng;
  ZY_DEC_ASSERT(0 < fz);
  ZY_DEC_ASSERT(fz < 32768U);
  ZY_DEC_ASSERT(32768U <= r);
  const uint32_t split = (fz * r) >> kCdfBits;
  if (split >= r) __builtin_unreachable();  // As fz < 32768.
  return zy_ec_decode_split(dec, split);
}

[[gnu::always_inline]] inline int zy_ec_decode_cdf_unscaled_dyadic(RangeDecoder& dec,
                                                                   const uint16_t* cdf, int nsyms,
                                                                   uint32_t ftb) {
  const uint32_t r = dec.rng;
  ZY_DEC_ASSERT(ftb <= 15);
  ZY_DEC_ASSERT(cdf[nsyms - 1] == 1U << ftb);
  ZY_DEC_ASSERT(32768U <= r);
  const uint32_t offset = zy_ec_dec_offset(dec);
  // The last entry maps to the full width, which ends the search.
  int symbol = 0;
  uint32_t u = 0;
  uint32_t v = (cdf[0] * r) >> ftb;
  while (v <= offset) {
    u = v;
    v = (cdf[++symbol] * r) >> ftb;
  }
  ZY_DEC_ASSERT(v <= r);
  zy_ec_dec_narrow(dec, u, v);
  return symbol;
}

[[gnu::always_inline]] inline int zy_ec_decode_cdf_q15(RangeDecoder& dec, const uint16_t* cdf,
                                                       int nsyms) {
  return zy_ec_decode_cdf_unscaled_dyadic(dec, cdf, nsyms, kCdfBits);
}

// Tops up `raw_window`. The last range-coded byte may hold raw bits too, so this reader's only
// bound is the start of the stream.
[[gnu::always_inline]] inline void zy_ec_dec_refill_raw(RangeDecoder& dec) {
  int available = dec.nend_bits;
  ZY_DEC_ASSERT(available <= ZY_EC_WINDOW_SIZE - 8);
  do {
    if (dec.raw_ptr <= dec.data_start) [[unlikely]] {
      dec.tell_offset += kExhaustedBits - available;
      available = kExhaustedBits;
      break;
    }
    dec.raw_window |= uint32_t{*--dec.raw_ptr} << available;
    available += 8;
  } while (available <= ZY_EC_WINDOW_SIZE - 8);
  dec.nend_bits = available;
}

// The next `ftb` raw bits, at most 25, the first in bit 0.
[[gnu::always_inline]] inline uint32_t zy_ec_dec_bits_(RangeDecoder& dec, uint32_t ftb) {
  ZY_DEC_ASSERT(ftb <= 25);
  const int count = static_cast<int>(ftb);
  if (dec.nend_bits < count) [[unlikely]] {
    zy_ec_dec_refill_raw(dec);
  }
  const uint32_t bits = dec.raw_window & ((1u << count) - 1);
  dec.raw_window >>= count;
  dec.nend_bits -= count;
  return bits;
}

}  // namespace vek
