// The implementation side of the codec interface: the record a codec fills in, the head of its
// private state, its packet list, and the way deep code reports errors. Callers do not need it.
#pragma once

#include <csetjmp>
#include <cstdarg>
#include <cstdint>

#include "codec_api/vek_codec.h"
#include "codec_api/vek_decoder.h"
#include "codec_api/vek_encoder.h"

namespace vek {

// Changes whenever the layout of CodecInterfaceRecord does.
inline constexpr int VEK_IFACE_RECORD_VERSION = 5;

}  // namespace vek

// The head of every implementation's private state, which its init allocates zeroed. Like
// CodecInterfaceRecord, vek_codec.h declares it, so it is defined at global scope.
struct CodecPrivate {
  // Why the member that runs fails, or null. The interface clears it before each member that
  // returns a status, so a member sets it on failure and nothing else.
  const char* error_detail;
  uint64_t init_flags;
  PutFrameFn put_frame;
  void* put_frame_user_data;
  PutSliceFn put_slice;
  void* put_slice_user_data;
  FixedBuffer destination;  // What is left of the buffer given to vek_codec_set_cx_data_buf.
  unsigned pad_before;
  unsigned pad_after;
  vek_codec_cx_pkt relocated_packet;  // The last packet copied to the destination.
  unsigned total_encoders;            // Contexts that one vek_codec_encode call drives.
  // Encode calls that the interface refused before they reached the codec. An encoder hands out no
  // packet twice across a refused call, so it must know of these.
  unsigned refused_encodes;
};

namespace vek {

// `args` is positioned at the argument that follows the control id.
using ControlHandler = vek_codec_err_t (*)(CodecPrivate* priv, va_list args);

// A row of a control table. The table ends with {-1, nullptr}; a row with id 0 matches any control.
struct ControlMapEntry {
  int id;
  ControlHandler handler;
};

// The defaults of one usage.
struct EncoderConfigMapEntry {
  int usage;
  vek_codec_enc_cfg cfg;
};

// An encoder's place among those that vek_codec_enc_init_multi_ver makes.
struct MultiEncoderConfig {
  unsigned total_encoders;
  unsigned encoder_id;  // 0 is the last context, with the lowest resolution.
  CodecRational down_sampling;
  void* shared_low_res_info;  // From the record's `get_multi_res_info`.
};

}  // namespace vek

// One codec. It fills either the decoder members or the encoder members. The public calls have
// checked their arguments by the time a member runs.
struct CodecInterfaceRecord {
  const char* name = nullptr;
  int abi_version = 0;  // VEK_IFACE_RECORD_VERSION.
  uint64_t caps = 0;
  // Sets `ctx->priv`; `multi` is null for a lone codec. When it fails with `ctx->priv` set, destroy
  // follows, so the error detail must then be a text that outlives the private state. When it fails
  // before there is a private state, it may leave its reason in `ctx->error_detail`.
  vek_codec_err_t (*init)(CodecContext* ctx, const vek::MultiEncoderConfig* multi) = nullptr;
  vek_codec_err_t (*destroy)(CodecPrivate* priv) = nullptr;
  const vek::ControlMapEntry* controls = nullptr;

  // Decoder members.
  vek_codec_err_t (*peek_stream_info)(const uint8_t* data, unsigned size,
                                      vek_codec_stream_info* info) = nullptr;
  vek_codec_err_t (*get_stream_info)(CodecPrivate* priv, vek_codec_stream_info* info) = nullptr;
  vek_codec_err_t (*decode)(CodecPrivate* priv, const uint8_t* data, unsigned size, void* user_data,
                            int64_t deadline) = nullptr;
  vek_image* (*get_frame)(CodecPrivate* priv, CodecIterator* iterator) = nullptr;
  vek_codec_err_t (*set_frame_buffer_functions)(CodecPrivate* priv, GetFrameBufferFn get,
                                                ReleaseFrameBufferFn release,
                                                void* user_data) = nullptr;

  // Encoder members. The last three are optional.
  int usage_count = 0;
  const vek::EncoderConfigMapEntry* usages = nullptr;
  vek_codec_err_t (*encode)(CodecPrivate* priv, const vek_image* image, int64_t pts,
                            uint64_t duration, vek_enc_frame_flags flags,
                            uint64_t deadline) = nullptr;
  const vek_codec_cx_pkt* (*get_cx_data)(CodecPrivate* priv, CodecIterator* iterator) = nullptr;
  vek_codec_err_t (*set_config)(CodecPrivate* priv, const vek_codec_enc_cfg* cfg) = nullptr;
  FixedBuffer* (*get_global_headers)(CodecPrivate* priv) = nullptr;
  vek_image* (*get_preview)(CodecPrivate* priv) = nullptr;
  vek_codec_err_t (*get_multi_res_info)(const vek_codec_enc_cfg* cfg,
                                        void** shared_low_res_info) = nullptr;
};

namespace vek {

// The packets of one encode call. It holds the records only, not the bytes they point to.
struct CodecPacketList {
  static constexpr unsigned kMaxPackets = 256;

  unsigned count;
  unsigned capacity;  // At most kMaxPackets.
  vek_codec_cx_pkt packets[kMaxPackets];
};

// Appends a copy of `packet`, or gives VEK_CODEC_ERROR when the list is full.
vek_codec_err_t vek_codec_pkt_list_add(CodecPacketList& list, const vek_codec_cx_pkt& packet);

// The packet at the cursor, which moves on, or null at the end.
const vek_codec_cx_pkt* vek_codec_pkt_list_get(const CodecPacketList& list,
                                               CodecIterator* iterator);

// Where deep code leaves an error. To arm it, call setjmp on `jump_target` and set `armed`; clear
// `armed` again on every way out of that function.
struct InternalErrorInfo {
  vek_codec_err_t error_code;
  int has_detail;
  char detail[80];
  int armed;
  jmp_buf jump_target;
};

// Records `code` and, unless `format` is null, a detail of at most 78 characters. If the record is
// armed, its setjmp then returns `code`: that must happen on the arming thread, with no lock held
// and no destructor pending in between. If it is not, the call returns.
[[gnu::format(printf, 3, 4)]] void vek_internal_error(InternalErrorInfo& info, vek_codec_err_t code,
                                                      const char* format, ...);

}  // namespace vek
