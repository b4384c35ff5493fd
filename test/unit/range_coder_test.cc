// The range coder's byte layout, its round trips in every form, and the failures of its streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "test/test_random.h"
#include "vek_dsp/merthboolreader.h"
#include "vek_dsp/merthboolwriter.h"

using namespace vek;

namespace {

using libvek_test::TestRandom;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEven = kCdfTotal / 2;

// Starts tiny, so that every stream grows its buffers.
struct GrowingEncoder : RangeEncoder {
  GrowingEncoder() { zy_ec_enc_init(*this, 1); }
  ~GrowingEncoder() { zy_ec_enc_clear(*this); }

  // Copies the bytes, since the encoder's storage goes away with it. May be called in the middle
  // of coding, as make_detour does, so finishing must not disturb the coder's state.
  Bytes Stream() {
    uint32_t length = 0;
    const uint8_t* stream = zy_ec_enc_done(*this, length);
    EXPECT_NE(stream, nullptr);
    return Bytes(stream, stream + length);
  }
};

void encode_even_bits(RangeEncoder& enc, int bit, int count) {
  while (count-- > 0) zy_ec_encode_bool_q15(enc, bit, kEven);
}

TEST(RangeCoder, KnownStreams) {
  using Enc = RangeEncoder;
  const struct {
    std::function<void(Enc&)> code;
    // Coded bits fill the stream from the front and raw bits from the back, lowest bit first. The
    // nine bits of 0x1a5 put 0xa5 in the last byte and the remaining 1 at the bottom of the byte
    // before. In 0x81 one bit of each sort shares a byte.
    Bytes stream;
    // In whole bits. A fresh coder already reports 1, so sixteen even bits give 17. The position
    // in eighths is exactly 8 times this because no case here codes a fraction of a bit.
    int tell;
  } kCases[] = {
      {[](Enc&) {}, {}, 1},
      {[](Enc& e) { encode_even_bits(e, 0, 1); }, {0x00}, 2},
      {[](Enc& e) { encode_even_bits(e, 1, 16); }, {0xff, 0xff}, 17},
      {[](Enc& e) { zy_ec_enc_uint(e, 2, 4); }, {0x80}, 3},
      {[](Enc& e) { zy_ec_enc_bits(e, 0x1a5, 9); }, {0x01, 0xa5}, 10},
      {[](Enc& e) { encode_even_bits(e, 1, 1), zy_ec_enc_bits(e, 1, 1); }, {0x81}, 3},
      // Patching, while the first byte is still in the window and after it has left.
      {[](Enc& e) { encode_even_bits(e, 0, 3), zy_ec_enc_patch_initial_bits(e, 5, 3); }, {0xa0}, 4},
      {[](Enc& e) { encode_even_bits(e, 1, 16), zy_ec_enc_patch_initial_bits(e, 1, 2); },
       {0x7f, 0xff},
       17},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(&test - kCases);
    GrowingEncoder enc;
    test.code(enc);
    EXPECT_EQ(enc.Stream(), test.stream);
    EXPECT_EQ(zy_ec_enc_tell(enc), test.tell);
    EXPECT_EQ(zy_ec_enc_tell_frac(enc), 8u * test.tell);
  }
}

TEST(RangeCoder, PartitionFavoursLowFrequencies) {
  // Columns are range, frequency and expected offset. A range of 50000 has 20000 to spare over the
  // total of 30000: the first 10000 frequencies count double and the rest one and a half times, so
  // 15000 maps to 20000 + 7500 = 27500. The total maps to the whole range, which leaves no gap.
  const uint32_t kCases[][3] = {{50000, 5000, 10000},  {50000, 15000, 27500}, {50000, 30000, 50000},
                                {40000, 15000, 22500}, {40000, 30000, 40000}, {60000, 100, 200}};
  for (const auto& [rng, frequency, offset] : kCases) {
    EXPECT_EQ(RangePartition(rng, 30000).map(frequency), offset) << rng << ", " << frequency;
  }
}

// One call of the encoder and the matching call of the decoder.
struct Operation {
  // kForms bounds the random draw and must stay last. A new form needs a case in both Encode and
  // Decode, or their default treats it as kBits.
  enum Form { kBoolQ15, kBool, kCdfQ15, kCdf, kCdfUnscaled, kCdfDyadic, kUint, kBits, kForms };

  explicit Operation(TestRandom& random) : form(static_cast<Form>(random.Below(kForms))) {
    bits = 1 + random.Below(form == kBits ? 25 : form == kUint ? 29 : 15);
    // The Q15 forms have a fixed total, kBool and kCdf one from kEven to kCdfTotal, kCdfUnscaled
    // and kUint one from 2 to 2^bits, and the others exactly 2^bits.
    total = form == kBoolQ15 || form == kCdfQ15     ? kCdfTotal
            : form == kBool || form == kCdf         ? kEven + random.Below(kEven + 1)
            : form == kCdfUnscaled || form == kUint ? 2 + random.Below((1u << bits) - 1)
                                                    : 1u << bits;
    if (form == kUint || form == kBits) {
      value = random.Below(total);
      return;
    }
    const uint32_t cuts = form == kBoolQ15 || form == kBool ? 1 : 1 + random.Below(15);
    for (uint32_t i = 0; i < cuts; ++i) {
      // The random shift crowds the cuts towards the two ends, which makes very rare and very
      // likely symbols common. A cut stays within 1 to total - 1, so neither the first nor the
      // last symbol has a frequency of 0.
      const uint32_t distance = random.Below(total - 1) >> random.Below(15);
      cdf.push_back(random.Coin() ? 1 + distance : total - 1 - distance);
    }
    cdf.push_back(total);
    std::ranges::sort(cdf);
    // Equal cuts would make a symbol of frequency 0, which cannot be coded. Symbols are counted
    // after this, so there are 2 to 16 of them.
    cdf.erase(std::unique(cdf.begin(), cdf.end()), cdf.end());
    nsyms = static_cast<int>(cdf.size());
    value = random.Below(nsyms);
  }

  void Encode(RangeEncoder& enc) const {
    switch (form) {
      case kBoolQ15:
        return zy_ec_encode_bool_q15(enc, value, cdf[0]);
      case kBool:
        return zy_ec_encode_bool(enc, value, cdf[0], total);
      case kCdfQ15:
        return zy_ec_encode_cdf_q15(enc, value, cdf.data(), nsyms);
      case kCdf:
        return zy_ec_encode_cdf(enc, value, cdf.data(), nsyms);
      case kCdfUnscaled:
        return zy_ec_encode_cdf_unscaled(enc, value, cdf.data(), nsyms);
      case kCdfDyadic:
        return zy_ec_encode_cdf_unscaled_dyadic(enc, value, cdf.data(), nsyms, bits);
      case kUint:
        return zy_ec_enc_uint(enc, value, total);
      default:
        return zy_ec_enc_bits(enc, value, bits);
    }
  }

  uint32_t Decode(RangeDecoder& dec) const {
    switch (form) {
      case kBoolQ15:
        return zy_ec_decode_bool_q15(dec, cdf[0]);
      case kBool:
        return zy_ec_decode_bool(dec, cdf[0], total);
      case kCdfQ15:
        return zy_ec_decode_cdf_q15(dec, cdf.data(), nsyms);
      case kCdf:
        return zy_ec_decode_cdf(dec, cdf.data(), nsyms);
      case kCdfUnscaled:
        return zy_ec_decode_cdf_unscaled(dec, cdf.data(), nsyms);
      case kCdfDyadic:
        return zy_ec_decode_cdf_unscaled_dyadic(dec, cdf.data(), nsyms, bits);
      case kUint:
        return zy_ec_dec_uint(dec, total);
      default:
        return zy_ec_dec_bits_(dec, bits);
    }
  }

  Form form;
  uint32_t bits, total, value;
  std::vector<uint16_t> cdf;
  int nsyms = 0;
};

// Finishing early, and coding that is rolled back, must leave no trace.
void make_detour(GrowingEncoder& enc, TestRandom& random) {
  // A plain RangeEncoder, so that leaving this function does not clear anything; the storage stays
  // with enc, even if it grew after the checkpoint.
  RangeEncoder checkpoint;
  zy_ec_enc_checkpoint(checkpoint, enc);
  for (int i = 0; i < 10; ++i) Operation(random).Encode(enc);
  zy_ec_enc_rollback(enc, checkpoint);
  enc.Stream();
}

TEST(RangeCoder, EveryFormRoundTripsAtTheSamePositions) {
  TestRandom random;
  for (int trial = 0; trial < 2000; ++trial) {
    GrowingEncoder enc;
    std::vector<Operation> operations;
    std::vector<uint32_t> positions;
    // Odd trials code at most 7 operations, so that the front and the back of the stream often
    // meet within a few bytes.
    for (int i = random.Below(trial % 2 ? 8 : 200); i > 0; --i) {
      operations.emplace_back(random).Encode(enc);
      positions.push_back(zy_ec_enc_tell_frac(enc));
      if (random.Below(20) == 0) make_detour(enc, random);
    }
    const Bytes stream = enc.Stream();
    const int padding = 8 * static_cast<int>(stream.size()) - zy_ec_enc_tell(enc);
    // The position starts at 1, so -1 means that no bit is wasted: sixteen even bits take 2 bytes
    // at position 17. More than 7 would mean a byte too many.
    ASSERT_TRUE(padding >= -1 && padding <= 7) << "trial " << trial << ": " << padding;

    RangeDecoder dec;
    zy_ec_dec_init(dec, stream.data(), stream.size());
    for (size_t i = 0; i < operations.size(); ++i) {
      ASSERT_EQ(operations[i].Decode(dec), operations[i].value) << "trial " << trial << ", " << i;
      ASSERT_EQ(zy_ec_dec_tell_frac(dec), positions[i]) << "trial " << trial << ", " << i;
    }
    ASSERT_EQ(dec.error_flag, 0);
  }
}

TEST(RangeCoder, NoiseDecodesInRangeAsIfZerosFollowed) {
  TestRandom random;
  for (int length = 0; length < 20; ++length) {
    Bytes noise(length);
    for (uint8_t& byte : noise) byte = random.Draw8();
    Bytes padded(20000);
    std::ranges::copy(noise, padded.begin());
    RangeDecoder dec, padded_dec;
    zy_ec_dec_init(dec, noise.data(), noise.size());
    zy_ec_dec_init(padded_dec, padded.data(), padded.size());
    while (zy_ec_dec_tell(dec) < 3 * kExhaustedBits) {
      const Operation operation(random);
      // Decode uses the parameters of the operation but not its value, so it can be run on bytes
      // that no encoder wrote.
      const uint32_t value = operation.Decode(dec), padded_value = operation.Decode(padded_dec);
      ASSERT_LT(value, operation.nsyms ? operation.nsyms : operation.total);
      // Raw bits come from the end, where the two differ.
      ASSERT_TRUE(value == padded_value || !operation.nsyms) << "length " << length;
      // A raw bit costs the same whatever its value, so the positions agree even where the values
      // do not.
      ASSERT_EQ(zy_ec_dec_tell_frac(dec), zy_ec_dec_tell_frac(padded_dec)) << "length " << length;
    }
  }
}

TEST(RangeCoder, FailuresAreFlagged) {
  const uint8_t kOnes[] = {0xff, 0xff};
  RangeDecoder dec;
  zy_ec_dec_init(dec, kOnes, sizeof(kOnes));
  // The valid values are 0 to 16. The ones decode to something larger, which is held at 16 and
  // flagged.
  EXPECT_EQ(zy_ec_dec_uint(dec, 17), 16u);
  EXPECT_EQ(dec.error_flag, 1);

  GrowingEncoder enc;
  uint32_t length;
  // Nothing has been coded yet, so there is no bit to patch. The failure shows when the stream is
  // finished, and a reset makes the encoder usable again.
  zy_ec_enc_patch_initial_bits(enc, 0, 1);
  EXPECT_EQ(zy_ec_enc_done(enc, length), nullptr);
  zy_ec_enc_reset(enc);
  EXPECT_EQ(enc.Stream(), Bytes{});
}

TEST(RangeCoderDeathTest, BrokenPreconditionAborts) {
  GrowingEncoder enc;
  EXPECT_DEATH(zy_ec_encode_bool_q15(enc, 0, 0),
               "Fatal \\(internal\\) error in vek_dsp/entenc, line [0-9]+: "
               "assertion failed: 0 < fz\n");
}

TEST(SymbolStream, WriterStoresAllOrNothing) {
  const struct {
    size_t capacity;
    bool out_of_memory;
    WriterStatus status;
    Bytes buffer;
  } kCases[] = {
      {3, false, kWriterOk, {0x03, 0x01, 0x00, 9}},
      {2, false, kWriterOverflow, {9, 9, 9, 9}},
      {0, false, kWriterOverflow, {9, 9, 9, 9}},
      {3, true, kWriterNoMemory, {9, 9, 9, 9}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(&test - kCases);
    // The nines show which bytes were left alone; the fourth lies beyond every capacity.
    Bytes buffer(4, 9);
    BoolWriter writer;
    vek_merth_start_encode(writer, buffer.data(), test.capacity);
    // The literal goes out from its top bit, while raw bits fill a byte from the bottom: the first
    // eight give 0x01 in the last data byte and 1, 1, 0 give 0x03 before it. A closing zero byte
    // makes 3, so a capacity of 2 is too small.
    vek_write_raw_literal(writer, 0b1000'0000'110, 11);
    if (test.out_of_memory) writer.coder.error_flag = -1;
    EXPECT_EQ(vek_merth_stop_encode(writer), test.status);
    EXPECT_EQ(writer.bytes_written, test.status == kWriterOk ? 3u : 0u);
    EXPECT_EQ(buffer, test.buffer);
  }
}

// Binary symbols at other probabilities than one half, a distribution symbol and a raw literal,
// worked through the coder's arithmetic by hand, and read back.
TEST(SymbolStream, KnownStreamAtUnevenProbabilities) {
  static constexpr uint16_t kQuarters[] = {8192, 16384, 24576, 32768};
  uint8_t buffer[16];
  BoolWriter writer;
  vek_merth_start_encode(writer, buffer, sizeof(buffer));
  vek_write_bool(writer, 1, 200);
  vek_write_bool(writer, 0, 1);
  vek_write_bool(writer, 1, 255);
  vek_write_cdf_symbol(writer, 2, kQuarters, 4);
  vek_write_raw_literal(writer, 5, 3);
  ASSERT_EQ(vek_merth_stop_encode(writer), kWriterOk);
  // The first symbol starts at 200/256, hence 0xc8. After the four coded symbols the third byte
  // may be 0xe4 to 0xf1. Its top five bits 11101 settle that, which leaves the low three for the
  // raw 5: 0xe8 + 5 = 0xed.
  EXPECT_EQ(Bytes(buffer, buffer + writer.bytes_written), Bytes({0xc8, 0x37, 0xed, 0x00}));

  BoolReader reader;
  // The length must be exact, because raw bits are found by counting back from the end of the
  // stream.
  ASSERT_EQ(vek_merth_reader_init(reader, buffer, writer.bytes_written), 0);
  EXPECT_EQ(vek_read_(reader, 200), 1);
  EXPECT_EQ(vek_read_(reader, 1), 0);
  EXPECT_EQ(vek_read_(reader, 255), 1);
  EXPECT_EQ(vek_read_cdf_symbol(reader, kQuarters, 4), 2);
  EXPECT_EQ(vek_read_raw_literal(reader, 3), 5);
}

// Writer and reader share this mapping, so no round trip can see it.
TEST(SymbolStream, ProbabilitiesMapTo128ths) {
  // A frequency of 0 would break the coder's precondition, so 0 is raised to the smallest one.
  EXPECT_EQ(prob_to_q15(0), 1u);
  for (int p = 1; p < 256; ++p) {
    ASSERT_EQ(prob_to_q15(static_cast<uint8_t>(p)), 128u * p) << "p " << p;
  }
}

TEST(SymbolStream, ReaderReportsTheFirstBitBeyondItsData) {
  const uint8_t kStream[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0};
  BoolReader reader;
  EXPECT_EQ(vek_merth_reader_init(reader, nullptr, 1), 1);
  for (size_t size = 1; size <= sizeof(kStream); ++size) {
    ASSERT_EQ(vek_merth_reader_init(reader, kStream, size), 0);
    EXPECT_EQ(vek_merth_reader_find_end(reader), kStream + size);
    for (size_t bits_read = 0; bits_read < 8 * size; ++bits_read) {
      // The last byte is the closing one and holds no data. With a size of 2 the error is thus due
      // after the ninth bit, not after the eighth. Even and raw bits cost one bit each and count
      // towards the same limit.
      ASSERT_EQ(vek_reader_has_error(reader), bits_read > 8 * (size - 1)) << size;
      bits_read % 3 ? vek_read_(reader, kEvenProb) : vek_read_raw_bit(reader);
    }
  }
}

}  // namespace
