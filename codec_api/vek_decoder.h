// The decoding calls. Initialise a context, then for each packet call vek_codec_decode and drain
// vek_codec_get_frame; at the end of the stream flush and drain once more.
//
// vek_codec.h has the statuses that all calls share. In addition, peeking, asking for stream
// information or decoding with an encoder gives VEK_CODEC_NOT_CAPABLE.
#pragma once

#include <cstdint>

#include "codec_api/vek_codec.h"
#include "codec_api/vek_export.h"
#include "codec_api/vek_frame_buffer.h"
#include "codec_api/vek_image.h"

// The `version` argument of vek_codec_dec_init_ver.
inline constexpr int VEK_DEC_INIT_VERSION = 3 + VEK_CODEC_LAYOUT_VERSION;

// Capability bits of a decoder.
inline constexpr uint64_t VEK_CAPS_SLICE_OUTPUT = 0x10000;           // Takes a PutSliceFn.
inline constexpr uint64_t VEK_CAPS_FRAME_OUTPUT = 0x20000;           // Takes a PutFrameFn.
inline constexpr uint64_t VEK_CAPS_CALLER_FRAME_BUFFERS = 0x400000;  // Takes frame memory.

// Init flag: given more than one thread, decode up to 8 frames at once. Output then lags the input.
inline constexpr uint64_t VEK_INIT_PARALLEL_FRAMES = 0x80000;

// Any value is accepted, and each field defaults to 0.
struct vek_codec_dec_cfg {
  unsigned threads;  // Most threads to use; 0 and 1 decode on the caller's thread alone.
  unsigned width;    // Carried but not read: the stream states its own size.
  unsigned height;
};

struct vek_codec_stream_info {
  unsigned size;   // The caller sets this to sizeof(vek_codec_stream_info).
  unsigned width;  // In pixels; 0 when the data does not state a frame size.
  unsigned height;
  unsigned is_key_frame;
};

// Callbacks of decoders that push their output: a finished frame, or rows of one.
using PutFrameFn = void (*)(void* user_data, const vek_image* image);
using PutSliceFn = void (*)(void* user_data, const vek_image* image, unsigned first_row,
                            unsigned rows);

// Makes `ctx` a decoder. `cfg` is copied and may be null. `flags` are VEK_INIT_ bits.
// Fails with VEK_CODEC_ABI_CONFLICT unless `version` is VEK_DEC_INIT_VERSION and the record was
// built for this interface, with VEK_CODEC_INVALID_PARAM for a null record, and with
// VEK_CODEC_NOT_CAPABLE when the record is no decoder or does not admit a flag. After a failure
// there is nothing to destroy.
VEK_API vek_codec_err_t vek_codec_dec_init_ver(CodecContext* ctx, const CodecInterfaceRecord* iface,
                                               const vek_codec_dec_cfg* cfg, uint64_t flags,
                                               int version);

// Reads the header of one frame without a context. Gives VEK_CODEC_INVALID_PARAM for a null or
// empty argument or too small an `info->size`, and VEK_CODEC_UNSUP_BITSTREAM for foreign or
// truncated data.
VEK_API vek_codec_err_t vek_codec_peek_stream_info(const CodecInterfaceRecord* iface,
                                                   const uint8_t* data, unsigned size,
                                                   vek_codec_stream_info* info);

// Reports the size of the first key frame or intra-only frame that the decoder was given, and
// whether that was a key frame; zeros before one. A later change of size is not reported here
// (ZQ5_DEC_GET_FRAME_SIZE has the last frame's). Sets `info->size` to
// sizeof(vek_codec_stream_info). Gives VEK_CODEC_INVALID_PARAM for a null `info` or too small an
// `info->size`.
VEK_API vek_codec_err_t vek_codec_get_stream_info(CodecContext* ctx, vek_codec_stream_info* info);

// Decodes one packet, which the caller may reuse on return. Null `data` with size 0 flushes; one
// without the other is VEK_CODEC_INVALID_PARAM. `user_data` comes back on the packet's images. The
// ZQ5 decoder ignores `deadline`.
//
// Foreign or damaged data gives VEK_CODEC_UNSUP_BITSTREAM or VEK_CODEC_FRAME_CORRUPTED, a stream
// that starts with neither a key frame nor an intra-only frame VEK_CODEC_ERROR, and a frame that
// finds no memory, also when the caller's GetFrameBufferFn fails, VEK_CODEC_NO_MEMORY. The context
// stays usable: output resumes at the next key frame or intra-only frame. When frames are decoded
// in parallel, a call returns the status and detail of the packet of the call before (a flush those
// of the last packet), once that packet's frames have ended: what serial decoding returns for that
// packet. A call refused for its own arguments, such as data of size 0, carries no packet: it is
// answered at once in every mode, and the answer for the packet before comes with the next call.
VEK_API vek_codec_err_t vek_codec_decode(CodecContext* ctx, const uint8_t* data, unsigned size,
                                         void* user_data, int64_t deadline);

// The next picture to show, or null when none is ready or an argument is unusable. Stores no
// status. The image is the decoder's, valid until the next get-frame, decode or destroy call.
VEK_API vek_image* vek_codec_get_frame(CodecContext* ctx, CodecIterator* iterator);

// Register an output callback. A null one is VEK_CODEC_INVALID_PARAM. A codec without
// VEK_CAPS_FRAME_OUTPUT or VEK_CAPS_SLICE_OUTPUT, such as the ZQ5 decoder, gives VEK_CODEC_ERROR.
// Only the bit is tested: the ZQ5 encoder, whose VEK_CAPS_MEASURES_PSNR is the same bit as
// VEK_CAPS_SLICE_OUTPUT, keeps a put-slice callback and never calls it.
VEK_API vek_codec_err_t vek_codec_register_put_frame_cb(CodecContext* ctx, PutFrameFn callback,
                                                        void* user_data);
VEK_API vek_codec_err_t vek_codec_register_put_slice_cb(CodecContext* ctx, PutSliceFn callback,
                                                        void* user_data);

// Has the decoder take the memory of its frames from the caller. A null function is
// VEK_CODEC_INVALID_PARAM. Gives VEK_CODEC_ERROR once vek_codec_decode has been given a packet,
// whether or not it decoded, and for a codec without VEK_CAPS_CALLER_FRAME_BUFFERS.
VEK_API vek_codec_err_t vek_codec_set_frame_buffer_functions(CodecContext* ctx,
                                                             GetFrameBufferFn get,
                                                             ReleaseFrameBufferFn release,
                                                             void* user_data);
