// Binary symbols through the symbol writer and reader, and the positions that the reader reports.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "test/test_random.h"
#include "vek_dsp/merthboolreader.h"
#include "vek_dsp/merthboolwriter.h"

using namespace vek;

namespace {

using libvek_test::TestRandom;

// Writes booleans with given probabilities into a buffer, reads them back with the same
// probabilities and checks both the values and the reported read position. The first test runs
// each probability pattern against each bit pattern; the second decodes long runs of zeros and
// compares the position with the theoretical cost. The reader can only follow if it is given the
// probabilities in the order in which the writer used them.
constexpr int kBufferSize = 10000;
constexpr int kBitsToTest = 1000;
constexpr int kProbMethods = 8;
constexpr int kBitMethods = 4;

// An 8-bit probability of a 0 in 1/32768, worked out here rather than through the library's own
// mapping, which the symbol coder's tests check.
uint32_t q15(int prob) { return (prob * 32767 + 256) >> 8; }

// Constant, random, and ever closer to alternating between the extremes.
uint8_t make_prob(int method, int index, TestRandom& random) {
  const bool odd = index & 1;
  switch (method) {
    case 0:
      return 0;
    case 1:
      return 255;
    case 2:
      return 128;
    case 3:
      return random.Draw8();
    case 4:
      return odd ? 0 : 255;
    default: {
      // The range halves with each method: distances stay below 128 for method 5, 64 for 6 and 32
      // for 7. Even indices lie that far below 255, odd ones that far above 0.
      const uint32_t distance = random.Generate(128 >> (method - 5));
      return static_cast<uint8_t>(odd ? distance : 255 - distance);
    }
  }
}

// Zeros, ones, alternating, random.
std::array<int, kBitsToTest> make_bits(int bit_method) {
  // A fixed seed, so that the random pattern is the same 1000 bits on each call.
  TestRandom random(6432);
  std::array<int, kBitsToTest> bits;
  for (int i = 0; i < kBitsToTest; ++i) {
    bits[i] = bit_method < 2 ? bit_method : bit_method == 2 ? i & 1 : random.Coin();
  }
  return bits;
}

TEST(ZQ5, TestBitIO) {
  constexpr int kRepetitions = 10;
  TestRandom random;
  // Goes through the methods in turn, 10 times each. The generator carries on between passes, so
  // the random methods get new probabilities each time.
  for (int pass = 0; pass < kRepetitions * kProbMethods; ++pass) {
    const int method = pass % kProbMethods;
    uint8_t probas[kBitsToTest];
    for (int i = 0; i < kBitsToTest; ++i) probas[i] = make_prob(method, i, random);

    for (int bit_method = 0; bit_method < kBitMethods; ++bit_method) {
      const auto bits = make_bits(bit_method);
      uint8_t buffer[kBufferSize];
      BoolWriter bw;
      vek_merth_start_encode(bw, buffer, sizeof(buffer));
      // Even the extreme probabilities leave both values codable: q15 maps 0 to 1 and 255 to
      // 32640, strictly between 0 and 32768.
      for (int i = 0; i < kBitsToTest; ++i)
        zy_ec_encode_bool_q15(bw.coder, bits[i], q15(probas[i]));
      ASSERT_EQ(vek_merth_stop_encode(bw), kWriterOk);

      BoolReader br;
      // The reader gets only the bytes that the writer reported, not the whole buffer.
      vek_merth_reader_init(br, buffer, bw.bytes_written);
      for (int i = 0; i < kBitsToTest; ++i) {
        ASSERT_EQ(zy_ec_decode_bool_q15(br.coder, q15(probas[i])), bits[i])
            << "pos: " << i << " / " << kBitsToTest << " bit_method: " << bit_method
            << " method: " << method;
      }
    }
  }
}

TEST(ZQ5, TestTell) {
  constexpr int kSymbols = 1024;
  for (int p = 4; p < 256; ++p) {
    SCOPED_TRACE(testing::Message() << "p: " << p);
    uint8_t buffer[kBufferSize];
    BoolWriter bw;
    vek_merth_start_encode(bw, buffer, sizeof(buffer));
    for (int i = 0; i < kSymbols; ++i) zy_ec_encode_bool_q15(bw.coder, 0, q15(p));
    ASSERT_EQ(vek_merth_stop_encode(bw), kWriterOk);

    BoolReader br;
    vek_merth_reader_init(br, buffer, bw.bytes_written);
    uint32_t last_tell = vek_merth_reader_tell(br);
    uint32_t last_tell_frac = vek_merth_reader_tell_frac(br);
    ASSERT_LE(vek_reader_tell(br), 1u);

    // The information content of a 0 in bits: 1 for p = 128, 2 for p = 64 and 6 for p = 4, the
    // smallest tested.
    const double ideal_bits = -std::log2(p / 256.0);
    double frac_diff_total = 0;
    for (int i = 0; i < kSymbols; ++i) {
      // The decoded value is ignored; this test is about how far the position moves.
      zy_ec_decode_bool_q15(br.coder, q15(p));
      const uint32_t tell = vek_merth_reader_tell(br);
      const uint32_t tell_frac = vek_merth_reader_tell_frac(br);
      ASSERT_GE(tell, last_tell) << "tell: " << tell << ", last_tell: " << last_tell;
      ASSERT_GE(tell_frac, last_tell_frac)
          << "tell_frac: " << tell_frac << ", last_tell_frac: " << last_tell_frac;
      // The fine position counts eighths of a bit and the coarse one rounds it up to whole bits:
      // 17 eighths give (17 + 7) >> 3 = 3.
      ASSERT_EQ(tell, (tell_frac + 7) >> 3);
      // The unsigned subtraction cannot wrap, because the check above has shown that the position
      // did not go back.
      frac_diff_total += std::abs((tell_frac - last_tell_frac) / 8.0 - ideal_bits);
      last_tell = tell;
      last_tell_frac = tell_frac;
    }

    // At p = 64 the 1024 symbols ideally take 2048 bits, so the final position may be at most
    // 2068. The average deviation per symbol is limited separately, to 0.07 bits.
    const auto expected = static_cast<uint32_t>(kSymbols * ideal_bits);
    ASSERT_LE(last_tell, expected + 20) << " last_tell: " << last_tell;
    ASSERT_LE(frac_diff_total / kSymbols, 0.07) << " frac_diff_total: " << frac_diff_total;
  }
}

}  // namespace
