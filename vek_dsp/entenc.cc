#include "vek_dsp/entenc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vek {

#define ZY_ENC_ASSERT(condition) ZY_ASSERT("vek_dsp/entenc", condition)

namespace {

constexpr int kFailed = -1;
constexpr int kInitialBitCount = -9;

bool resize_precarry(RangeEncoder& enc, uint32_t entries) {
  void* resized = std::realloc(enc.precarry_entries, entries * sizeof(uint16_t));
  if (!resized) {
    enc.error_flag = kFailed;
    return false;
  }
  enc.precarry_entries = static_cast<uint16_t*>(resized);
  enc.precarry_storage = entries;
  return true;
}

// Keeps the stored raw bytes at the end of the buffer.
bool grow_data(RangeEncoder& enc, uint32_t size) {
  auto* data = static_cast<uint8_t*>(std::realloc(enc.data, size));
  if (!data) {
    enc.error_flag = kFailed;
    return false;
  }
  std::memmove(data + size - enc.end_offs, data + enc.storage - enc.end_offs, enc.end_offs);
  enc.data = data;
  enc.storage = size;
  return true;
}

// Moves the bits of `low` from bit `position` up, a byte and its carry, to the next entry.
void emit_entry(RangeEncoder& enc, uint32_t& low, int position) {
  const uint32_t offs = enc.offs++, storage = enc.precarry_storage;
  ZY_ENC_ASSERT(offs < storage);
  enc.precarry_entries[offs] = static_cast<uint16_t>(low >> position);
  low &= (1u << position) - 1;
}

// Stores the oldest eight raw bits.
void emit_raw_byte(RangeEncoder& enc) {
  const uint32_t end_offs = enc.end_offs++, storage = enc.storage;
  ZY_ENC_ASSERT(end_offs < storage);
  enc.data[storage - 1 - end_offs] = static_cast<uint8_t>(enc.raw_window);
  enc.raw_window >>= 8;
  enc.nend_bits -= 8;
}

// Takes over the interval that a symbol leaves and scales it back to full width, emitting the one
// or two bytes that this pushes out of the window.
void zy_ec_enc_renormalize(RangeEncoder& enc, uint32_t low, uint32_t rng) {
  ZY_ENC_ASSERT(rng <= 65535U);
  const int shift = zy_ec_normalizing_shift(rng);
  int count = enc.bit_count;
  if (count + shift >= 0) {
    if (enc.offs + 2 > enc.precarry_storage &&
        !resize_precarry(enc, 2 * enc.precarry_storage + 2)) {
      enc.offs = 0;
      return;
    }
    for (; count + shift >= 0; count -= 8) emit_entry(enc, low, count + 16);
  }
  enc.interval_low = low << shift;
  enc.rng = static_cast<uint16_t>(rng << shift);
  enc.bit_count = static_cast<int16_t>(count + shift);
}

// Narrows the interval to its part from `low` up to `high`.
void narrow(RangeEncoder& enc, uint32_t low, uint32_t high) {
  zy_ec_enc_renormalize(enc, enc.interval_low + low, high - low);
}

// A binary symbol whose value 0 has the part of the interval below `split`.
void encode_split(RangeEncoder& enc, int val, uint32_t split) {
  narrow(enc, val ? split : 0, val ? enc.rng : split);
}

void zy_ec_encode_q15(RangeEncoder& enc, uint32_t fl, uint32_t fh) {
  const uint32_t r = enc.rng;
  ZY_ENC_ASSERT(fl < fh);
  ZY_ENC_ASSERT(fh <= 32768U);
  ZY_ENC_ASSERT(32768U <= r);
  narrow(enc, (fl * r) >> kCdfBits, (fh * r) >> kCdfBits);
}

RangePartition partition_for(uint32_t r, uint32_t ft) {
  ZY_ENC_ASSERT(16384 <= ft);
  ZY_ENC_ASSERT(ft <= 32768U);
  ZY_ENC_ASSERT(ft <= r);
  return {r, ft};
}

void encode_partitioned(RangeEncoder& enc, uint32_t fl, uint32_t fh, uint32_t ft) {
  ZY_ENC_ASSERT(fl < fh);
  ZY_ENC_ASSERT(fh <= ft);
  const RangePartition partition = partition_for(enc.rng, ft);
  const uint32_t d = partition.excess;
  ft = partition.total;
  ZY_ENC_ASSERT(d < ft);
  narrow(enc, partition.map(fl), partition.map(fh));
}

struct SymbolEnds {
  uint32_t fl, fh;
};

SymbolEnds symbol_ends(int s, const uint16_t* cdf, int nsyms) {
  ZY_ENC_ASSERT(s >= 0);
  ZY_ENC_ASSERT(s < nsyms);
  return {s > 0 ? cdf[s - 1] : 0u, cdf[s]};
}

// The shortest value all of whose continuations lie inside the interval, so that whatever follows
// the range-coded bytes decodes to the same symbols.
struct Terminator {
  uint32_t value;  // Aligned like `interval_low`.
  int bits;        // How many of its bits are still to be emitted.
};

Terminator find_terminator(const RangeEncoder& enc) {
  const uint32_t low = enc.interval_low;
  int bits = enc.bit_count - kInitialBitCount;
  for (uint32_t free_bits = 0x7fff;; free_bits >>= 1, ++bits) {
    const uint32_t value = (low + free_bits) & ~free_bits;
    if ((value | free_bits) < low + enc.rng) return {value, bits};
  }
}

// Makes room for a terminator of `entries` bytes and for `raw_bytes` further raw bytes.
bool reserve_for_finish(RangeEncoder& enc, uint32_t entries, uint32_t raw_bytes) {
  if (enc.offs + entries > enc.precarry_storage &&
      !resize_precarry(enc, 2 * enc.precarry_storage + entries)) {
    return false;
  }
  const uint32_t length = enc.offs + entries + enc.end_offs + raw_bytes;
  return length <= enc.storage || grow_data(enc, length);
}

// Resolves the carries into bytes right in front of the raw bytes and returns the first.
uint8_t* assemble_stream(const RangeEncoder& enc) {
  const uint32_t offs = enc.offs, end_offs = enc.end_offs, storage = enc.storage;
  const int nend_bits = enc.nend_bits;
  ZY_ENC_ASSERT(offs + end_offs <= storage);
  ZY_ENC_ASSERT(nend_bits <= 0 || offs > 0);
  uint8_t* stream = enc.data + (storage - offs - end_offs);
  uint32_t carry = 0;
  for (uint32_t i = offs; i-- > 0; carry >>= 8) {
    carry += enc.precarry_entries[i];
    stream[i] = static_cast<uint8_t>(carry);
  }
  if (nend_bits > 0) stream[offs - 1] |= static_cast<uint8_t>(enc.raw_window);
  return stream;
}

void check_not_shrunk(const RangeEncoder* dst, const RangeEncoder* src) {
  ZY_ENC_ASSERT(dst->storage >= src->storage);
  ZY_ENC_ASSERT(dst->precarry_storage >= src->precarry_storage);
}

}  // namespace

void zy_ec_enc_init(RangeEncoder& enc, uint32_t size) {
  zy_ec_enc_reset(enc);
  enc.data = static_cast<uint8_t*>(std::malloc(size));
  enc.storage = enc.data ? size : 0;
  enc.precarry_entries = static_cast<uint16_t*>(std::malloc(size * sizeof(uint16_t)));
  enc.precarry_storage = enc.precarry_entries ? size : 0;
  if (enc.storage < size || enc.precarry_storage < size) enc.error_flag = kFailed;
}

void zy_ec_enc_reset(RangeEncoder& enc) {
  enc.end_offs = 0;
  enc.raw_window = 0;
  enc.nend_bits = 0;
  enc.offs = 0;
  enc.interval_low = 0;
  enc.rng = kCdfTotal;
  enc.bit_count = kInitialBitCount;
  enc.error_flag = 0;
}

void zy_ec_enc_clear(RangeEncoder& enc) {
  std::free(enc.precarry_entries);
  std::free(enc.data);
  enc = {};
}

void zy_ec_encode_bool_q15(RangeEncoder& enc, int val, uint32_t fz) {
  const uint32_t r = enc.rng;
  ZY_ENC_ASSERT(0 < fz);
  ZY_ENC_ASSERT(fz < 32768U);
  ZY_ENC_ASSERT(32768U <= r);
  encode_split(enc, val, (fz * r) >> kCdfBits);
}

void zy_ec_encode_bool(RangeEncoder& enc, int val, uint32_t fz, uint32_t ft) {
  const uint32_t r = enc.rng;
  ZY_ENC_ASSERT(0 < fz);
  ZY_ENC_ASSERT(fz < ft);
  const RangePartition partition = partition_for(r, ft);
  ft = partition.total;
  ZY_ENC_ASSERT(r - ft < ft);
  encode_split(enc, val, partition.map(fz));
}

void zy_ec_encode_cdf_q15(RangeEncoder& enc, int s, const uint16_t* cdf, int nsyms) {
  const auto [fl, fh] = symbol_ends(s, cdf, nsyms);
  ZY_ENC_ASSERT(cdf[nsyms - 1] == 32768U);
  zy_ec_encode_q15(enc, fl, fh);
}

void zy_ec_encode_cdf(RangeEncoder& enc, int s, const uint16_t* cdf, int nsyms) {
  const auto [fl, fh] = symbol_ends(s, cdf, nsyms);
  encode_partitioned(enc, fl, fh, cdf[nsyms - 1]);
}

void zy_ec_encode_cdf_unscaled(RangeEncoder& enc, int s, const uint16_t* cdf, int nsyms) {
  const auto [fl, fh] = symbol_ends(s, cdf, nsyms);
  const uint32_t ft = cdf[nsyms - 1];
  ZY_ENC_ASSERT(fl < fh);
  ZY_ENC_ASSERT(fh <= ft);
  ZY_ENC_ASSERT(2 <= ft);
  ZY_ENC_ASSERT(ft <= 32768U);
  const int shift = zy_ec_total_shift(ft);
  encode_partitioned(enc, fl << shift, fh << shift, ft << shift);
}

void zy_ec_encode_cdf_unscaled_dyadic(RangeEncoder& enc, int s, const uint16_t* cdf, int nsyms,
                                      uint32_t ftb) {
  const auto [fl, fh] = symbol_ends(s, cdf, nsyms);
  ZY_ENC_ASSERT(ftb <= 15);
  ZY_ENC_ASSERT(cdf[nsyms - 1] == 1U << ftb);
  zy_ec_encode_q15(enc, fl << (kCdfBits - ftb), fh << (kCdfBits - ftb));
}

void zy_ec_enc_bits(RangeEncoder& enc, uint32_t fl, uint32_t ftb) {
  ZY_ENC_ASSERT(ftb <= 25);
  ZY_ENC_ASSERT(fl < (uint32_t)1 << ftb);
  if (enc.nend_bits + ftb > ZY_EC_WINDOW_SIZE) {
    constexpr uint32_t kWindowBytes = ZY_EC_WINDOW_SIZE / 8;
    if (enc.end_offs + kWindowBytes >= enc.storage &&
        !grow_data(enc, 2 * enc.storage + kWindowBytes)) {
      enc.end_offs = 0;
      return;
    }
    while (enc.nend_bits >= 8) emit_raw_byte(enc);
  }
  const uint32_t nend_bits = enc.nend_bits;
  ZY_ENC_ASSERT(nend_bits + ftb <= ZY_EC_WINDOW_SIZE);
  // No bits at all may be added to a full window, which takes a shift by its whole width.
  enc.raw_window |= static_cast<uint32_t>(uint64_t{fl} << nend_bits);
  enc.nend_bits += ftb;
}

void zy_ec_enc_uint(RangeEncoder& enc, uint32_t fl, uint32_t ft) {
  ZY_ENC_ASSERT(ft >= 2);
  ZY_ENC_ASSERT(fl < ft);
  ZY_ENC_ASSERT(ft <= (uint32_t)1 << (25 + ZY_EC_UINT_BITS));
  const int raw_bits = zy_ec_uint_raw_bits(ft);
  const int nsyms = ((ft - 1) >> raw_bits) + 1;
  zy_ec_encode_cdf_q15(enc, fl >> raw_bits, zy_uniform_cdf_q15(nsyms), nsyms);
  zy_ec_enc_bits(enc, fl & ((1u << raw_bits) - 1), raw_bits);
}

void zy_ec_enc_patch_initial_bits(RangeEncoder& enc, uint32_t val, int nbits) {
  ZY_ENC_ASSERT(nbits >= 0);
  ZY_ENC_ASSERT(nbits <= 8);
  ZY_ENC_ASSERT(val < 1U << nbits);
  const uint32_t mask = ((1u << nbits) - 1) << (8 - nbits);
  const uint32_t bits = val << (8 - nbits);
  if (enc.offs > 0) {
    enc.precarry_entries[0] = static_cast<uint16_t>((enc.precarry_entries[0] & ~mask) | bits);
  } else if (nbits < enc.bit_count - kInitialBitCount + (enc.rng == kCdfTotal)) {
    const int first_byte = enc.bit_count + 16;  // Where it still sits in the window.
    enc.interval_low = (enc.interval_low & ~(mask << first_byte)) | (bits << first_byte);
  } else {
    enc.error_flag = kFailed;
  }
}

uint8_t* zy_ec_enc_done(RangeEncoder& enc, uint32_t& nbytes) {
  if (enc.error_flag) return nullptr;
  Terminator terminator = find_terminator(enc);
  const int entries = (terminator.bits + 7) / 8;
  // The last raw bits share the terminator's last byte if they fit.
  const int spare_bits = 8 * entries - terminator.bits;
  const int raw_bytes = (std::max(enc.nend_bits - spare_bits, 0) + 7) / 8;
  if (!reserve_for_finish(enc, entries, raw_bytes)) return nullptr;

  // Finishing a copy only touches unused parts of the buffers, so coding can go on afterwards.
  RangeEncoder finished = enc;
  for (int i = 0; i < entries; ++i) {
    emit_entry(finished, terminator.value, enc.bit_count + 16 - 8 * i);
  }
  for (int i = 0; i < raw_bytes; ++i) emit_raw_byte(finished);
  nbytes = finished.offs + finished.end_offs;
  return assemble_stream(finished);
}

int zy_ec_enc_tell(const RangeEncoder& enc) {
  const int64_t bytes = int64_t{enc.offs} + enc.end_offs;
  return wrap32(8 * bytes + (enc.bit_count - kInitialBitCount) + enc.nend_bits + 1);
}

uint32_t zy_ec_enc_tell_frac(const RangeEncoder& enc) {
  return zy_ec_tell_frac(zy_ec_enc_tell(enc), enc.rng);
}

void zy_ec_enc_checkpoint(RangeEncoder& checkpoint, const RangeEncoder& enc) { checkpoint = enc; }

void zy_ec_enc_rollback(RangeEncoder& enc, const RangeEncoder& checkpoint) {
  // The live buffers still hold all that the checkpoint counts, because they only ever grow.
  check_not_shrunk(&enc, &checkpoint);
  RangeEncoder restored = checkpoint;
  restored.data = enc.data;
  restored.storage = enc.storage;
  restored.precarry_entries = enc.precarry_entries;
  restored.precarry_storage = enc.precarry_storage;
  enc = restored;
}

}  // namespace vek
