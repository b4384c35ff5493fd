// An encoder instance whose lookahead a test fills directly, for the stages that analyse pictures
// before they are coded. Its error record is not armed.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "encoder/frame_driver.h"
#include "test/unit/owned_frame.h"

using namespace vek;

namespace libvek_test {

// Varies in both directions and slowly enough for a motion search to find its way.
inline int rolling_texture(int x, int y) {
  return static_cast<int>(128 + 50 * std::sin(x / 5.0) + 50 * std::sin(y / 6.0 + x / 23.0));
}

class QueuedEncoder {
 public:
  QueuedEncoder(int width, int height, int shift_x = 1, int shift_y = 1)
      : picture_(width, height, shift_x, shift_y) {
    EncoderConfig config{};
    config.profile = shift_x && shift_y ? 0 : 1;
    config.bit_depth = config.input_bit_depth = 8;
    config.width = width;
    config.height = height;
    config.frame_rate = 30;
    config.target_bits_per_second = 200'000;
    config.lag_in_frames = MAX_LAG_BUFFERS;
    config.worst_qindex = 255;
    config.arnr_max_frames = 7;
    config.arnr_strength = 5;
    config.max_threads = 1;

    pthread_mutex_init(&pool_.mutex, nullptr);
    zq5_initialize_enc();
    zq5_convolve_init();
    cpi_ = zq5_create_compressor(config, pool_);
  }
  QueuedEncoder(const QueuedEncoder&) = delete;
  QueuedEncoder& operator=(const QueuedEncoder&) = delete;
  ~QueuedEncoder() {
    zq5_remove_compressor(cpi_);
    pthread_mutex_destroy(&pool_.mutex);
  }

  EncoderInstance& instance() { return *cpi_; }

  // Queues a picture whose pixels are value(plane, x, y).
  template <typename Function>
  void push(Function value) {
    picture_.paint(value);
    zq5_receive_raw_frame(*cpi_, 0, picture_, 0, 1, {0, 1});
    EXPECT_EQ(cpi_->cm.error.error_code, VEK_CODEC_OK);
  }

 private:
  OwnedFrame picture_;
  FrameBufferPool pool_{};
  EncoderInstance* cpi_;
};

}  // namespace libvek_test
