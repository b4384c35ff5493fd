// The range encoder. A finished stream is the range-coded bytes followed by the raw bits, which run
// backwards from its last byte. Symbol 0 always takes the low end of the interval.
#pragma once

#include <cstdint>

#include "vek_dsp/entcode.h"

namespace vek {

// Owns two buffers from the system allocator between zy_ec_enc_init and zy_ec_enc_clear.
struct RangeEncoder {
  uint8_t* data;        // Raw bits grow down from its end, where the stream is also assembled.
  uint32_t storage;     // Size of `data`.
  uint32_t end_offs;    // Raw bytes stored in `data`.
  uint32_t raw_window;  // Raw bits not yet stored, the earliest in bit 0.
  int32_t nend_bits;    // Valid bits of `raw_window`.

  uint16_t* precarry_entries;  // One per range-coded byte, with its pending carry above bit 7.
  uint32_t precarry_storage;   // Capacity, in entries.
  uint32_t offs;               // Entries written.

  uint32_t interval_low;
  uint16_t rng;        // Interval width, 32768..65535 between calls.
  int16_t bit_count;   // -9..-1 between calls; a byte is due when it reaches 0.
  int32_t error_flag;  // -1 from a failure until the next reset.
};

// `size` is the expected stream length in bytes; the buffers grow as needed.
void zy_ec_enc_init(RangeEncoder& enc, uint32_t size);
// Starts a new stream in the same buffers.
void zy_ec_enc_reset(RangeEncoder& enc);
// Frees the buffers.
void zy_ec_enc_clear(RangeEncoder& enc);

// Binary symbols whose value 0 has frequency `fz`, out of 32768 or out of a total of 16384..32768.
void zy_ec_encode_bool_q15(RangeEncoder& enc, int val, uint32_t fz);
void zy_ec_encode_bool(RangeEncoder& enc, int val, uint32_t fz, uint32_t ft);

// Symbol `s` of a CDF whose total is, in this order: 32768; 16384..32768; 2..32768; 2^ftb.
void zy_ec_encode_cdf_q15(RangeEncoder& enc, int s, const uint16_t* cdf, int nsyms);
void zy_ec_encode_cdf(RangeEncoder& enc, int s, const uint16_t* cdf, int nsyms);
void zy_ec_encode_cdf_unscaled(RangeEncoder& enc, int s, const uint16_t* cdf, int nsyms);
void zy_ec_encode_cdf_unscaled_dyadic(RangeEncoder& enc, int s, const uint16_t* cdf, int nsyms,
                                      uint32_t ftb);

// The value `fl` as `ftb` raw bits, at most 25, least significant first.
void zy_ec_enc_bits(RangeEncoder& enc, uint32_t fl, uint32_t ftb);
// The value `fl`, uniformly distributed below `ft` (2..2^29).
void zy_ec_enc_uint(RangeEncoder& enc, uint32_t fl, uint32_t ft);

// Replaces the first `nbits` (0..8) bits of the stream, which must have been coded with
// power-of-two probabilities. Sets the error flag if fewer have been coded.
void zy_ec_enc_patch_initial_bits(RangeEncoder& enc, uint32_t val, int nbits);

// Returns everything coded so far and stores its length, or returns null after a failure. The bytes
// belong to the encoder until its next call. Coding may continue.
uint8_t* zy_ec_enc_done(RangeEncoder& enc, uint32_t& nbytes);

// Bits used so far, rounded up to whole bits or to 1/8 bit. A fresh encoder has used one.
int zy_ec_enc_tell(const RangeEncoder& enc);
uint32_t zy_ec_enc_tell_frac(const RangeEncoder& enc);

// A checkpoint owns nothing: it is only good for rolling back the encoder it was taken from.
void zy_ec_enc_checkpoint(RangeEncoder& checkpoint, const RangeEncoder& enc);
void zy_ec_enc_rollback(RangeEncoder& enc, const RangeEncoder& checkpoint);

}  // namespace vek
