// The uncompressed frame header: its reader, and the fields that the stream peek reads as well.
#pragma once

#include "common/frame_syntax.h"
#include "decoder/decoder_instance.h"
#include "vek_dsp/bit_buffer.h"

namespace vek {

// What the header says beyond the state that it leaves in the instance.
struct FrameHeader {
  int shown_pool_index;  // If the frame only shows an existing one.
  int compressed_size;   // Otherwise, the bytes of the compressed header.
};

// Reads the header into `pbi`, sizes the new frame and the context buffers, and takes the frame's
// references. Errors are raised on `cm.error`.
FrameHeader zq5_read_uncompressed_header(DecoderInstance& pbi, ReadBitBuffer& rb);

// 0 to 4.
int zq5_read_profile(ReadBitBuffer& rb);

// The stream does not code these settings.
inline void read_sequence_header(SequenceHeader& header) { header = kSequenceHeader; }

bool zq5_read_sync_code(ReadBitBuffer& rb);

// The field of a frame that is neither a key frame nor error resilient.
FrameContextReset zq5_read_context_reset(ReadBitBuffer& rb, bool intra_only);

// Each 1 to 65536.
void zq5_read_frame_size(ReadBitBuffer& rb, int& width, int& height);

}  // namespace vek
