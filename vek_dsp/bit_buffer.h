// Plain bit strings, as in the uncompressed frame header. Bytes and values alike run from their
// most significant bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek {

// Has no bound: the caller provides room. A copy can later fill in a field that was left open.
struct WriteBitBuffer {
  uint8_t* dst;
  size_t bit_pos;
};

// A write that starts a byte clears the rest of it; an overwrite changes only its own bits.
void vek_wb_write_bit(WriteBitBuffer& wb, int bit);
void vek_wb_overwrite_bit(WriteBitBuffer& wb, int bit);
void vek_wb_write_literal(WriteBitBuffer& wb, int value, int bits);
void vek_wb_overwrite_literal(WriteBitBuffer& wb, int value, int bits);
// Two's complement in bits + 1 bits.
void vek_wb_write_inv_signed_literal(WriteBitBuffer& wb, int value, int bits);
size_t vek_wb_bytes_written(const WriteBitBuffer& wb);

struct ReadBitBuffer {
  const uint8_t* first_byte;
  const uint8_t* end_byte;
  size_t bit_pos;
  void* handler_data;
  // Optional; called for each bit past the end, which reads as 0 and is not counted. It may jump.
  void (*on_overrun)(void* handler_data);
};

int vek_rb_read_bit(ReadBitBuffer& rb);
int vek_rb_read_literal(ReadBitBuffer& rb, int bits);
// A magnitude of `bits` bits, then a sign bit.
int vek_rb_read_signed_literal(ReadBitBuffer& rb, int bits);
// Two's complement in bits + 1 bits.
int vek_rb_read_inv_signed_literal(ReadBitBuffer& rb, int bits);
size_t vek_rb_bytes_read(const ReadBitBuffer& rb);

}  // namespace vek
