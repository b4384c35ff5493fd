// Where the drivers get their frames: the source interfaces, and the sources that need no file.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec_api/vek_codec.h"
#include "codec_api/vek_image.h"
#include "test/test_random.h"

namespace libvek_test {

struct ImageDeleter {
  void operator()(vek_image* image) const { vek_img_free(image); }
};
using OwnedImage = std::unique_ptr<vek_image, ImageDeleter>;

// A clip of raw frames. Call Begin, then Next until img() is null.
class VideoSource {
 public:
  virtual ~VideoSource() = default;

  // Makes the first frame current, also when the clip has been read before.
  virtual void Begin() = 0;
  virtual void Next() = 0;

  // The current frame, valid until the next Begin or Next, or null once frame() reaches limit().
  virtual vek_image* img() const = 0;

  // In units of timebase().
  virtual int64_t pts() const = 0;
  virtual uint64_t duration() const = 0;
  virtual CodecRational timebase() const = 0;

  // Both are indices within the whole clip, wherever the source starts.
  virtual unsigned frame() const = 0;
  virtual unsigned limit() const = 0;
};

// Blank 4:2:0 frames at 30 per second.
class DummyVideoSource : public VideoSource {
 public:
  DummyVideoSource() { AllocateImage(); }

  void Begin() override {
    frame_ = 0;
    FillFrame();
  }

  void Next() override {
    ++frame_;
    FillFrame();
  }

  vek_image* img() const override { return frame_ < limit_ ? img_.get() : nullptr; }
  int64_t pts() const override { return frame_; }
  uint64_t duration() const override { return 1; }
  CodecRational timebase() const override { return {1, 30}; }
  unsigned frame() const override { return frame_; }
  unsigned limit() const override { return limit_; }

  void SetLimit(unsigned limit) { limit_ = limit; }

  // A new size leaves the image unfilled until the next Begin or Next.
  void SetSize(unsigned width, unsigned height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    AllocateImage();
  }

 protected:
  virtual void FillFrame() {
    if (img_) std::memset(img_->data, 0, fill_size_);
  }

  OwnedImage img_;
  size_t fill_size_ = 0;  // The bytes of the image's block, padding included.
  unsigned limit_ = 100;
  unsigned frame_ = 0;
  unsigned width_ = 80;
  unsigned height_ = 64;
  vek_img_fmt format_ = VEK_IMG_FMT_I420;

 private:
  void AllocateImage() {
    constexpr size_t kAlignment = 32;
    img_.reset(vek_img_alloc(nullptr, format_, width_, height_, kAlignment));
    ASSERT_NE(img_, nullptr);
    const size_t stride = (img_->w + kAlignment - 1) / kAlignment * kAlignment;
    fill_size_ = stride * img_->h * img_->bits_per_pixel / 8;
  }
};

// Reproducible noise and blank frames in turn, half a second of each.
class RandomVideoSource : public DummyVideoSource {
 public:
  explicit RandomVideoSource(int seed = TestRandom::kDefaultSeed) : random_(seed), seed_(seed) {}

  void Begin() override {
    random_.Reset(seed_);
    DummyVideoSource::Begin();
  }

 protected:
  void FillFrame() override {
    constexpr unsigned kPeriod = 30;
    if (!img_ || frame_ % kPeriod >= kPeriod / 2) return DummyVideoSource::FillFrame();
    for (size_t i = 0; i < fill_size_; ++i) img_->data[i] = random_.Draw8();
  }

  TestRandom random_;
  int seed_;
};

// A stream of compressed frames. Call Begin, then Next until frame_data() is null.
class CompressedVideoSource {
 public:
  virtual ~CompressedVideoSource() = default;

  virtual void Begin() = 0;
  virtual void Next() = 0;
  virtual const uint8_t* frame_data() const = 0;
  virtual size_t frame_size() const = 0;
  virtual unsigned frame_number() const = 0;  // From 0.
};

}  // namespace libvek_test
