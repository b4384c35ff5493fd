// What encoding and decoding share: contexts, statuses, capabilities and controls.
//
// A caller owns a zeroed CodecContext, initialises it over a codec's interface record
// (vek_encoder.h, vek_decoder.h), drives it from one thread at a time and destroys it. Unless a
// call says otherwise, it stores the status it returns in the context, gives
// VEK_CODEC_INVALID_PARAM for a null context and VEK_CODEC_ERROR for one that is not initialised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_api/vek_export.h"
#include "codec_api/vek_image.h"

// Changes whenever the layout of a record in this file does.
inline constexpr int VEK_CODEC_LAYOUT_VERSION = 3 + VEK_IMG_LAYOUT_VERSION;

enum vek_codec_err_t : int32_t {
  VEK_CODEC_OK = 0,
  VEK_CODEC_ERROR = 1,                // A failure that no other status describes.
  VEK_CODEC_NO_MEMORY = 2,            // An allocation failed.
  VEK_CODEC_ABI_CONFLICT = 3,         // Caller and library were built with different headers.
  VEK_CODEC_NOT_CAPABLE = 4,          // This codec does not offer what was asked for.
  VEK_CODEC_UNSUP_BITSTREAM = 5,      // The data is not a stream that the decoder can parse.
  VEK_CODEC_FEATURE_UNSUPPORTED = 6,  // The stream needs a feature that the decoder lacks.
  VEK_CODEC_FRAME_CORRUPTED = 7,      // The frame is damaged or incomplete.
  VEK_CODEC_INVALID_PARAM = 8,        // An argument or a setting is not acceptable.
  VEK_CODEC_ITERATION_DONE = 9,       // A list has no further element.
};

// Capability bits of any record. The bits from 16 up differ between encoders and decoders.
inline constexpr uint64_t VEK_CAPS_DECODES = 0x1;
inline constexpr uint64_t VEK_CAPS_ENCODES = 0x2;

enum vek_bit_depth : int32_t { VEK_BITS_8 = 8, VEK_BITS_10 = 10, VEK_BITS_12 = 12 };

struct CodecRational {
  int num;
  int den;
};

struct FixedBuffer {
  void* buf;
  size_t sz;  // In bytes.
};

// Cursor over output frames or packets. Set it to null before the first call of each series.
using CodecIterator = const void*;

struct CodecInterfaceRecord;  // One codec implementation.
struct CodecPrivate;          // The state of one instance.
struct vek_codec_dec_cfg;
struct vek_codec_enc_cfg;

// One encoder or decoder. Callers may read the fields; only the library writes them.
struct CodecContext {
  const char* name;
  const CodecInterfaceRecord* iface;  // Null unless the context is initialised.
  vek_codec_err_t status;             // Of the last call that stores one.
  const char* error_detail;           // Read it with vek_codec_error_detail.
  uint64_t init_flags;
  union {
    const vek_codec_dec_cfg* dec;
    const vek_codec_enc_cfg* enc;
  } config;            // The configuration in force.
  CodecPrivate* priv;  // Null unless the context is initialised.
};

// The library's version as a number, as a text, and the suffix of that text.
VEK_API int vek_codec_version();
VEK_API const char* vek_codec_version_str();
VEK_API const char* vek_codec_version_extra_str();

// The record's name, or "<invalid interface>" for null.
VEK_API const char* vek_codec_iface_name(const CodecInterfaceRecord* iface);

// The record's VEK_CAPS_ bits, or 0 for null.
VEK_API uint64_t vek_codec_get_caps(const CodecInterfaceRecord* iface);

// A constant text for any value, never null.
VEK_API const char* vek_codec_err_to_string(vek_codec_err_t status);

// The text of the context's last status, never null.
VEK_API const char* vek_codec_error(const CodecContext* ctx);

// Why the last call that stored a status failed, or null when it succeeded. Every failure leaves a
// text of its own, never that of an earlier call. The text is valid until the next call that uses
// the context.
VEK_API const char* vek_codec_error_detail(const CodecContext* ctx);

// Frees the instance, with every image and packet that it handed out.
VEK_API vek_codec_err_t vek_codec_destroy(CodecContext* ctx);

// Runs a control with its one argument, whose type must be exactly the one that the control
// documents (zq5_controls.h, zq5_encoder.h, zq5_decoder.h). Gives VEK_CODEC_INVALID_PARAM for id 0,
// VEK_CODEC_ERROR for an id that the codec does not know, and otherwise the control's own status.
VEK_API vek_codec_err_t vek_codec_control_(CodecContext* ctx, int control_id, ...);
