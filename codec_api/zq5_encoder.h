// The ZQ5 encoder: its interface record, its per-frame flags and its controls.
#pragma once

#include <cstdint>

#include "codec_api/vek_encoder.h"
#include "codec_api/vek_export.h"
#include "codec_api/zq5_controls.h"

// The record to initialise an encoder with, and a function that returns its address.
extern VEK_API const CodecInterfaceRecord vek_codec_zq5_cx_algo;
VEK_API const CodecInterfaceRecord* vek_codec_zq5_cx();

// Flags of vek_codec_encode. Unlike VEK_ENC_FORCE_KEY_FRAME they do not wait in the lookahead with
// their picture but act on the frame coded next, so use them with a lag of 0.

// Do not predict from this reference.
inline constexpr vek_enc_frame_flags VEK_ENC_NO_REF_LAST = 0x10000;
inline constexpr vek_enc_frame_flags VEK_ENC_NO_REF_GOLDEN = 0x20000;
inline constexpr vek_enc_frame_flags VEK_ENC_NO_REF_ALTREF = 0x200000;
// Any of these five has the frame refresh every reference whose NO_UPD flag is not set. NO_UPD and
// FORCE for the same reference conflict.
inline constexpr vek_enc_frame_flags VEK_ENC_NO_UPD_LAST = 0x40000;
inline constexpr vek_enc_frame_flags VEK_ENC_NO_UPD_GOLDEN = 0x400000;
inline constexpr vek_enc_frame_flags VEK_ENC_NO_UPD_ALTREF = 0x800000;
inline constexpr vek_enc_frame_flags VEK_ENC_FORCE_GOLDEN = 0x80000;
inline constexpr vek_enc_frame_flags VEK_ENC_FORCE_ALTREF = 0x1000000;
// Do not pass this frame's probabilities on to later frames.
inline constexpr vek_enc_frame_flags VEK_ENC_NO_UPD_ENTROPY = 0x100000;

enum vek_tuning : int32_t { VEK_TUNE_PSNR = 0, VEK_TUNE_SSIM = 1 };

enum vek_tune_content : int32_t {
  VEK_CONTENT_DEFAULT = 0,
  VEK_CONTENT_SCREEN = 1,
  VEK_CONTENT_INVALID = 2,  // The first value that is refused.
};

enum vek_superblock_size : int32_t {
  VEK_SUPERBLOCK_SIZE_64X64 = 0,
  VEK_SUPERBLOCK_SIZE_128X128 = 1,
  VEK_SUPERBLOCK_SIZE_DYNAMIC = 2,
};

// Adaptive quantization: what makes the quantizer vary within a frame.
enum AqMode : int32_t {
  AQ_NONE = 0,
  AQ_VARIANCE = 1,        // The variance of each block.
  AQ_COMPLEXITY = 2,      // The bits that each block is expected to take.
  AQ_CYCLIC_REFRESH = 3,  // A band of better quality that sweeps the picture. One pass only.
  AQ_DELTA_Q = 4,         // A delta coded with each superblock.
  AQ_MODE_COUNT = 5,
};

// The coded size as a fraction of the input size.
enum vek_scale_mode : int32_t {
  VEK_SCALE_NORMAL = 0,
  VEK_SCALE_4_5 = 1,
  VEK_SCALE_3_5 = 2,
  VEK_SCALE_1_2 = 3,
};

struct vek_scale_mode_arg {
  int horz_mode;  // A vek_scale_mode each.
  int vert_mode;
};

struct vek_active_map {
  uint8_t* map_bytes;  // One per 16x16 macroblock, row by row; nonzero is active.
  unsigned rows;       // Must be the frame size in macroblocks, rounded up.
  unsigned cols;
};

struct vek_reference_arg {
  int ref_kind;   // A zq5_reference_kind.
  vek_image img;  // The caller's planes, which hold or receive the frame.
};

struct zq5_reference_arg {
  int idx;        // Reference slot, 0..7.
  vek_image img;  // Filled in by the control.
};

// Controls for vek_codec_control_, beside those of zq5_controls.h. The argument is an int unless
// the comment opens with another type. A null pointer or a value out of range gives
// VEK_CODEC_INVALID_PARAM and changes nothing.
enum zq5_encoder_control : int32_t {
  // The references that the frame coded next may use, as a mask of zq5_reference_kind, 0..7. A
  // larger value is ignored, and a negative one lets it use all three. By default it may use all
  // that differ from one another.
  ZQ5_ENC_USE_REFERENCE = 7,
  // Any argument. There are no regions of interest: always VEK_CODEC_INVALID_PARAM.
  ZQ5_ENC_SET_ROI_MAP = 8,
  // vek_active_map*. Inactive macroblocks are skipped from the next frame on, in one pass and in
  // the last of two; a first pass measures every macroblock. Null `map_bytes` switches the map off,
  // which is the default, and so does an intra frame. The map holds across settings and
  // configurations that keep the size frames are coded at. Any change of that size switches it off,
  // even to one of as many macroblocks, whether a setting makes it or the encoder resizes frames
  // itself under rc_resize_allowed. Configurations count by the size that the last one before a
  // frame leaves, so a size tried and taken back before the next picture keeps the map. The map in
  // force given again changes nothing.
  ZQ5_ENC_SET_ACTIVE_MAP = 9,
  // vek_scale_mode_arg*. Codes the following frames at that fraction of g_w x g_h, at every
  // deadline, until g_w, g_h, rc_resize_allowed or a fixed scaled size changes, or another scale
  // mode is set. A first pass measures the pictures at their own size. Default VEK_SCALE_NORMAL.
  // The mode in force set again changes nothing, not even a size that the encoder has chosen
  // itself under rc_resize_allowed. Another mode takes the place of that size in one pass, and the
  // encoder's own resizing starts again from the new one; in the last of two passes, frames that
  // the pass codes smaller take the smaller form of the new mode's size.
  ZQ5_ENC_SET_SCALE_MODE = 11,
  // Speed, -8..8, default 0. The sign is ignored; larger is faster and compresses less.
  ZQ5_ENC_SET_CPU_USED = 13,
  // Hidden alt-ref frames, 0..2: none, one per group (the default), or in the last of two passes
  // possibly two. They need a lag of at least 2 and a deadline other than real time.
  ZQ5_ENC_SET_AUTO_ALT_REF = 14,
  // Loop-filter sharpness, 0..7, default 0. Larger smooths less. Key frames always use 0.
  ZQ5_ENC_SET_SHARPNESS = 16,
  // Any value, default 0. Stored and has no effect.
  ZQ5_ENC_SET_STATIC_THRESHOLD = 17,
  // int*. Receives the base quantizer index of the last frame, 0..255.
  ZQ5_ENC_GET_LAST_QUANTIZER = 19,
  // int*. Receives the same on the scale of the configuration, 0..63.
  ZQ5_ENC_GET_LAST_QUANTIZER_64 = 20,
  // Most pictures that are filtered into one alt-ref frame, 0..15, default 7.
  ZQ5_ENC_SET_ARNR_MAX_FRAMES = 21,
  // Strength of that filter, 0..6, default 5.
  ZQ5_ENC_SET_ARNR_STRENGTH = 22,
  // A vek_tuning, default VEK_TUNE_PSNR. VEK_TUNE_SSIM is refused; others have no effect.
  ZQ5_ENC_SET_TUNING = 24,
  // The quantizer of VEK_CQ and VEK_Q, 0..63, default 10.
  ZQ5_ENC_SET_CQ_LEVEL = 25,
  // Cap on a key frame's target, in percent of the average frame's. Any value; default 0: no cap.
  ZQ5_ENC_SET_MAX_INTRA_BITRATE_PCT = 26,
  // Cap on an inter frame's target, likewise.
  ZQ5_ENC_SET_MAX_INTER_BITRATE_PCT = 28,
  // Extra bits for golden frames under one-pass VEK_CBR, in percent. Any value, default 0.
  ZQ5_ENC_SET_GF_CBR_BOOST_PCT = 29,
  // 1 codes without loss, whatever the quantizer range, at the size that the caller has the frames
  // coded at: the encoder does not reduce it under rc_resize_allowed. 0..1, default 0.
  ZQ5_ENC_SET_LOSSLESS = 31,
  // log2 of the number of tile columns, 0..6, default 0; adjusted to what the width allows. Tile
  // columns are what threads share out, in the encoder and in the decoder.
  ZQ5_ENC_SET_TILE_COLUMNS = 32,
  // log2 of the number of tile rows, 0..2, default 0.
  ZQ5_ENC_SET_TILE_ROWS = 33,
  // Nonzero, the default, turns backward adaptation of the probabilities off, so that a decoder can
  // start a frame before it has finished the previous one. 0 compresses better, except under
  // g_resilience_flags, which turns backward adaptation off as well.
  ZQ5_ENC_SET_FRAME_PARALLEL_DECODING = 34,
  // An AqMode, 0..4, default AQ_NONE.
  ZQ5_ENC_SET_AQ_MODE = 35,
  // 0..1, default 0. Stored and has no effect.
  ZQ5_ENC_SET_FRAME_PERIODIC_BOOST = 36,
  // 0..6, default 0. Stored and has no effect.
  ZQ5_ENC_SET_NOISE_SENSITIVITY = 37,
  // A vek_tune_content, 0..1, default VEK_CONTENT_DEFAULT. Only AQ_CYCLIC_REFRESH heeds it.
  ZQ5_ENC_SET_TUNE_CONTENT = 38,
  // The vek_color_space written into the stream, 0..7, default VEK_CS_UNKNOWN. VEK_CS_SRGB needs
  // 4:4:4 pictures: it is refused unless g_profile is 1, and while subsampled pictures wait to be
  // coded. While it is set, a configuration of another profile is refused.
  ZQ5_ENC_SET_COLOR_SPACE = 39,
  // Least frames between golden frames, 0..24. Default 0: the encoder decides. One-pass VEK_Q
  // ignores this and the next, and keeps 8. With alt-ref frames neither goes past g_lag_in_frames
  // less 1, and the least never past the most.
  ZQ5_ENC_SET_MIN_GF_INTERVAL = 40,
  // Most frames between golden frames: 2..24 and not below the least. Default 0, as above.
  ZQ5_ENC_SET_MAX_GF_INTERVAL = 41,
  // vek_active_map*. Fills `map_bytes` with 1 for active and 0 for inactive macroblocks, as the
  // last frame left them in force.
  ZQ5_ENC_GET_ACTIVE_MAP = 42,
  // The colour range written into the stream, 0..1, default 0.
  ZQ5_ENC_SET_COLOR_RANGE = 43,
  // int[2]. The width and height at which to show the stream. They are not checked, and the stream
  // holds 1..65536. Unless both are positive, it is the size of the input. Default {0, 0}.
  ZQ5_ENC_SET_RENDER_SIZE = 44,
  // A vek_superblock_size, 0..2, default dynamic. Stored only: superblocks are always 64x64.
  ZQ5_ENC_SET_SUPERBLOCK_SIZE = 47,
};
