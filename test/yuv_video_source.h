// Sources that read raw planar frames, stored back to back without any header.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

#include "test/file_video_source.h"
#include "test/image_planes.h"

namespace libvek_test {

// Delivers the frames from `start` up to `limit`, or up to the first that the file lacks in full.
class YUVVideoSource : public FileVideoSource {
 public:
  YUVVideoSource(std::string file_name, vek_img_fmt format, unsigned width, unsigned height,
                 int rate_numerator, int rate_denominator, unsigned start, unsigned limit)
      : FileVideoSource(std::move(file_name), start, limit) {
    rate_numerator_ = rate_numerator;
    rate_denominator_ = rate_denominator;
    YUVVideoSource::SetSize(width, height, format);
  }

  void Begin() override {
    ASSERT_NO_FATAL_FAILURE(open_test_data(file_name_, input_file_));
    ASSERT_EQ(0, std::fseek(input_file_.get(), static_cast<long>(start_ * raw_size_), SEEK_SET));
    frame_ = start_;
    FillFrame();
  }

  vek_image* img() const override { return frame_ < limit_ ? img_.get() : nullptr; }

  virtual void SetSize(unsigned width, unsigned height, vek_img_fmt format) {
    if (width == width_ && height == height_ && format == format_) return;
    img_.reset();
    ASSERT_TRUE(IsRawFormat(format)) << "Format " << format;
    img_.reset(vek_img_alloc(nullptr, format, width, height, 1));
    ASSERT_NE(img_, nullptr);
    width_ = width;
    height_ = height;
    format_ = format;
    raw_size_ = 0;
    for_each_row(*img_, [&](std::span<uint8_t> row) { raw_size_ += row.size(); });
  }

 protected:
  // Row by row, because the image pads odd sizes and the file does not.
  void FillFrame() override {
    ASSERT_NE(input_file_, nullptr);
    if (!img()) return;
    uint64_t bytes_read = 0;
    for_each_row(*img_, [&](std::span<uint8_t> row) {
      bytes_read += std::fread(row.data(), 1, row.size(), input_file_.get());
    });
    if (bytes_read != raw_size_) limit_ = frame_;
  }

  OwnedImage img_;
  uint64_t raw_size_ = 0;  // The bytes of one frame in the file.
  unsigned width_ = 0;
  unsigned height_ = 0;
  vek_img_fmt format_ = {};

 private:
  static bool IsRawFormat(vek_img_fmt format) {
    const int layout = format & ~VEK_IMG_FMT_FLAG_16BIT;
    return layout == VEK_IMG_FMT_I420 || layout == VEK_IMG_FMT_I422 || layout == VEK_IMG_FMT_I440 ||
           layout == VEK_IMG_FMT_I444;
  }
};

class I420VideoSource : public YUVVideoSource {
 public:
  I420VideoSource(std::string file_name, unsigned width, unsigned height, int rate_numerator,
                  int rate_denominator, unsigned start, unsigned limit)
      : YUVVideoSource(std::move(file_name), VEK_IMG_FMT_I420, width, height, rate_numerator,
                       rate_denominator, start, limit) {}
};

}  // namespace libvek_test
