// Probes a WebM file, estimates its frame rate and reads it to its end or its first error.
#include <cstring>

#include "media_io/webmdec.h"
#include "test/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VideoInputInfo input = {};
  input.file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  WebmInput state = {};
  if (file_is_webm(&state, &input)) {
    webm_guess_framerate(&state, &input);
    uint8_t* frame = nullptr;
    size_t frame_size = 0;
    while (webm_read_frame(&state, &frame, &frame_size) == 0) {
      libvek_test::require(frame_size == 0 || memmem(data, size, frame, frame_size),
                           "the frame is a piece of the file");
    }
    webm_free(&state);
  }
  std::fclose(input.file);
  return 0;
}
