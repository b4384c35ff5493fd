/*
 * Moves bit fields to and from a byte string through a cursor, bit_pos, that counts bits from the
 * start of the buffer. The multi-bit functions loop over the single-bit ones, which alone touch
 * the bytes and advance the cursor. Reads check each bit against the end of the buffer, while
 * writes trust the caller for room.
 */
#include "vek_dsp/bit_buffer.h"

namespace vek {

namespace {

// The place of a bit position within its byte.
int shift_of(size_t bit_pos) { return 7 - static_cast<int>(bit_pos % 8); }

}  // namespace

void vek_wb_write_bit(WriteBitBuffer& wb, int bit) {
  // The destination needs no clearing beforehand, and the unused low bits of a last partial byte
  // come out as 0.
  if (wb.bit_pos % 8 == 0) wb.dst[wb.bit_pos / 8] = 0;
  vek_wb_overwrite_bit(wb, bit);
}

void vek_wb_overwrite_bit(WriteBitBuffer& wb, int bit) {
  uint8_t& byte = wb.dst[wb.bit_pos / 8];
  const int mask = 1 << shift_of(wb.bit_pos);
  byte = static_cast<uint8_t>(bit ? byte | mask : byte & ~mask);
  ++wb.bit_pos;
}

void vek_wb_write_literal(WriteBitBuffer& wb, int value, int bits) {
  while (--bits >= 0) vek_wb_write_bit(wb, (value >> bits) & 1);
}

void vek_wb_overwrite_literal(WriteBitBuffer& wb, int value, int bits) {
  while (--bits >= 0) vek_wb_overwrite_bit(wb, (value >> bits) & 1);
}

void vek_wb_write_inv_signed_literal(WriteBitBuffer& wb, int value, int bits) {
  // Shifting and masking a negative int already yields two's complement: -3 with bits = 4 goes out
  // as 11101.
  vek_wb_write_literal(wb, value, bits + 1);
}

// A started byte counts as whole: 9 bits take 2 bytes.
size_t vek_wb_bytes_written(const WriteBitBuffer& wb) { return (wb.bit_pos + 7) / 8; }

int vek_rb_read_bit(ReadBitBuffer& rb) {
  const auto index = static_cast<ptrdiff_t>(rb.bit_pos / 8);
  if (index >= rb.end_byte - rb.first_byte) {
    // Returning before the increment below leaves the cursor where it is, so overrunning reads do
    // not raise the count from vek_rb_bytes_read.
    if (rb.on_overrun) rb.on_overrun(rb.handler_data);
    return 0;
  }
  return (rb.first_byte[index] >> shift_of(rb.bit_pos++)) & 1;
}

int vek_rb_read_literal(ReadBitBuffer& rb, int bits) {
  int value = 0;
  while (--bits >= 0) value |= vek_rb_read_bit(rb) << bits;
  return value;
}

int vek_rb_read_signed_literal(ReadBitBuffer& rb, int bits) {
  const int magnitude = vek_rb_read_literal(rb, bits);
  return vek_rb_read_bit(rb) ? -magnitude : magnitude;
}

int vek_rb_read_inv_signed_literal(ReadBitBuffer& rb, int bits) {
  // With bits = -1 the shift below would be by 32, which is undefined for a 32-bit int.
  if (bits < 0) return 0;
  // The left shift puts the field's sign bit in bit 31 and the right shift spreads it back down.
  // With bits = 4, 11101 is read as 29, and shifting by 27 each way gives -3.
  const int unused_bits = 31 - bits;
  return (vek_rb_read_literal(rb, bits + 1) << unused_bits) >> unused_bits;
}

size_t vek_rb_bytes_read(const ReadBitBuffer& rb) { return (rb.bit_pos + 7) / 8; }

}  // namespace vek
