// The symbol reader of the compressed header and of the tiles. Reads never fail; ask
// vek_reader_has_error afterwards whether they were all backed by data.
//
// A hot loop is fastest on a local copy of the reader (or of its `coder`), stored back at the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/entdec.h"
#include "vek_dsp/prob.h"

namespace vek {

// Owns nothing; the stream must outlive it.
struct BoolReader {
  const uint8_t* buf_start;
  const uint8_t* buf_end;
  RangeDecoder coder;  // Covers all but the stream's closing zero byte.
};

// `size` is 1..2^32 and includes the closing byte. Returns 1 for a null buffer, else 0.
int vek_merth_reader_init(BoolReader& reader, const uint8_t* buffer, size_t size);

inline const uint8_t* vek_merth_reader_find_end(const BoolReader& reader) { return reader.buf_end; }

// Bits consumed so far, rounded up to whole bits or to 1/8 bit.
inline uint32_t vek_merth_reader_tell(const BoolReader& reader) {
  return zy_ec_dec_tell(reader.coder);
}
inline uint32_t vek_merth_reader_tell_frac(const BoolReader& reader) {
  return zy_ec_dec_tell_frac(reader.coder);
}
inline uint32_t vek_reader_tell(const BoolReader& reader) { return vek_merth_reader_tell(reader); }

// Whether the stream is damaged or more was read than it holds. The position starts at 1, so a
// complete stream can end one bit beyond its bytes but no further.
inline bool vek_reader_has_error(const BoolReader& reader) {
  const RangeDecoder& coder = reader.coder;
  const int64_t coded_bits = 8 * (coder.data_end - coder.data_start);
  return coder.error_flag || zy_ec_dec_position(coder) > coded_bits + 1;
}

// `prob` is the probability of a 0, in 1/256.
[[gnu::always_inline]] inline int vek_read_(BoolReader& reader, uint8_t prob) {
  return zy_ec_decode_bool_q15(reader.coder, prob_to_q15(prob));
}

[[gnu::always_inline]] inline int vek_read_raw_bit(BoolReader& reader) {
  return static_cast<int>(zy_ec_dec_bits_(reader.coder, 1));
}

// `bits` raw bits, most significant first.
inline int vek_read_raw_literal(BoolReader& reader, int bits) {
  int value = 0;
  while (--bits >= 0) value |= vek_read_raw_bit(reader) << bits;
  return value;
}

[[gnu::always_inline]] inline int vek_read_cdf_symbol(BoolReader& reader, const uint16_t* cdf,
                                                      int nsyms) {
  return zy_ec_decode_cdf_q15(reader.coder, cdf, nsyms);
}

// The value of a leaf. This builds the tree's CDF on every call; where the probabilities stay the
// same, vek_read_cdf_symbol on a stored tree_to_cdf result reads the same symbol for less.
int vek_read_tree_symbol(BoolReader& reader, const TreeIndex* tree, const uint8_t* probs);

}  // namespace vek
