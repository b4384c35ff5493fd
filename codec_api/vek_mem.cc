#include "codec_api/vek_mem.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kDefaultAlignment = 16;

// The address of the system block is kept in the bytes just below the caller's block.
constexpr size_t kSlotSize = sizeof(uint8_t*);

// The extra bytes that leave room for the slot and an aligned block wherever the system block lies.
constexpr size_t overhead(size_t alignment) { return kSlotSize + alignment - 1; }

uint8_t* aligned_block(uint8_t* system, size_t alignment) {
  const uintptr_t lowest = reinterpret_cast<uintptr_t>(system) + kSlotSize;
  return system + kSlotSize + (-lowest & (alignment - 1));
}

// The slot itself is misaligned when the alignment is below 8.
void store_system_block(uint8_t* block, uint8_t* system) {
  std::memcpy(block - kSlotSize, &system, kSlotSize);
}

uint8_t* system_block(void* block) {
  uint8_t* system;
  std::memcpy(&system, static_cast<uint8_t*>(block) - kSlotSize, kSlotSize);
  return system;
}

// Large blocks hold pictures and tables that are used all over. In huge pages they cost far fewer
// page faults and address translations.
constexpr size_t kHugePage = 2 << 20;

void advise_huge_pages([[maybe_unused]] uint8_t* block, [[maybe_unused]] size_t size) {
#ifdef MADV_HUGEPAGE
  madvise(block, size / kHugePage * kHugePage, MADV_HUGEPAGE);  // Only a hint.
#endif
}

// The system does not touch fresh pages to clear them, so what is never used costs nothing.
void* allocate(size_t alignment, size_t size, bool cleared) {
  const bool huge = size >= kHugePage;
  if (huge) alignment = std::max(alignment, kHugePage);
  size_t system_size;
  if (__builtin_add_overflow(size, overhead(alignment), &system_size)) return nullptr;
  auto* system =
      static_cast<uint8_t*>(cleared ? std::calloc(1, system_size) : std::malloc(system_size));
  if (!system) return nullptr;
  uint8_t* block = aligned_block(system, alignment);
  if (huge) advise_huge_pages(block, size);
  store_system_block(block, system);
  return block;
}

}  // namespace

void* vek_memalign(size_t alignment, size_t size) { return allocate(alignment, size, false); }

void* vek_memalign_zeroed(size_t alignment, size_t size) { return allocate(alignment, size, true); }

void* vek_malloc(size_t size) { return vek_memalign(kDefaultAlignment, size); }

void* vek_calloc(size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  return vek_memalign_zeroed(kDefaultAlignment, bytes);
}

void* vek_realloc(void* block, size_t size) {
  if (!block) return vek_malloc(size);
  if (size == 0) {
    vek_free(block);
    return nullptr;
  }

  // A block from vek_memalign may lie further into its system block than the default overhead.
  uint8_t* old_system = system_block(block);
  const size_t old_offset = static_cast<uint8_t*>(block) - old_system;
  const size_t extra = std::max(overhead(kDefaultAlignment), old_offset);
  size_t system_size;
  if (__builtin_add_overflow(size, extra, &system_size)) return nullptr;
  auto* system = static_cast<uint8_t*>(std::realloc(old_system, system_size));
  if (!system) return nullptr;

  // Move first: the new slot may overlap the old contents.
  uint8_t* resized = aligned_block(system, kDefaultAlignment);
  if (resized != system + old_offset) std::memmove(resized, system + old_offset, size);
  store_system_block(resized, system);
  return resized;
}

void vek_free(void* block) {
  if (block) std::free(system_block(block));
}

void vek_reset_mmx_state() { __asm__ volatile("emms"); }

void vek_winx64_fldcw(uint64_t control_word) {
  const auto word = static_cast<uint16_t>(control_word);
  __asm__ volatile("fldcw %0" : : "m"(word));
}

uint16_t vek_winx64_fstcw() {
  uint16_t word;
  __asm__ volatile("fstcw %0" : "=m"(word));
  return word;
}
