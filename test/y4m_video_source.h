// The source that reads a Y4M clip, in the size, rate and format that its header states.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "media_io/y4minput.h"
#include "test/file_video_source.h"

namespace libvek_test {

inline bool has_y4m_extension(std::string_view file_name) {
  constexpr std::string_view kExtension = ".y4m";
  return file_name.size() > kExtension.size() && file_name.ends_with(kExtension);
}

// Delivers the frames from `start` up to `limit`. A shorter clip repeats its last frame; a damaged
// frame fails the test.
class Y4mVideoSource : public FileVideoSource {
 public:
  Y4mVideoSource(std::string file_name, unsigned start, unsigned limit)
      : FileVideoSource(std::move(file_name), start, limit) {}
  ~Y4mVideoSource() override { CloseSource(); }

  void Begin() override {
    ASSERT_NO_FATAL_FAILURE(OpenSource());
    ReadSourceToStart();
  }

  vek_image* img() const override { return frame_ < limit_ ? img_.get() : nullptr; }

 protected:
  virtual void OpenSource() {
    CloseSource();
    open_test_data(file_name_, input_file_);
  }

  virtual void ReadSourceToStart() {
    ASSERT_NE(input_file_, nullptr);
    ASSERT_EQ(0, y4m_input_open(&y4m_, input_file_.get(), nullptr, 0, /*only_420=*/0))
        << "Bad header in " << file_name_;
    rate_numerator_ = y4m_.rate_num;
    rate_denominator_ = y4m_.rate_den;
    frame_ = 0;
    FillFrame();
    while (frame_ < start_) Next();
  }

  void FillFrame() override {
    ASSERT_NE(input_file_, nullptr);
    if (frame_ >= limit_) return;
    ASSERT_GE(y4m_input_fetch_frame(&y4m_, input_file_.get(), img_.get()), 0)
        << "Frame " << frame_ << " of " << file_name_ << " is damaged";
  }

  void CloseSource() {
    y4m_input_close(&y4m_);
    y4m_ = {};
    *img_ = {};
    input_file_.reset();
  }

  // Only a descriptor: its planes lie in the reader's buffer.
  std::unique_ptr<vek_image> img_ = std::make_unique<vek_image>();
  Y4mInput y4m_ = {};
};

}  // namespace libvek_test
