// The ZQ5 decoder: its interface record and its controls.
#pragma once

#include <cstdint>

#include "codec_api/vek_decoder.h"
#include "codec_api/vek_export.h"
#include "codec_api/zq5_controls.h"

// The record to initialise a decoder with, and a function that returns its address.
extern VEK_API const CodecInterfaceRecord vek_codec_zq5_dx_algo;
VEK_API const CodecInterfaceRecord* vek_codec_zq5_dx();

// The argument of the reference controls of zq5_controls.h.
struct ZQ5RefFrame {
  int selector;  // A zq5_reference_kind, or for ZQ5_GET_REFERENCE a slot 0..7.
  vek_image img;
};

// Writes the clear form of the `count` bytes at `input`, which lie in the caller's packet.
using vek_decrypt_cb = void (*)(void* user_data, const uint8_t* input, uint8_t* output, int count);

struct ZQ5DecryptInit {
  vek_decrypt_cb decrypt;
  void* user_data;
};

// Controls for vek_codec_control_. The argument is an int unless the comment opens with another
// type. A getter gives VEK_CODEC_INVALID_PARAM for a null pointer and VEK_CODEC_ERROR before the
// first packet. Those marked "serial", and those of zq5_controls.h, give VEK_CODEC_NOT_CAPABLE
// while frames are decoded in parallel, whatever the argument.
enum zq5_decoder_control : int32_t {
  // Any argument. There are no debug displays: always VEK_CODEC_NOT_CAPABLE.
  ZQ5_DEC_SET_DEBUG_OPTION_1 = 4,
  ZQ5_DEC_SET_DEBUG_OPTION_2 = 5,
  ZQ5_DEC_SET_DEBUG_OPTION_3 = 6,
  ZQ5_DEC_SET_DEBUG_OPTION_4 = 7,
  // int*, serial. Receives the mask of the reference slots that the last frame refreshed: 0 after
  // one that failed.
  ZQ5_DEC_GET_LAST_REF_UPDATES = 256,
  // int*. Receives nonzero when the last frame handed out is damaged. VEK_CODEC_ERROR until a frame
  // has been decoded; until one has been handed out, it succeeds and writes nothing.
  ZQ5_DEC_GET_FRAME_CORRUPTED = 257,
  // ZQ5DecryptInit*, or null (the default) for none. The callback is applied to the superframe
  // index, the padding between frames and, in serial decoding, the uncompressed header and the tile
  // sizes. Compressed headers and tile data are read as they are. So is all of a frame decoded in
  // parallel, but for the first bytes of its header, which are read through the callback to find
  // the stream's size and the end of a frame that shows an existing one.
  ZQ5_DEC_SET_DECRYPTOR = 259,
  // int[2], serial. Receives the width and height of the last frame.
  ZQ5_DEC_GET_FRAME_SIZE = 260,
  // int[2], serial. Receives the width and height at which the stream asks to be shown.
  ZQ5_DEC_GET_RENDER_SIZE = 261,
  // unsigned*. Receives the bits per sample.
  ZQ5_DEC_GET_BIT_DEPTH = 262,
  // Alignment of the first pixel of each plane: 0 (the default) or a power of two, 32..1024.
  // Anything else is VEK_CODEC_INVALID_PARAM. For frames in parallel, set it before the first
  // packet: later, it reaches only the first of the frame workers.
  ZQ5_DEC_SET_BYTE_ALIGNMENT = 263,
  // Nonzero decodes tile columns from right to left, which must give the same pictures. Default 0.
  // It takes effect only when set before the first packet.
  ZQ5_DEC_SET_INVERT_TILE_ORDER = 264,
  // Nonzero leaves out the loop filter: faster, but the pictures drift. Default 0. For frames in
  // parallel, set it before the first packet: later, it reaches only the first of the frame
  // workers.
  ZQ5_DEC_SET_SKIP_LOOP_FILTER = 265,
  // Any argument. There is no bit accounting: always VEK_CODEC_NOT_CAPABLE.
  ZQ5_DEC_GET_ACCOUNTING = 266,
  // Any value, default 0. Stored only: every tile is decoded.
  ZQ5_DEC_SET_DECODE_TILE_ROW = 268,
  ZQ5_DEC_SET_DECODE_TILE_COL = 269,
};
