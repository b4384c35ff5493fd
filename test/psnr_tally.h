// Sums up the PSNR packets of one pass.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "codec_api/vek_encoder.h"

namespace libvek_test {

// What a frame without error reports, in decibels.
inline constexpr int kMaxPsnr = 100;

// Every figure is of whole frames.
struct PsnrTally {
  unsigned frames = 0;
  double sum = 0;
  double lowest = kMaxPsnr;
  uint64_t squared_error = 0;

  void Add(const vek_codec_cx_pkt* pkt) {
    const PsnrPacket& measured = pkt->data.psnr;
    ++frames;
    sum += measured.psnr[0];
    lowest = std::min(lowest, measured.psnr[0]);
    squared_error += measured.sse[0];
  }

  double Average() const { return frames ? sum / frames : 0.0; }

  // The PSNR alone would not do: a tiny error is capped to kMaxPsnr as well.
  void ExpectLossless(unsigned expected_frames) const {
    EXPECT_EQ(expected_frames, frames);
    EXPECT_GE(lowest, kMaxPsnr);
    EXPECT_EQ(0u, squared_error);
  }
};

}  // namespace libvek_test
