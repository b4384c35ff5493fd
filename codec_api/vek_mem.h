// Aligned memory on top of the system allocator, and the x87 state helpers.
//
// The allocation calls return null when the system allocator fails or the size cannot be
// represented. Their blocks go back through vek_free or vek_realloc, never through free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek {

// An uninitialised block at a multiple of `alignment`, which must be a power of two.
void* vek_memalign(size_t alignment, size_t size);

// The same, zeroed.
void* vek_memalign_zeroed(size_t alignment, size_t size);

// An uninitialised block aligned to 16 bytes. A size of 0 gives a valid block.
void* vek_malloc(size_t size);

// A zeroed block of count x size bytes aligned to 16.
void* vek_calloc(size_t count, size_t size);

// As vek_calloc, for the few large arrays that every frame writes all over. Those of 256 KiB to
// 32 MiB are padded to whole huge pages, which takes up to 2 MiB more and spares hundreds of page
// faults. vek_realloc moves such a block into an ordinary one.
void* vek_calloc_working_set(size_t count, size_t size);

// Resizes `block`, keeping its contents; the result is aligned to 16 bytes. A null block is
// allocated afresh, and a size of 0 frees the block and gives null. On failure the old block
// stays valid.
void* vek_realloc(void* block, size_t size);

// Releases a block. Null is ignored.
void vek_free(void* block);

// Leaves MMX mode (EMMS), so that x87 code may follow a kernel that used the MMX registers.
void vek_reset_mmx_state();

// Load and read the calling thread's x87 control word, which is the low 16 bits of the argument.
void vek_winx64_fldcw(uint64_t control_word);
uint16_t vek_winx64_fstcw();

}  // namespace vek
