// make_seeds OUTDIR writes the first inputs of the fuzz targets to
// OUTDIR/{decoder,encoder,y4m,webm}.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test/fuzz/encoder_script.h"
#include "test/fuzz/fuzz_input.h"
#include "test/fuzz/random_stream.h"
#include "test/unit/round_trip.h"
#include "test/unit/webm_document.h"

namespace libvek_test {
namespace {

using std::filesystem::path;

// `Contents` needs contiguous one-byte elements, as std::string and Bytes have, because the
// element count is passed on as the number of bytes.
template <typename Contents>
void write_seed(const path& directory, const std::string& name, const Contents& contents) {
  // Does nothing if the directory exists, so the writers can share one and run in any order.
  std::filesystem::create_directories(directory);
  std::ofstream file(directory / name, std::ios::binary);
  file.write(reinterpret_cast<const char*>(contents.data()), std::ssize(contents));
  // A failed open also shows up here, since it leaves the stream in a failed state. The flush
  // comes before the check because a full disk may only be noticed once the buffer is written out,
  // and the destructor would not report it.
  require(file.flush().good(), "the seed can be written");
}

// ---- Decoder ----

// Tiny, since the encoder runs under the fuzzer's instrumentation.
struct Clip {
  const char* name;
  vek_img_fmt format = VEK_IMG_FMT_I420;
  unsigned width = 40, height = 24;
  int frames = 4;
  unsigned lag = 0;
  bool resilient = false;
  bool shrinks = false;  // From the third frame on.
  // Pairs of control id and value, applied in this order before the first frame.
  std::vector<std::pair<int, int>> controls = {};
};

// clang-format off
const Clip kClips[] = {
    {.name = "adapting", .width = 72, .controls = {{ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0}}},
    {.name = "altref", .width = 24, .frames = 8, .lag = 8,
     .controls = {{ZQ5_ENC_SET_MIN_GF_INTERVAL, 4}, {ZQ5_ENC_SET_MAX_GF_INTERVAL, 4}}},
    {.name = "tiles", .width = 512, .height = 8, .frames = 3,
     .controls = {{ZQ5_ENC_SET_TILE_COLUMNS, 1}, {ZQ5_ENC_SET_TILE_ROWS, 1}}},
    {.name = "tile_rows", .width = 16, .height = 136, .controls = {{ZQ5_ENC_SET_TILE_ROWS, 2}}},
    {.name = "segments", .format = VEK_IMG_FMT_I422, .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_VARIANCE}}},
    {.name = "delta_q", .format = VEK_IMG_FMT_I440, .resilient = true,
     .controls = {{ZQ5_ENC_SET_AQ_MODE, AQ_DELTA_Q}}},
    {.name = "lossless", .format = VEK_IMG_FMT_I444, .width = 13, .height = 9,
     .controls = {{ZQ5_ENC_SET_LOSSLESS, 1}}},
    {.name = "scaled", .width = 70, .height = 34, .shrinks = true},
};
// clang-format on

std::vector<CodedPacket> encode_clip(const Clip& clip) {
  constexpr int kSpeed = 5;
  constexpr unsigned kKbps = 30;
  vek_codec_enc_cfg cfg = encoder_config_for(clip.format, clip.width, clip.height);
  cfg.g_lag_in_frames = clip.lag;
  cfg.g_resilience_flags = clip.resilient;
  cfg.rc_target_bitrate = kKbps;
  PacketEncoder encoder(cfg);
  encoder.control(ZQ5_ENC_SET_CPU_USED, kSpeed);
  // These come after the speed, so a clip could override it.
  for (const auto& [id, value] : clip.controls) encoder.control(id, value);

  for (int frame = 0; frame < clip.frames; ++frame) {
    vek_scale_mode_arg scale = {VEK_SCALE_1_2, VEK_SCALE_4_5};
    // Set ahead of the encode call so that the third frame is already scaled: a width of 70 is
    // halved to 35.
    if (clip.shrinks && frame == 2) encoder.control(ZQ5_ENC_SET_SCALE_MODE, &scale);
    encoder.encode(SyntheticPicture(clip.format, clip.width, clip.height, frame).image(), frame);
  }
  // With a lag, frames can still be queued at this point; "altref" has a lag as long as the clip,
  // 8 frames. The count below holds only after they have been drained.
  encoder.flush();
  require(std::ssize(encoder.packets) == clip.frames, "the encoder codes every frame");
  // `packets` is a member of a local object, so a plain return would copy it.
  return std::move(encoder.packets);
}

// Each clip is encoded once and its packets are reused for every decode mode; only the options
// byte differs between those files. append_packet aborts on a packet of 32768 bytes or more, which
// limits how large a clip can be.
void write_encoded_seeds(const path& directory) {
  for (const Clip& clip : kClips) {
    // Holds the place of the options byte, which has to come before the packets.
    Bytes input(1);
    for (const CodedPacket& packet : encode_clip(clip)) append_packet(input, packet.bytes);
    for (const DecodeMode mode : kDecodeModes) {
      // Overwrites the whole byte, so all option flags above the mode stay off.
      input[0] = mode;
      write_seed(directory, std::string(clip.name) + '_' + decode_mode_name(mode), input);
    }
  }
}

void write_random_seeds(const path& directory) {
  constexpr struct {
    FrameSize size;
    int frames, seeds;
  } kShapes[] = {{{5, 3}, 24, 12},   {{24, 17}, 12, 24}, {{70, 40}, 8, 24}, {{66, 66}, 6, 12},
                 {{20, 140}, 6, 12}, {{520, 8}, 4, 12},  {{1030, 2}, 2, 6}, {{4104, 1}, 1, 3}};
  constexpr int kOptionStride = 37;  // Odd, so that no combination of options comes twice.
  constexpr int kLeastTiledWidth = 512;
  int seed = 0;
  for (const auto& [size, frames, seeds] : kShapes) {
    // `seed` runs on across the shapes, which keeps file names and streams distinct, while `i`
    // restarts, so the second seed of each shape is the one with its own frame memory. Seed 12,
    // for example, gets 12 * 37 % 128 = 60, or 0x3c: many threads, inverted tile order, no loop
    // filter, aligned planes and mode 0.
    for (int i = 0; i < seeds; ++i, ++seed) {
      // The decoder's own memory makes for slow runs, so few seeds ask for it.
      Bytes input(1, seed * kOptionStride % kOwnFrameMemory + (i == 1 ? kOwnFrameMemory : 0));
      // Two of every three wide streams get tile workers, 8 of the 12 at width 520. The other
      // option bits are kept.
      if (size.width >= kLeastTiledWidth && i % 3)
        input[0] = (input[0] & ~kDecodeModeMask) | kTileWorkers;
      append_random_stream(input, seed, size, frames);
      write_seed(directory, "random_" + std::to_string(seed), input);
    }
  }
}

// ---- Encoder ----

ScriptStep configure(unsigned vek_codec_enc_cfg::*member, uint8_t code) {
  // The member has to be listed in kScriptFields; otherwise the index is the table's length, which
  // names no entry. As the index goes into the file, reordering the table changes what existing
  // scripts mean.
  const auto index = std::ranges::find(kScriptFields, member, &ScriptField::member) - kScriptFields;
  // `code` is an input to script_value, not the value itself: for a bitrate, whose `most` is 2000,
  // code 20 comes to 2000 * 20^3 / 248^3, rounded down to 1.
  return {kConfigure, static_cast<uint8_t>(index), code};
}

// The same lookup for controls, with the same condition that `id` is in the table.
ScriptStep control(int id, uint8_t code) {
  const auto index = std::ranges::find(kScriptControls, id, &ScriptControl::id) - kScriptControls;
  return {kControl, static_cast<uint8_t>(index), code};
}

// Every plot is played from every opening.
void write_script_seeds(const path& directory) {
  using Config = vek_codec_enc_cfg;
  constexpr ScriptStep kTwoPictures = {kEncodeScene, 1, 1}, kManyPictures = {kEncodeScene, 15, 1};
  constexpr ScriptStep kConstantRate = {kSetRateMode, VEK_CBR, VEK_KF_AUTO};
  // clang-format off
  constexpr ScriptOpening kOpenings[] = {
      // Width, height, layout, deadline, speed, passes, lag, decoding.
      {23, 17, 0, 0, 0, 1, 25, kSerialDecoding},
      {39, 26, 1, 0, 2, 1, 9, kFrameWorkers},
      {34, 39, 2, 0, 4, 0, 16, kSerialDecoding},
      {71, 66, 0, 1, 7, 0, 0, kSerialDecoding},
      {12, 20, 3, 2, 1, 0, 1, kSerialDecoding},
      {kFirstWideCode + 4, 8, 0, 1, 5, 0, 0, kTileWorkers},
  };
  // Operands left out are 0, so {kEncodeNoise} is a single picture. Configure steps at the head of
  // a plot act before the encoder is created, later ones on the running encoder. Sizes are codes
  // too: {kResize, 50, 40} asks for 51x41.
  const std::pair<const char*, std::vector<ScriptStep>> plots[] = {
      {"groups", {control(ZQ5_ENC_SET_AUTO_ALT_REF, 2), control(ZQ5_ENC_SET_MAX_GF_INTERVAL, 8),
                  kManyPictures, {kEncodeFlagged, 1}, {kEncodeNoise}, {kEndFirstPass}, kTwoPictures}},
      {"segments", {kConstantRate, control(ZQ5_ENC_SET_AQ_MODE, AQ_CYCLIC_REFRESH), kTwoPictures,
                    {kSetActiveMap, 0x35}, kTwoPictures, control(ZQ5_ENC_SET_AQ_MODE, AQ_VARIANCE),
                    {kEncodeFlagged, 0, 0x49}, {kReadState}, {kEncodeScene, 3, 0}}},
      {"sizes", {kTwoPictures, {kSetScale, VEK_SCALE_1_2, VEK_SCALE_4_5}, kTwoPictures, {kFlush},
                 {kResize, 50, 40}, {kSetRenderSize, 40, 30}, kTwoPictures, {kSetLayout, 3},
                 kTwoPictures, {kSetReference, ZQ5_REFERENCE_LAST}, kTwoPictures}},
      {"fixed", {configure(&Config::rc_resize_allowed, 1), configure(&Config::rc_scaled_width, 11),
                 configure(&Config::rc_scaled_height, 6), kTwoPictures,
                 {kSetScale, VEK_SCALE_1_2, VEK_SCALE_NORMAL}, kTwoPictures, {kResize, 50, 40},
                 kTwoPictures, configure(&Config::rc_scaled_width, 5), kTwoPictures}},
      {"starved", {configure(&Config::rc_target_bitrate, 20), configure(&Config::rc_resize_allowed, 1),
                   configure(&Config::rc_dropframe_thresh, 30), kConstantRate, {kSetTimeBase, 1, 2},
                   {kEncodeScene, 11, 5}, {kMoveClock, 3, 2}, {kSetDeadline, 1}, kManyPictures}},
  };
  // clang-format on
  for (const auto& [name, steps] : plots) {
    // By reference, because the address gives the opening's number in the file name.
    for (const ScriptOpening& opening : kOpenings) {
      // The structs are written as raw bytes, which works because all their members are single
      // bytes and leave no padding. "groups" has 7 steps, so its scripts take 8 + 7 * 3 = 29
      // bytes.
      std::string script(reinterpret_cast<const char*>(&opening), sizeof(opening));
      script.append(reinterpret_cast<const char*>(steps.data()), steps.size() * sizeof(ScriptStep));
      // The inner parentheses make a std::string first; `name + '_'` would be pointer arithmetic.
      write_seed(directory, name + ('_' + std::to_string(&opening - kOpenings)), script);
    }
  }
}

// The frames are tiny because a packet holds many of them and must still fit its 15-bit size: at
// 8x8, a tile's noise is at most 16 * 16 / 2 = 128 bytes.
void write_superframe_seeds(const path& directory) {
  constexpr int kSeeds = 24, kPackets = 3;
  for (int seed = 0; seed < kSeeds; ++seed) {
    Bytes input(1, kFrameWorkers | (seed % 4 ? kManyThreads : 0));
    append_random_superframes(input, seed, {8, 8}, kPackets);
    write_seed(directory, "superframes_" + std::to_string(seed), input);
  }
}

// ---- Readers ----

void write_y4m_seeds(const path& directory) {
  // The bytes of a frame of 7x5 pixels.
  constexpr std::pair<const char*, size_t> kLayouts[] = {
      {"420jpeg", 59}, {"420mpeg2", 59}, {"420paldv", 59},  {"420p10", 118},
      {"422", 75},     {"422jpeg", 75},  {"422p12", 150},   {"411", 55},
      {"444", 105},    {"444p10", 210},  {"444alpha", 140}, {"mono", 35}};
  for (const auto& [layout, frame_bytes] : kLayouts) {
    // Odd dimensions round the chroma planes up: 4:2:0 takes 35 + 2 * (4 * 3) = 59 bytes. A wrong
    // size would put the next FRAME header out of place.
    const std::string planes(frame_bytes, 'x');
    const std::string file = std::string("YUV4MPEG2 W7 H5 F30:1 Ip A1:1 C") + layout + "\nFRAME\n" +
                             planes + "FRAME Xnote\n" + planes;
    // The options byte says that a probe has already taken 4 bytes, "YUV4".
    constexpr char kProbedBytes = 4;
    write_seed(directory, layout, kProbedBytes + file);
    // Here the count of probed bytes is 0, so the same file is read from its start.
    write_seed(directory, layout + std::string("_to_420"), static_cast<char>(kOnly420) + file);
  }
}

// Unlike the Y4M seeds, these get no options byte in front.
void write_webm_seeds(const path& directory) {
  using namespace webm_document;
  write_seed(directory, "sized", two_track_document(true));
  write_seed(directory, "unsized", two_track_document(false));
  write_seed(
      directory, "overstated",
      document(track(1, kVideo, "V_ZQ5"), unsized(Id::kInfo, overstated(Id::kTitle)), false));
}

}  // namespace
}  // namespace libvek_test

int main(int argc, char** argv) {
  using namespace libvek_test;
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s OUTDIR\n", argv[0]);
    return EXIT_FAILURE;
  }
  // Three writers share the decoder directory, so their name prefixes must stay distinct or one
  // seed would replace another.
  const path root = argv[1];
  write_encoded_seeds(root / "decoder");
  write_random_seeds(root / "decoder");
  write_script_seeds(root / "encoder");
  write_superframe_seeds(root / "decoder");
  write_y4m_seeds(root / "y4m");
  write_webm_seeds(root / "webm");
  return EXIT_SUCCESS;
}
