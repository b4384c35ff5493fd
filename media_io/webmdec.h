// Reader of WebM files whose first video track holds ZQ5 video. It streams: only the frame being
// handed out is in memory. The file must be seekable and stays the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codec_api/vek_codec.h"
#include "codec_api/vek_export.h"

// What is known about an input file. The caller supplies `file`; the reader fills the rest.
struct VideoInputInfo {
  FILE* file;
  uint32_t width;
  uint32_t height;
  uint32_t fourcc;  // First character in the lowest byte.
  CodecRational frame_rate;
};

class WebmDemuxer;

// Owned by the caller and zero-filled before use.
struct WebmInput {
  WebmDemuxer* demuxer;   // Owned: the parser and its position in the file.
  uint8_t* buffer;        // Owned: the frame buffer allocated last.
  int video_track_index;  // The track's number in the file.
  uint64_t timestamp_ns;  // Of the frame read last, as is is_key_frame.
  int is_key_frame;
  int reached_eos;
};

// Returns 1 with `input` described (frame rate 0/0) and the reader before the first frame, or 0
// with the file rewound for another probe and nothing held.
VEK_API int file_is_webm(WebmInput* state, VideoInputInfo* input);

// Reads the next frame into `*buffer`, which has room for `*size` bytes, and stores its length in
// `*size`. A longer frame replaces `*buffer` by one that the reader owns. Returns 0, 1 at the end
// of the stream, or -1 on an error.
VEK_API int webm_read_frame(WebmInput* state, uint8_t** buffer, size_t* size);

// Estimates the frame rate from the first second, at most 50 frames, and returns to the first
// frame. Returns 0, or -1 with the rate 0/0 when no frame can be read.
VEK_API int webm_guess_framerate(WebmInput* state, VideoInputInfo* input);

VEK_API void webm_free(WebmInput* state);
