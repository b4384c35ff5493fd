// The encoder's outer loop: takes source pictures in, decides which to code next, and codes it.
// Failures are raised on the common state's error record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/bitstream/packer.h"
#include "encoder/encoder_instance.h"

namespace vek {

struct CodedFrame {
  size_t size;     // 0 for a dropped frame and in the first pass.
  unsigned flags;  // CodedFrameFlag bits.
  CallerTime caller_time;
};

void zq5_apply_encoding_flags(EncoderInstance& cpi, vek_enc_frame_flags flags);

// Why a picture cannot join the stream under `config`; null if it can. The intake checks it with
// the settings in force, which a caller may check beforehand with those that it will put in force.
const char* zq5_format_conflict(const EncoderInstance& cpi, const EncoderConfig& config,
                                const Yv12Buffer& picture);

// Copies `source` into the lookahead.
void zq5_receive_raw_frame(EncoderInstance& cpi, uint32_t flags, const Yv12Buffer& source,
                           int64_t start_time, int64_t end_time, CallerTime caller_time);

// Codes one frame after the used part of `output`. False when there is nothing to code yet; `flush`
// stops waiting for the lookahead to fill.
bool zq5_get_compressed_data(EncoderInstance& cpi, OutputBuffer& output, bool flush,
                             CodedFrame& frame);

int zq5_get_quantizer(const EncoderInstance& cpi);

// These describe a frame of the pool without copying it. False when there is none.
bool zq5_get_preview_raw_frame(const EncoderInstance& cpi, Yv12Buffer& frame);
bool zq5_get_last_show_frame(const EncoderInstance& cpi, Yv12Buffer& frame);

}  // namespace vek
