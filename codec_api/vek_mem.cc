#include "codec_api/vek_mem.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vek {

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
constexpr size_t kSmallPage = 4 << 10;

void advise_huge_pages([[maybe_unused]] uint8_t* block, [[maybe_unused]] size_t size) {
#ifdef MADV_HUGEPAGE
  madvise(block, size / kHugePage * kHugePage, MADV_HUGEPAGE);  // Only a hint.
#endif
}

// ---- Blocks with a mapping of their own ----

// The address sanitizer guards only what comes from the system allocator.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kMayMap = false;
#elif defined(__has_feature)
constexpr bool kMayMap = !__has_feature(address_sanitizer);
#else
constexpr bool kMayMap = true;
#endif

// Above this size the system allocator makes a fresh mapping anyway.
constexpr size_t kLargestMapped = 16 * kHugePage;

// Starts the mapping, and the block follows it. A null slot tells such a block from the others.
struct alignas(64) MappingHeader {
  size_t block_size;
  size_t mapped_size;
  uint8_t* slots[6];  // The last is the block's.
};
static_assert(sizeof(MappingHeader) == alignof(MappingHeader));

MappingHeader* header_of(void* block) { return static_cast<MappingHeader*>(block) - 1; }

// A zeroed block, padded to a multiple of `granule`, that comes fresh from the kernel and goes back
// to it. Memory that the system allocator has used before often stays in small pages whatever the
// hint.
void* map_block(size_t size, size_t granule) {
  const size_t mapped_size = (sizeof(MappingHeader) + size + granule - 1) / granule * granule;
  void* const area = mmap(nullptr, mapped_size + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const size_t lead = -reinterpret_cast<uintptr_t>(area) % kHugePage;
  uint8_t* const start = static_cast<uint8_t*>(area) + lead;
  if (lead > 0) munmap(area, lead);
  munmap(start + mapped_size, kHugePage - lead);
  advise_huge_pages(start, mapped_size);
  return new (start) MappingHeader{size, mapped_size, {}} + 1;
}

void* move_mapped_block(void* block, size_t size) {
  void* const moved = vek_malloc(size);
  if (!moved) return nullptr;
  std::memcpy(moved, block, std::min(size, header_of(block)->block_size));
  vek_free(block);
  return moved;
}

// ---- Any block ----

// The system does not touch fresh pages to clear them, so what is never used costs nothing.
void* allocate(size_t alignment, size_t size, bool cleared) {
  const bool huge = size >= kHugePage;
  if (kMayMap && huge && size <= kLargestMapped && alignment <= alignof(MappingHeader)) {
    return map_block(size, kSmallPage);
  }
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

void* vek_calloc_working_set(size_t count, size_t size) {
  constexpr size_t kSmallest = kHugePage / 8;  // Below this a huge page costs more than it saves.
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  if (kMayMap && bytes >= kSmallest && bytes <= kLargestMapped) return map_block(bytes, kHugePage);
  return vek_calloc(1, bytes);
}

void* vek_realloc(void* block, size_t size) {
  if (!block) return vek_malloc(size);
  if (size == 0) {
    vek_free(block);
    return nullptr;
  }

  uint8_t* old_system = system_block(block);
  if (!old_system) return move_mapped_block(block, size);

  // A block from vek_memalign may lie further into its system block than the default overhead.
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
  if (!block) return;
  if (uint8_t* system = system_block(block)) {
    std::free(system);
  } else {
    munmap(header_of(block), header_of(block)->mapped_size);
  }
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

}  // namespace vek
