/*
 * Computes MD5 over a message that arrives in pieces of any length. MD5Init sets the chaining
 * words, MD5Update passes full blocks to MD5Transform and keeps the remainder in the state, and
 * MD5Final feeds padding and the bit length through MD5Update before it reads out the words. The
 * state must be initialized again before another message.
 */
#include "media_io/md5_utils.h"

#include <algorithm>
#include <array>
#include <bit>

#include "media_io/little_endian.h"

// The public calls are defined at global scope, where the interface declares them.
using namespace vek;

namespace {

constexpr int kSteps = 64;
constexpr int kStepsPerRound = 16;
constexpr int kLengthFieldSize = 8;

// Entry i is floor(2^32 * |sin(i + 1)|): a unit vector is turned by one radian per entry.
constexpr std::array<uint32_t, kSteps> make_sine_table() {
  // Sums the Taylor series of sine and cosine at 1: odd powers go to the sine, and the signs
  // repeat as + + - -. Entry 0 becomes floor(2^32 * 0.84147...) = 0xd76aa478.
  long double sin1 = 0, cos1 = 0, term = 1;
  for (int power = 0; power < 30; ++power) {
    (power % 2 ? sin1 : cos1) += power % 4 < 2 ? term : -term;
    term /= power + 1;
  }
  std::array<uint32_t, kSteps> table{};
  long double sine = 0, cosine = 1;
  for (uint32_t& entry : table) {
    const long double next_sine = sine * cos1 + cosine * sin1;
    cosine = cosine * cos1 - sine * sin1;
    sine = next_sine;
    entry = static_cast<uint32_t>((sine < 0 ? -sine : sine) * 0x1p32L);
  }
  return table;
}

constexpr std::array<uint32_t, kSteps> kSineTable = make_sine_table();

// Step i of a round adds message word (first_word + i * word_step) % 16.
struct Round {
  int first_word;
  int word_step;
  int rotation[4];
};

constexpr Round kRounds[] = {{0, 1, {7, 12, 17, 22}},
                             {1, 5, {5, 9, 14, 20}},
                             {5, 3, {4, 11, 16, 23}},
                             {0, 7, {6, 10, 15, 21}}};

constexpr uint32_t mix(int round, uint32_t x, uint32_t y, uint32_t z) {
  if (round == 0) return (x & y) | (~x & z);
  if (round == 1) return (x & z) | (y & ~z);
  if (round == 2) return x ^ y ^ z;
  return y ^ (x | ~z);
}

}  // namespace

void MD5Transform(uint32_t chain[4], const uint8_t block[kMd5BlockSize]) {
  uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
#pragma GCC unroll 64
  for (int step = 0; step < kSteps; ++step) {
    const int round = step / kStepsPerRound;
    // The whole step number serves here because 16 * word_step vanishes modulo 16: step 17 is the
    // second of round 1 and takes word (1 + 17 * 5) % 16 = 6.
    const int word = (kRounds[round].first_word + step * kRounds[round].word_step) % kStepsPerRound;
    const uint32_t sum = a + mix(round, b, c, d) + get_le32(block + 4 * word) + kSineTable[step];
    a = d;
    d = c;
    c = b;
    b += std::rotl(sum, kRounds[round].rotation[step % 4]);
  }
  chain[0] += a;
  chain[1] += b;
  chain[2] += c;
  chain[3] += d;
}

void MD5Init(MD5State* state) {
  *state = {{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, 0, {}};
}

void MD5Update(MD5State* state, const uint8_t* data, uint32_t length) {
  while (length > 0) {
    const uint32_t held = state->byte_count % kMd5BlockSize;
    const uint32_t taken = std::min(length, kMd5BlockSize - held);
    // A full 64 bytes can be taken only when none are held, so the block is hashed straight from
    // the caller's data.
    if (taken == kMd5BlockSize) {
      MD5Transform(state->chain, data);
    } else {
      std::copy_n(data, taken, state->block + held);
      if (held + taken == kMd5BlockSize) MD5Transform(state->chain, state->block);
    }
    state->byte_count += taken;
    data += taken;
    length -= taken;
  }
}

void MD5Final(uint8_t digest[kMd5DigestSize], MD5State* state) {
  uint8_t bit_count[kLengthFieldSize];
  // Taken before the padding, which MD5Update also adds to byte_count.
  put_le(bit_count, state->byte_count * 8, kLengthFieldSize);

  // At least one byte of padding, and enough that the length field ends a block.
  static constexpr uint8_t kPadding[kMd5BlockSize] = {0x80};
  // With 55 bytes held this gives 1 byte; with 56 it gives 64, which spills into a further block.
  MD5Update(state, kPadding,
            kMd5BlockSize - (state->byte_count + kLengthFieldSize) % kMd5BlockSize);
  MD5Update(state, bit_count, kLengthFieldSize);

  for (int i = 0; i < 4; ++i) put_le(digest + 4 * i, state->chain[i], 4);
  *state = {};
}
