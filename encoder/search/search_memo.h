// Remembers the measurements of one thread's searches. They arrive at the same prediction of the
// same pixels again and again, through other modes and other partitions, and looking a measurement
// up is far cheaper than repeating it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/block_geometry.h"
#include "encoder/search/residual_rd.h"
#include "runtime/prefetch.h"

namespace vek {

// 64 bits that stand for all that an outcome depends on. Should two ever coincide, one candidate
// is mispriced: the coding of the chosen modes does not use the memo.
class Fingerprint {
 public:
  void add(uint64_t first, uint64_t second) {
    // The first binary digits of the roots of 2 and 3 keep plain data away from a zero factor.
    __extension__ using Product = unsigned __int128;
    const Product product =
        Product{first ^ 0xb504f333f9de6484} * (second ^ value_ ^ 0xddb3d742c265539d);
    value_ = static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
  }

  // A square of N x N pixels.
  template <int N>
  void add_pixels(const uint8_t* pixels, ptrdiff_t stride) {
    if constexpr (N == 4) {
      const auto row = [=](int y) { return load<uint32_t>(pixels + y * stride); };
      add(row(0) << 32 | row(1), row(2) << 32 | row(3));
    } else {
      for (int y = 0; y < N; y += 2, pixels += 2 * stride) {
        for (int x = 0; x < N; x += 8) {
          add(load<uint64_t>(pixels + x), load<uint64_t>(pixels + stride + x));
        }
      }
    }
  }

  uint64_t value() const { return value_; }

 private:
  template <typename Word>
  static uint64_t load(const uint8_t* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
  }

  uint64_t value_ = 0;
};

inline uint64_t address_bits(const void* address) { return reinterpret_cast<uintptr_t>(address); }

// A newer value simply displaces an older one.
template <typename Value, int kEntries>
struct MemoTable {
  struct Entry {
    uint64_t fingerprint;
    Value value;
  };
  alignas(64) Entry entries[kEntries];

  const Value* find(Fingerprint key) const {
    const Entry& entry = entries[key.value() % kEntries];
    return entry.fingerprint == key.value() ? &entry.value : nullptr;
  }

  // The place of the key's value, for the caller to fill in.
  Value& claim(Fingerprint key) {
    Entry& entry = entries[key.value() % kEntries];
    entry.fingerprint = key.value();
    return entry.value;
  }
};

// Keys that differ only in a small `slot` lie side by side, so that a search can fetch them ahead
// of time, before it knows the slot. The slot is in the top bits of the fingerprint.
template <typename Value, int kEntries, int kSlots>
struct SlottedMemoTable {
  struct Entry {
    uint64_t fingerprint;
    Value value;
  };
  alignas(64) Entry entries[kEntries];

  void prefetch(Fingerprint key) const {
    const uint64_t first = key.value() % kEntries;
    prefetch_column(&entries[first], 0, sizeof(Entry), 1);
    prefetch_column(&entries[(first + kSlots - 1) % kEntries], 0, sizeof(Entry), 1);
  }

  const Value* find(Fingerprint key, int slot) const {
    const Entry& entry = entries[(key.value() + slot) % kEntries];
    return entry.fingerprint == slotted(key, slot) ? &entry.value : nullptr;
  }

  Value& claim(Fingerprint key, int slot) {
    Entry& entry = entries[(key.value() + slot) % kEntries];
    entry.fingerprint = slotted(key, slot);
    return entry.value;
  }

 private:
  static uint64_t slotted(Fingerprint key, int slot) { return key.value() ^ uint64_t(slot) << 61; }
};

// The latest of the square blocks of pixels that it was given.
struct PixelRing {
  static constexpr int kPixels = 1 << 16;

  uint32_t pixels_kept;
  uint8_t pixels[kPixels + kMaxTxCoefficients];  // The last block may overhang.

  template <int N>
  uint32_t keep(const uint8_t* block, ptrdiff_t stride) {
    const uint32_t place = pixels_kept;
    uint8_t* const kept = pixels + place % kPixels;
    for (int y = 0; y < N; ++y) std::memcpy(kept + y * N, block + y * stride, N);
    pixels_kept += N * N;
    return place;
  }

  // False if they have been displaced.
  template <int N>
  bool recall(uint32_t place, uint8_t* block, ptrdiff_t stride) const {
    if (pixels_kept - place > kPixels) return false;
    const uint8_t* const kept = pixels + place % kPixels;
    for (int y = 0; y < N; ++y) std::memcpy(block + y * stride, kept + y * N, N);
    return true;
  }
};

// The outcome of one transform block.
struct TransformRd {
  int64_t distortion;
  int64_t residual_energy;
  int rate : 31;
  bool has_levels : 1;
  uint32_t reconstruction;  // Of a remembered intra block with levels: its place in the ring.
};

// The outcome of the transform blocks of a plane, as far as they were measured.
struct PlaneRd {
  ResidualRd sums;
  int64_t budget_needed;  // To get this far.
  bool complete;
};

// The error of a prediction at a sub-pixel position.
struct SubpelError {
  unsigned variance;
  unsigned sse;
};

// The tables of a SearchMemo, as bits of a mask.
enum MemoTableBit : uint8_t {
  kInterPlanesMemo = 1,
  kTransformBlocksMemo = 2,  // With the reconstructions that they keep.
  kSubpelErrorsMemo = 4,
};

struct SearchMemo {
  uint64_t generation;  // Part of every fingerprint, so a new one forgets everything.
  // MemoTableBits of the tables not to be consulted: their searches measure everything afresh.
  // Only tests set any, to show that consulting them changes no choice.
  uint8_t bypassed;
  MemoTable<PlaneRd, 256> inter_planes;
  SlottedMemoTable<TransformRd, 8192, 3> transform_blocks;  // By first token context.
  PixelRing reconstructions;
  MemoTable<SubpelError, 512> subpel_errors;
};

}  // namespace vek
