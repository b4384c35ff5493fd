// The generated clips that several suites read. Each function gives the first `limit` frames.
#pragma once

#include "test/y4m_video_source.h"
#include "test/yuv_video_source.h"

namespace libvek_test {

inline constexpr char kCollageClip[] = "pryndo_collage_w352h288.yuv";
inline constexpr char kTrafficClip[] = "traffic_444.y4m";

// A time base of about 1/30 s whose time stamps do not convert to whole encoder ticks.
inline constexpr CodecRational kUnevenTimebase = {33333333, 1000000000};

// Up to 140 frames with flat and busy regions.
inline I420VideoSource collage_clip(unsigned limit, CodecRational timebase = {1, 30}) {
  return {kCollageClip, 352, 288, timebase.den, timebase.num, 0, limit};
}

// Up to 40 frames whose last superblock column and row hold only 16 pixels.
inline I420VideoSource odd_size_clip(unsigned limit) {
  return {"pryndo_odd.yuv", 208, 144, 30, 1, 0, limit};
}

// Up to 140 frames of 352x288 in 4:4:4, which needs profile 1.
inline Y4mVideoSource traffic_clip(unsigned limit) { return {kTrafficClip, 0, limit}; }

}  // namespace libvek_test
