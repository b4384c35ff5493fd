// What the sources that read a clip of the test data have in common.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "test/test_data.h"
#include "test/video_source.h"

namespace libvek_test {

// Counts the frames from `start` up to `limit`, each one tick of the time base long.
class FileVideoSource : public VideoSource {
 public:
  void Next() override {
    ++frame_;
    FillFrame();
  }

  int64_t pts() const override { return frame_; }
  uint64_t duration() const override { return 1; }
  CodecRational timebase() const override { return {rate_denominator_, rate_numerator_}; }
  unsigned frame() const override { return frame_; }
  unsigned limit() const override { return limit_; }

 protected:
  FileVideoSource(std::string file_name, unsigned start, unsigned limit)
      : file_name_(std::move(file_name)), start_(start), limit_(limit) {}

  // Reads the file's next frame into the image.
  virtual void FillFrame() = 0;

  std::string file_name_;
  OwnedFile input_file_;
  unsigned start_;
  unsigned limit_;
  unsigned frame_ = 0;
  int rate_numerator_ = 0;
  int rate_denominator_ = 0;
};

}  // namespace libvek_test
