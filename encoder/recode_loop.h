// Sets a frame's size, quantizer, probabilities and segments and codes its blocks: once or, in the
// last pass, again and again at other quantizers until the frame fits its budget.
#pragma once

#include <algorithm>
#include <cstdint>

#include "encoder/bitstream/packer.h"
#include "encoder/encoder_instance.h"
#include "encoder/rate/rate_model.h"

namespace vek {

// Leaves the frame ready to be filtered and packed. Trial packs go after the used part of
// `scratch`.
void encode_frame_blocks(EncoderInstance& cpi, OutputBuffer& scratch);

// The state of the search for a frame's q index at one frame size.
struct QSearch {
  int q;
  int bottom;  // The rate control's range.
  int top;
  int low;  // What the attempts so far have left of it.
  int high;
  int recodes = 0;
  bool overshoot_seen = false;
  bool undershoot_seen = false;

  void rule_out_q_and_below() { low = std::min(q + 1, high); }
  void rule_out_q_and_above() { high = std::max(q - 1, low); }

  // The bracket may be upside down, and then its lower end counts.
  void clamp_q() { q = q < low ? low : std::min(q, high); }
};

enum RecodeVerdict : uint8_t { kKeepFrame, kRecodeFrame, kResizeFrame };

// Whether to code the frame again, after an attempt at search.q that came to
// cpi.rc.coded_frame_bits. For kRecodeFrame, `search` holds the q index to try.
RecodeVerdict judge_attempt(EncoderInstance& cpi, const FrameSizeBounds& bounds, QSearch& search);

// A key frame that only the interval asked for should not stand out, so it aims at an error
// between half and all of `ambient_error`, that of the frame before it. Moves search.q towards
// that for an attempt of `bits` whose error was `error` (at least 1).
void match_ambient_error(int64_t ambient_error, int64_t error, int bits,
                         const FrameSizeBounds& bounds, QSearch& search);

}  // namespace vek
