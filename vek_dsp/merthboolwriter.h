// The symbol writer of the compressed header and of the tiles. Its stream is the range encoder's
// bytes followed by one zero byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_dsp/entenc.h"
#include "vek_dsp/prob.h"

namespace vek {

// Holds heap memory from start to stop, so nothing may jump out in between.
struct BoolWriter {
  uint32_t bytes_written;  // The stream's length after a successful stop, else 0.
  uint8_t* out_buffer;
  size_t out_capacity;  // In bytes.
  RangeEncoder coder;
};

enum WriterStatus : uint8_t {
  kWriterOk,
  kWriterOverflow,  // The stream is longer than the capacity.
  kWriterNoMemory,  // The range encoder could not grow its buffers.
};

// Nothing is written to `buffer` before the writer is stopped.
void vek_merth_start_encode(BoolWriter& writer, uint8_t* buffer, size_t capacity);

// At least the length that the stream would have if it were stopped now, and only a few bytes more.
size_t vek_merth_size_bound(const BoolWriter& writer);

// Replaces the buffer given at the start, for a caller that makes room once it knows the length.
inline void vek_merth_set_buffer(BoolWriter& writer, uint8_t* buffer, size_t capacity) {
  writer.out_buffer = buffer;
  writer.out_capacity = capacity;
}

// Frees the writer's memory and stores the stream in its buffer: all of it or, on failure, nothing.
[[nodiscard]] WriterStatus vek_merth_stop_encode(BoolWriter& writer);

// `prob` is the probability of a 0, in 1/256.
inline void vek_write_bool(BoolWriter& writer, int bit, uint8_t prob) {
  zy_ec_encode_bool_q15(writer.coder, bit, prob_to_q15(prob));
}

// `bit` is 0 or 1.
inline void vek_write_raw_bit(BoolWriter& writer, int bit) { zy_ec_enc_bits(writer.coder, bit, 1); }

// The low `bits` bits of `value` as raw bits, most significant first.
inline void vek_write_raw_literal(BoolWriter& writer, int value, int bits) {
  while (--bits >= 0) vek_write_raw_bit(writer, (value >> bits) & 1);
}

inline void vek_write_cdf_symbol(BoolWriter& writer, int symbol, const uint16_t* cdf, int nsyms) {
  zy_ec_encode_cdf_q15(writer.coder, symbol, cdf, nsyms);
}

// The leaf whose TreeToken is {bits, len}: one symbol for a tree of up to 16 leaves.
void vek_write_tree_symbol(BoolWriter& writer, const TreeIndex* tree, const uint8_t* probs,
                           int bits, int len);

}  // namespace vek
