// Names that a program may well define for its own use at global scope, and that the library also
// uses inside: a table, a transform, a thread hook, a filter pass and classes. The README's example
// is linked with this file, and must link and run as it does alone.
#include <cstdint>

// Were the library's own copies global, the linker would refuse each of these as a second
// definition.
int bilinear_filters[8] = {0, 1, 2, 3, 4, 5, 6, 7};

void fadst4(const short* input, short* output) {
  for (int i = 0; i < 4; ++i) output[i] = input[3 - i];
}

void fpm_sync(void* data, int row) { *static_cast<int*>(data) = row; }

// Two inline definitions of a class by one name would be merged without a word instead.
struct MotionVector {
  double x;
  double y;

  double length_squared() const { return x * x + y * y; }
};

struct CommonState {
  MotionVector pan;
  int64_t frames;
};

struct EncoderInstance {
  CommonState common;
  int filter_level;
};

void apply_loop_filter(EncoderInstance& encoder, int level, bool, bool) {
  encoder.filter_level = level;
}

double pan_length_squared(const EncoderInstance& encoder) {
  return encoder.common.pan.length_squared();
}
