// The plain bit strings of the uncompressed header.
#include "vek_dsp/bit_buffer.h"

#include <gtest/gtest.h>

#include <array>

using namespace vek;

namespace {

// Writes and reads short bit fields and compares them with bytes worked out by hand. A writer
// holds its own bit position, so a copy taken early can go back and overwrite a field without
// touching the bits after it.
TEST(BitBuffer, LiteralsRunFromTheMostSignificantBit) {
  std::array<uint8_t, 3> bytes = {0xff, 0xff, 0xff};
  WriteBitBuffer wb = {bytes.data(), 0};
  WriteBitBuffer placeholder = wb;
  vek_wb_write_literal(wb, 0b010, 3);
  vek_wb_write_inv_signed_literal(wb, -3, 4);
  EXPECT_EQ(vek_wb_bytes_written(wb), 1u);
  // Four bits of magnitude, 5, and then the sign, which the signed read below takes as -5.
  vek_wb_write_literal(wb, 0b0101'1, 5);
  EXPECT_EQ(vek_wb_bytes_written(wb), 2u);
  vek_wb_overwrite_literal(placeholder, 0b101, 3);
  EXPECT_EQ(bytes, (std::array<uint8_t, 3>{0b101'11101, 0b01011'000, 0xff}));

  ReadBitBuffer rb = {bytes.data(), bytes.data() + 2, 0, nullptr, nullptr};
  EXPECT_EQ(vek_rb_read_literal(rb, 3), 5);
  EXPECT_EQ(vek_rb_read_inv_signed_literal(rb, 4), -3);
  EXPECT_EQ(vek_rb_bytes_read(rb), 1u);
  EXPECT_EQ(vek_rb_read_signed_literal(rb, 4), -5);
  EXPECT_EQ(vek_rb_bytes_read(rb), 2u);
}

TEST(BitBuffer, BitsPastTheEndAreZeroAndReported) {
  const uint8_t kBytes[] = {0xa5, 0xff};
  int overruns = 0;
  // The end lies after 0xa5, so 0xff must not show, and the handler runs once per missing bit.
  ReadBitBuffer rb = {kBytes, kBytes + 1, 0, &overruns, [](void* n) { ++*static_cast<int*>(n); }};
  EXPECT_EQ(vek_rb_read_literal(rb, 16), 0xa500);
  EXPECT_EQ(overruns, 8);
  rb.on_overrun = nullptr;
  EXPECT_EQ(vek_rb_read_bit(rb), 0);
  EXPECT_EQ(rb.bit_pos, 8u);
}

}  // namespace
