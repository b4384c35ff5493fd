#include "test/unit/round_trip.h"

#include <algorithm>
#include <cstddef>

#include "test/image_planes.h"
#include "test/md5_helper.h"

namespace libvek_test {
namespace {

// 0..255, unrelated to the value at any other point.
int white_noise(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t hash = x * 0x9e3779b1u + y * 0x7feb352du + seed * 0x846ca68bu;
  hash = (hash ^ hash >> 15) * 0x2c1b3c6du;
  return (hash ^ hash >> 13) * 0x297a2d39u >> 24;
}

// White noise on a grid, interpolated. The position is in quarter pixels, as is the grid's spacing.
int smooth_noise(int x, int y, int log2_spacing, int seed) {
  const int spacing = 1 << log2_spacing;
  const int col = x >> log2_spacing, right = x & (spacing - 1);
  const int row = y >> log2_spacing, down = y & (spacing - 1);
  const auto along = [&](int r) {
    return white_noise(col, r, seed) * (spacing - right) + white_noise(col + 1, r, seed) * right;
  };
  return (along(row) * (spacing - down) + along(row + 1) * down) >> (2 * log2_spacing);
}

int texture(int x, int y, int seed) {
  return (3 * smooth_noise(x, y, 6, seed) + smooth_noise(x, y, 3, seed)) / 4;
}

// The position is in luma pixels. The scene repeats, so that every tile has some of everything.
int scene_sample(int plane, int x, int y, int frame) {
  constexpr int kSceneWidth = 112, kSceneHeight = 96;
  constexpr int kStillBandTop = 56, kFlatBandTop = 76;
  constexpr int kObjectSize = 27;

  const int object_x = (x + 3 * frame) % kSceneWidth, object_y = (y + 2 * frame) % kSceneHeight;
  if (object_x >= kSceneWidth - kObjectSize && object_y >= 20 && object_y < 20 + kObjectSize) {
    return (object_x + 2 * object_y) / 7 % 2 ? 230 - 40 * plane : 25 + 30 * plane;
  }
  if (y % kSceneHeight >= kFlatBandTop) return 90 + 20 * plane + x % kSceneWidth / 16;
  if (y % kSceneHeight >= kStillBandTop) return texture(4 * x, 4 * y, plane);
  const int grain = white_noise(x, y, kImagePlanes * frame + plane) % 5 - 2;
  return std::clamp(texture(4 * x - 5 * frame, 4 * y + 3 * frame, plane) + grain, 0, 255);
}

}  // namespace

SyntheticPicture::SyntheticPicture(vek_img_fmt format, unsigned width, unsigned height, int frame,
                                   PictureContent content) {
  image_.fmt = format;
  image_.bit_depth = 8;
  image_.w = image_.d_w = width;
  image_.h = image_.d_h = height;
  image_.x_chroma_shift = format != VEK_IMG_FMT_I444 && format != VEK_IMG_FMT_I440;
  image_.y_chroma_shift = format != VEK_IMG_FMT_I444 && format != VEK_IMG_FMT_I422;
  samples_.resize(size_t{width} * height +
                  size_t{2} * plane_width(image_, VEK_PLANE_U) * plane_height(image_, VEK_PLANE_U));

  uint8_t* next = samples_.data();
  for (int plane = 0; plane < kImagePlanes; ++plane) {
    const int shift_x = plane ? image_.x_chroma_shift : 0;
    const int shift_y = plane ? image_.y_chroma_shift : 0;
    const int columns = plane_width(image_, plane), rows = plane_height(image_, plane);
    image_.planes[plane] = next;
    image_.strides[plane] = columns;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        *next++ = content == kRandomNoise ? white_noise(x, y, kImagePlanes * frame + plane)
                                          : scene_sample(plane, x << shift_x, y << shift_y, frame);
      }
    }
  }
}

std::string picture_digest(const vek_image& image) {
  MD5 md5;
  md5.AddImage(&image);
  return std::to_string(image.d_w) + 'x' + std::to_string(image.d_h) + ' ' + md5.Get();
}

uint64_t picture_squared_error(const vek_image& a, const vek_image& b) {
  uint64_t sum = 0;
  for (int plane = 0; plane < kImagePlanes; ++plane) {
    for (unsigned y = 0; y < plane_height(a, plane); ++y) {
      const auto row_a = plane_row(a, plane, y), row_b = plane_row(b, plane, y);
      for (size_t x = 0; x < row_a.size(); ++x) {
        const int difference = row_a[x] - row_b[x];
        sum += difference * difference;
      }
    }
  }
  return sum;
}

vek_codec_enc_cfg encoder_config_for(vek_img_fmt format, unsigned width, unsigned height) {
  vek_codec_enc_cfg cfg;
  vek_codec_enc_config_default(vek_codec_zq5_cx(), &cfg, 0);
  cfg.g_profile = format != VEK_IMG_FMT_I420 && format != VEK_IMG_FMT_YV12;
  cfg.g_w = width;
  cfg.g_h = height;
  cfg.g_lag_in_frames = 0;
  return cfg;
}

void starve_one_pass_cbr(vek_codec_enc_cfg& cfg) {
  cfg.g_timebase = {1, 4};
  cfg.rc_end_usage = VEK_CBR;
  cfg.rc_target_bitrate = 2;
  cfg.rc_max_quantizer = 30;
  cfg.rc_resize_allowed = 1;
}

void starve_last_pass_vbr(vek_codec_enc_cfg& cfg) {
  cfg.rc_end_usage = VEK_VBR;
  cfg.rc_target_bitrate = 5;
  cfg.rc_max_quantizer = 30;
  cfg.rc_resize_allowed = 1;
}

std::string CodecHandle::error_detail() const {
  const char* detail = vek_codec_error_detail(&context_);
  return detail ? detail : "";
}

PacketEncoder::PacketEncoder(const vek_codec_enc_cfg& cfg, uint64_t deadline)
    : deadline_(deadline) {
  init_status_ = vek_codec_enc_init_ver(&context_, vek_codec_zq5_cx(), &cfg, VEK_INIT_MEASURE_PSNR,
                                        VEK_ENC_INIT_VERSION);
}

vek_codec_err_t PacketEncoder::reconfigure(const vek_codec_enc_cfg& cfg) {
  return vek_codec_enc_config_set(&context_, &cfg);
}

vek_codec_err_t PacketEncoder::encode(const vek_image& image, int64_t pts,
                                      vek_enc_frame_flags flags) {
  const vek_codec_err_t status = vek_codec_encode(&context_, &image, pts, 1, flags, deadline_);
  collect_output();
  return status;
}

vek_codec_err_t PacketEncoder::flush() {
  vek_codec_err_t status;
  do {
    status = vek_codec_encode(&context_, nullptr, 0, 1, 0, deadline_);
  } while (collect_output() && status == VEK_CODEC_OK);
  return status;
}

bool PacketEncoder::collect_output() {
  const bool succeeded = context_.status == VEK_CODEC_OK;
  const size_t earlier_packets = packets.size();
  uint64_t squared_error = 0;
  bool found = false;
  CodecIterator cursor = nullptr;
  while (const vek_codec_cx_pkt* packet = vek_codec_get_cx_data(&context_, &cursor)) {
    found = true;
    if (packet->kind == VEK_PACKET_PSNR) {
      squared_error = packet->data.psnr.sse[0];
    } else if (packet->kind == VEK_PACKET_FIRST_PASS_STATS) {
      const auto* bytes = static_cast<const uint8_t*>(packet->data.first_pass_stats.buf);
      statistics.insert(statistics.end(), bytes, bytes + packet->data.first_pass_stats.sz);
    } else {
      const FramePacket& frame = packet->data.frame;
      const auto* bytes = static_cast<const uint8_t*>(frame.buf);
      packets.push_back({.bytes = {bytes, bytes + frame.sz},
                         .pts = frame.pts,
                         .is_key = (frame.flags & VEK_FRAME_IS_KEY) != 0,
                         .is_droppable = (frame.flags & VEK_FRAME_IS_DROPPABLE) != 0,
                         .digest = {},
                         .squared_error = squared_error});
      if (on_packet) on_packet();
    }
  }
  if (succeeded && packets.size() > earlier_packets) {
    const vek_image* preview = vek_codec_get_preview_frame(&context_);
    if (preview) packets.back().digest = picture_digest(*preview);
  }
  return found;
}

const char* decode_mode_name(DecodeMode mode) {
  return mode == kSerialDecoding ? "Serial" : mode == kTileWorkers ? "TileWorkers" : "FrameWorkers";
}

PacketDecoder::PacketDecoder(DecodeMode mode, unsigned threads) {
  const vek_codec_dec_cfg cfg = {mode == kSerialDecoding ? 1 : threads, 0, 0};
  const uint64_t flags = mode == kFrameWorkers ? VEK_INIT_PARALLEL_FRAMES : 0;
  init_status_ =
      vek_codec_dec_init_ver(&context_, vek_codec_zq5_dx(), &cfg, flags, VEK_DEC_INIT_VERSION);
}

vek_codec_err_t PacketDecoder::decode(std::span<const uint8_t> packet) {
  const vek_codec_err_t status =
      vek_codec_decode(&context_, packet.data(), static_cast<unsigned>(packet.size()),
                       reinterpret_cast<void*>(packet_count_++), 0);
  collect_output();
  return status;
}

vek_codec_err_t PacketDecoder::flush() {
  const vek_codec_err_t status = vek_codec_decode(&context_, nullptr, 0, nullptr, 0);
  collect_output();
  return status;
}

void PacketDecoder::collect_output() {
  CodecIterator cursor = nullptr;
  while (const vek_image* image = vek_codec_get_frame(&context_, &cursor)) {
    const auto packet = static_cast<int>(reinterpret_cast<intptr_t>(image->user_data));
    pictures.push_back({packet, picture_digest(*image)});
    if (on_picture) on_picture(packet, *image);
  }
}

}  // namespace libvek_test
