// The functions through which a caller supplies the memory of the decoder's frames. They may be
// called on any of the decoder's threads, but never two at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct CodecFrameBuffer {
  uint8_t* data;
  size_t size;  // In bytes.
  void* priv;   // The provider's handle. Only a buffer that has one is released.
};

// Fills `buffer` with at least `min_size` bytes and returns 0, or returns a negative value. The
// memory needs no alignment, is not cleared, and is the decoder's until it is released. A negative
// value, a null `data` or a `size` below `min_size` fails the frame with VEK_CODEC_NO_MEMORY.
using GetFrameBufferFn = int (*)(void* user_data, size_t min_size, CodecFrameBuffer* buffer);

// Takes back a buffer that the decoder no longer refers to. The result is ignored. By the time the
// decoder is destroyed, every buffer that has a handle has been released.
using ReleaseFrameBufferFn = int (*)(void* user_data, CodecFrameBuffer* buffer);
