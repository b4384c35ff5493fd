#include "vek_dsp/entdec.h"

#include <algorithm>

namespace vek {

namespace {

RangePartition partition_for(uint32_t r, uint32_t ft) {
  ZY_DEC_ASSERT(16384 <= ft);
  ZY_DEC_ASSERT(ft <= 32768U);
  ZY_DEC_ASSERT(ft <= r);
  return {r, ft};
}

// The largest scaled frequency that the partition maps to `offset` or below. The map is the lowest
// of three lines, so its inverse is the highest of their inverses.
uint32_t unmap(const RangePartition& partition, uint32_t offset) {
  const auto minus = [](uint32_t a, uint32_t b) { return a > b ? a - b : 0; };
  return std::max({offset >> 1, zy_divu_small(minus(2 * offset + 1, partition.doubled), 3),
                   minus(offset, partition.excess)});
}

// A symbol of a CDF whose entries are to be scaled by 2^scale.
int decode_partitioned(RangeDecoder& dec, const uint16_t* cdf, int nsyms, int scale) {
  const RangePartition partition = partition_for(dec.rng, uint32_t{cdf[nsyms - 1]} << scale);
  const uint32_t ft = partition.total, d = partition.excess;
  ZY_DEC_ASSERT(d < ft);
  const int s = scale + partition.shift;
  const uint32_t q = unmap(partition, zy_ec_dec_offset(dec)) >> s;
  ZY_DEC_ASSERT(q < ft >> s);
  int symbol = 0;
  while (cdf[symbol] <= q) ++symbol;
  const uint32_t fl = symbol > 0 ? cdf[symbol - 1] : 0, fh = cdf[symbol];
  ZY_DEC_ASSERT(fh <= ft >> s);
  zy_ec_dec_narrow(dec, partition.map(fl << scale), partition.map(fh << scale));
  return symbol;
}

}  // namespace

void zy_ec_dec_init(RangeDecoder& dec, const uint8_t* buffer, uint32_t length) {
  dec = {};
  dec.data_start = dec.read_ptr = buffer;
  dec.data_end = dec.raw_ptr = buffer + length;
  dec.rng = kCdfTotal;
  dec.bit_count = -15;    // The first 15 bits of the stream face `rng`.
  dec.tell_offset = -14;  // The position starts at 1, like the encoder's.
  zy_ec_dec_refill(dec);
}

int zy_ec_decode_bool(RangeDecoder& dec, uint32_t fz, uint32_t ft) {
  const uint32_t r = dec.rng;
  ZY_DEC_ASSERT(0 < fz);
  ZY_DEC_ASSERT(fz < ft);
  const RangePartition partition = partition_for(r, ft);
  ft = partition.total;
  ZY_DEC_ASSERT(r - ft < ft);
  return zy_ec_decode_split(dec, partition.map(fz));
}

int zy_ec_decode_cdf(RangeDecoder& dec, const uint16_t* cdf, int nsyms) {
  ZY_DEC_ASSERT(nsyms > 0);
  return decode_partitioned(dec, cdf, nsyms, 0);
}

int zy_ec_decode_cdf_unscaled(RangeDecoder& dec, const uint16_t* cdf, int nsyms) {
  ZY_DEC_ASSERT(nsyms > 0);
  const uint32_t ft = cdf[nsyms - 1];
  ZY_DEC_ASSERT(2 <= ft);
  ZY_DEC_ASSERT(ft <= 32768U);
  return decode_partitioned(dec, cdf, nsyms, zy_ec_total_shift(ft));
}

uint32_t zy_ec_dec_uint(RangeDecoder& dec, uint32_t ft) {
  ZY_DEC_ASSERT(ft >= 2);
  ZY_DEC_ASSERT(ft <= (uint32_t)1 << (25 + ZY_EC_UINT_BITS));
  const int raw_bits = zy_ec_uint_raw_bits(ft);
  const int nsyms = ((ft - 1) >> raw_bits) + 1;
  const uint32_t top = zy_ec_decode_cdf_q15(dec, zy_uniform_cdf_q15(nsyms), nsyms);
  const uint32_t value = (top << raw_bits) | zy_ec_dec_bits_(dec, raw_bits);
  if (value < ft) return value;
  dec.error_flag = 1;
  return ft - 1;
}

int zy_ec_dec_tell(const RangeDecoder& dec) { return wrap32(zy_ec_dec_position(dec)); }

uint32_t zy_ec_dec_tell_frac(const RangeDecoder& dec) {
  return zy_ec_tell_frac(zy_ec_dec_tell(dec), dec.rng);
}

}  // namespace vek
