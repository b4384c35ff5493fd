// Encodes a Y4M clip, decodes the result and prints size, bitrate, quality, time, memory and the
// settings as one line of JSON. The clip is read afresh for every pass, so that the memory figure
// is the codec's.

#include <sys/resource.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec_api/vek_decoder.h"
#include "codec_api/vek_encoder.h"
#include "codec_api/zq5_decoder.h"
#include "codec_api/zq5_encoder.h"
#include "media_io/y4minput.h"

namespace {

using Bytes = std::vector<uint8_t>;

// std::exit does not unwind the stack, so an open Clip or codec context in a caller is left for
// the end of the process to clear up. Since this never returns, code after a failed test may rely
// on the test having passed.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "codec_bench: %s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

// The codec must be the context that the failed call used, because the detailed message is read
// from it. The general text for the status is used when the context has no detail.
void check(vek_codec_err_t status, const CodecContext& codec) {
  if (status == VEK_CODEC_OK) return;
  const char* detail = vek_codec_error_detail(&codec);
  fail(detail ? detail : vek_codec_err_to_string(status));
}

// Quality and kbps are optional because "not given" has to differ from any number: a quality of 0
// is a valid request, and an absent kbps keeps the encoder's default.
struct Options {
  std::string clip;
  std::optional<int> quality;
  std::optional<int> kbps;
  int passes = 1;
  bool realtime = false;
  int speed = 0;
  int threads = 1;
};

// The whole text must be a number: "12x" stops from_chars before the end and is refused, and a
// number too large for an int sets the error. An empty text fails too, which is how an option
// without its value is reported.
int parse_number(std::string_view option, std::string_view text, int lowest, int highest) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.begin(), text.end(), value);
  if (error != std::errc{} || end != text.end() || value < lowest || value > highest) {
    fail(std::string(option) + " takes a number from " + std::to_string(lowest) + " to " +
         std::to_string(highest));
  }
  return value;
}

vek_codec_enc_cfg default_configuration() {
  vek_codec_enc_cfg cfg;
  vek_codec_enc_config_default(vek_codec_zq5_cx(), &cfg, 0);
  return cfg;
}

constexpr const char* kUsage =
    "usage: codec_bench CLIP.y4m [--quality Q | --kbps N] [--passes 1|2] [--realtime] "
    "[--speed S] [--threads T]";

void print_help() {
  std::printf(
      "%s\n"
      "Encodes an 8-bit Y4M clip, decodes the stream and prints one line of JSON: its size, the\n"
      "bitrate reached, PSNR, encode and decode seconds, peak memory and the settings.\n"
      "  CLIP.y4m      the clip; the build generates some in build/release/clips\n"
      "  --quality Q   a constant quantizer, 0 (best) to 63; without it, a target bitrate\n"
      "  --kbps N      the target bitrate in kbit/s (default %u)\n"
      "  --passes P    1, or 2 for a first pass that gathers statistics (default 1)\n"
      "  --realtime    one pass at a constant bitrate, without lag, at the realtime deadline\n"
      "  --speed S     0 (slowest, the default) to 8 (fastest)\n"
      "  --threads T   1 (the default) to 64 threads for the encoder and the decoder; the\n"
      "                encoder asks for T tile columns, rounded down to a power of two\n"
      "  -h, --help    prints these lines\n",
      kUsage, default_configuration().rc_target_bitrate);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // Moves `i` on to the value, so that the loop does not meet it again as an argument of its
    // own. At the end of the list it hands over an empty text, which parse_number refuses. `word`
    // still names the option in the message.
    const auto number = [&](int lowest, int highest) {
      return parse_number(word, ++i < argc ? argv[i] : "", lowest, highest);
    };
    if (word == "--quality") {
      options.quality = number(0, 63);
    } else if (word == "--kbps") {
      options.kbps = number(1, INT_MAX);
    } else if (word == "--passes") {
      options.passes = number(1, 2);
    } else if (word == "--realtime") {
      options.realtime = true;
    } else if (word == "--speed") {
      options.speed = number(0, 8);
    } else if (word == "--threads") {
      options.threads = number(1, 64);
    } else if (word == "--help" || word == "-h") {
      print_help();
      std::exit(EXIT_SUCCESS);
    } else if (!word.starts_with('-') && options.clip.empty()) {
      // Only the first bare word is the clip; a second one falls through to the error below.
      options.clip = word;
    } else {
      fail("unexpected argument " + std::string(word) + "; codec_bench --help lists the arguments");
    }
  }
  // These tests wait until all words are read, because the options may come in any order.
  if (options.clip.empty()) fail(kUsage);
  if (options.quality && options.kbps) fail("give either --quality or --kbps");
  // A --kbps with --realtime is allowed, as it sets the rate that the constant bitrate aims at.
  if (options.realtime && (options.quality || options.passes == 2)) {
    fail("--realtime is one pass at a constant bitrate");
  }
  return options;
}

class Clip {
 public:
  explicit Clip(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    if (!file_) fail("cannot open " + path);
    if (y4m_input_open(&y4m_, file_, nullptr, 0, /*only_420=*/0) != 0) {
      fail(path + " is not a Y4M clip");
    }
    if (y4m_.bit_depth != 8) fail(path + " is not 8-bit");
  }
  // The destructor closes the file, so a copy would close it a second time.
  Clip(const Clip&) = delete;
  ~Clip() {
    y4m_input_close(&y4m_);
    std::fclose(file_);
  }

  const Y4mInput& header() const { return y4m_; }

  // Null at the end.
  const vek_image* next_frame() {
    // The result is negative for an error, zero at the end and positive for a frame. The pointer
    // returned is to the one `image_` member, so a caller must be done with a frame before it asks
    // for the next.
    const int result = y4m_input_fetch_frame(&y4m_, file_, &image_);
    if (result < 0) fail("the clip has a damaged frame");
    return result ? &image_ : nullptr;
  }

 private:
  FILE* file_;
  Y4mInput y4m_{};
  vek_image image_{};
};

// Adds up the wall time of the calls that it is given.
class Stopwatch {
 public:
  // The result is returned so that the caller can test it with the clock already stopped. It is
  // held in a variable in between, so the call must return a value and not void.
  auto time(auto call) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = call();
    elapsed_ += std::chrono::steady_clock::now() - start;
    return result;
  }
  double seconds() const { return elapsed_.count(); }

 private:
  std::chrono::duration<double> elapsed_{};
};

vek_codec_enc_cfg configuration(const Options& options, const Y4mInput& clip) {
  vek_codec_enc_cfg cfg = default_configuration();
  cfg.g_w = clip.pic_w;
  cfg.g_h = clip.pic_h;
  // Profile 0 is used for 4:2:0 clips, and profile 1 for the other chroma layouts that Clip lets
  // through.
  cfg.g_profile = clip.vek_fmt == VEK_IMG_FMT_I420 ? 0 : 1;
  // The time base is the frame rate turned over: a clip of 30000/1001 frames a second gets ticks
  // of 1001/30000 s. One tick is then one frame, which encode_pass relies on when it counts time
  // stamps up by one, and kbps_reached when it works out the duration.
  cfg.g_timebase = {clip.rate_den, clip.rate_num};
  cfg.g_threads = options.threads;
  // Realtime is tested first, but the order does not matter in practice, since parse_options
  // refuses it together with a quality.
  cfg.rc_end_usage = options.realtime ? VEK_CBR : options.quality ? VEK_Q : VEK_VBR;
  if (options.kbps) cfg.rc_target_bitrate = *options.kbps;
  if (options.realtime) cfg.g_lag_in_frames = 0;
  return cfg;
}

int tile_columns_log2(const Options& options) {
  // This is the base-2 logarithm, rounded down: 6 threads have a bit width of 3 and give 2, thus 4
  // columns, and 64 threads give 6. It needs at least one thread, which parse_options ensures; 0
  // would give -1.
  return std::bit_width(static_cast<unsigned>(options.threads)) - 1;
}

// Must follow the encoder's initialization and precede the first frame. The calls are checked but
// not timed.
void apply_controls(const Options& options, CodecContext& encoder) {
  const auto set = [&](int control, int value) {
    check(vek_codec_control_(&encoder, control, value), encoder);
  };
  set(ZQ5_ENC_SET_CPU_USED, options.speed);
  set(ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0);  // Turns backward adaptation on.
  set(ZQ5_ENC_SET_TILE_COLUMNS, tile_columns_log2(options));
  // Goes with the VEK_Q mode that configuration() selects: the mode is set there and the level
  // here.
  if (options.quality) set(ZQ5_ENC_SET_CQ_LEVEL, *options.quality);
}

// One object serves all passes. The first of two passes fills the statistics and the last one
// reads them, while the clock runs on, so the reported encode time is the sum of both.
struct Encoding {
  vek_codec_enc_cfg cfg;  // That of the last pass.
  Bytes statistics;
  std::vector<Bytes> packets;
  Stopwatch clock;
};

// False if there was no packet.
bool collect_packets(CodecContext& encoder, Encoding& encoding) {
  bool any = false;
  // A null iterator starts a new walk over the packets that are ready; each call moves it on until
  // the result is null.
  CodecIterator iterator = nullptr;
  while (const vek_codec_cx_pkt* packet = vek_codec_get_cx_data(&encoder, &iterator)) {
    // Set for a packet of any kind, also one that is not stored below, so that the flush in
    // encode_pass goes on as long as the encoder gives something.
    any = true;
    if (packet->kind == VEK_PACKET_FRAME) {
      const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
      // The bytes are copied because the packets have to outlive the encoder, which encode_pass
      // destroys before decode() reads them.
      encoding.packets.emplace_back(bytes, bytes + packet->data.frame.sz);
    } else if (packet->kind == VEK_PACKET_FIRST_PASS_STATS) {
      const FixedBuffer& record = packet->data.first_pass_stats;
      const auto* bytes = static_cast<const uint8_t*>(record.buf);
      // The records are joined in the order they come, since the last pass takes them as one
      // unbroken buffer.
      encoding.statistics.insert(encoding.statistics.end(), bytes, bytes + record.sz);
    }
  }
  return any;
}

// Reads, encodes and collects one frame at a time, then flushes. The first frame is fetched before
// the encoder is set up, so an empty clip ends the run early.
void encode_pass(const Options& options, vek_rc_pass pass, Encoding& encoding) {
  Clip clip(options.clip);
  const vek_image* frame = clip.next_frame();
  if (!frame) fail("the clip has no frames");

  vek_codec_enc_cfg cfg = configuration(options, clip.header());
  cfg.g_pass = pass;
  // This is a view of the vector, not a copy: empty in a first or single pass, the gathered
  // records in the last of two. Growing the vector could move its storage and leave this pointer
  // stale.
  cfg.rc_twopass_stats_in = {encoding.statistics.data(), encoding.statistics.size()};
  encoding.cfg = cfg;
  const uint64_t deadline = options.realtime ? VEK_DEADLINE_REALTIME : VEK_DEADLINE_GOOD;

  CodecContext encoder{};
  // Only the codec call itself is timed. Reading the clip, copying packets and checking the status
  // stay off the clock.
  const auto call = [&](auto operation) { check(encoding.clock.time(operation), encoder); };
  call([&] {
    return vek_codec_enc_init_ver(&encoder, vek_codec_zq5_cx(), &cfg, 0, VEK_ENC_INIT_VERSION);
  });
  apply_controls(options, encoder);
  // The next frame is fetched only after the current one is encoded, because next_frame reuses its
  // image.
  for (int64_t pts = 0; frame; ++pts, frame = clip.next_frame()) {
    call([&] { return vek_codec_encode(&encoder, frame, pts, 1, 0, deadline); });
    collect_packets(encoder, encoding);
  }
  // A null image tells the encoder that the input has ended. Frames may still be held inside it,
  // so it is asked again until a call gives no packet.
  do {
    call([&] { return vek_codec_encode(&encoder, nullptr, 0, 1, 0, deadline); });
  } while (collect_packets(encoder, encoding));
  call([&] { return vek_codec_destroy(&encoder); });
}

struct Decoding {
  int frames = 0;
  uint64_t squared_error = 0;
  uint64_t samples = 0;
  Stopwatch clock;

  // The error is pooled over all planes and frames, not averaged from a figure for each frame. A
  // mean squared error of 1 gives 10 * log10(65025), about 48.13 dB. No error at all would divide
  // by zero, so a fixed 100 is given instead.
  double psnr() const {
    constexpr double kLosslessPsnr = 100;
    return squared_error ? 10 * std::log10(255.0 * 255.0 * samples / squared_error) : kLosslessPsnr;
  }
};

void add_error(const vek_image& source, const vek_image& decoded, Decoding& decoding) {
  if (decoded.d_w != source.d_w || decoded.d_h != source.d_h || decoded.fmt != source.fmt) {
    fail("a decoded frame has the wrong size or format");
  }
  for (int plane = 0; plane < 3; ++plane) {
    const unsigned shift_x = plane ? source.x_chroma_shift : 0;
    const unsigned shift_y = plane ? source.y_chroma_shift : 0;
    // Chroma sizes round up, so that an odd edge keeps its last sample: a width of 175 with a
    // shift of 1 gives 88. For luma the shift is 0 and nothing changes.
    const ptrdiff_t width = (source.d_w + shift_x) >> shift_x;
    const ptrdiff_t height = (source.d_h + shift_y) >> shift_y;
    for (ptrdiff_t y = 0; y < height; ++y) {
      // Rows are found by each image's own stride, since the two may be padded differently.
      const uint8_t* a = source.planes[plane] + y * source.strides[plane];
      const uint8_t* b = decoded.planes[plane] + y * decoded.strides[plane];
      uint64_t row_error = 0;
      for (ptrdiff_t x = 0; x < width; ++x) row_error += (a[x] - b[x]) * (a[x] - b[x]);
      decoding.squared_error += row_error;
    }
    decoding.samples += width * height;
  }
}

// Expects one shown frame for each packet, in the clip's order, and compares it with the source
// read afresh. A packet without a frame, or a count that differs from the clip's, ends the run.
Decoding decode(const Options& options, const std::vector<Bytes>& packets) {
  Clip clip(options.clip);
  Decoding decoding;
  const vek_codec_dec_cfg cfg{static_cast<unsigned>(options.threads), 0, 0};

  CodecContext decoder{};
  const auto call = [&](auto operation) { check(decoding.clock.time(operation), decoder); };
  call([&] {
    return vek_codec_dec_init_ver(&decoder, vek_codec_zq5_dx(), &cfg, 0, VEK_DEC_INIT_VERSION);
  });
  for (const Bytes& packet : packets) {
    call([&] { return vek_codec_decode(&decoder, packet.data(), packet.size(), nullptr, 0); });
    CodecIterator iterator = nullptr;
    const vek_image* decoded =
        decoding.clock.time([&] { return vek_codec_get_frame(&decoder, &iterator); });
    const vek_image* source = clip.next_frame();
    if (!decoded || !source) fail("packets and frames do not pair up");
    // Done before the next packet is decoded, as `decoded` points to an image that belongs to the
    // decoder.
    add_error(*source, *decoded, decoding);
    ++decoding.frames;
  }
  if (clip.next_frame()) fail("the stream lacks frames of the clip");
  call([&] { return vek_codec_destroy(&decoder); });
  return decoding;
}

// On Linux this is in KiB. It is the highest figure of the whole process so far, so it covers the
// passes, the decoder and the packets held between them.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Over the clip's duration: each frame lasts one tick of the time base.
double kbps_reached(size_t bytes, int frames, CodecRational timebase) {
  // For 250000 bytes in 300 frames at 1/30 s each: 8 * 250000 * 30 / 300 / 1000 = 200 kbit/s. The
  // leading 8.0 makes the whole product floating point. The frame count is not zero here, because
  // an empty clip has already ended the run.
  return 8.0 * bytes * timebase.den / (static_cast<double>(frames) * timebase.num) / 1000;
}

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

const char* rate_control_name(vek_rc_end_usage end_usage) {
  return end_usage == VEK_CBR ? "cbr" : end_usage == VEK_Q ? "q" : "vbr";
}

// What the run was asked for, and what it made of it: the clip's size and rate, the rate control.
std::string settings_json(const Options& options, const vek_codec_enc_cfg& cfg) {
  const auto number_or_null = [](const auto& value) {
    return value ? std::to_string(*value) : std::string("null");
  };
  // With a constant quantizer no rate is aimed at, hence null. Otherwise the figure is taken from
  // the configuration and not from the options, so that the default shows up when --kbps was not
  // given.
  const std::string target_kbps =
      options.quality ? std::string("null") : std::to_string(cfg.rc_target_bitrate);
  // Holds only numbers and short fixed words. The clip's path can have any length, so it is added
  // below as a string, outside this buffer.
  char fields[400];
  std::snprintf(fields, sizeof fields,
                "\"width\": %u, \"height\": %u, \"frame_rate\": %.6g, \"rate_control\": \"%s\", "
                "\"quality\": %s, \"target_kbps\": %s, \"passes\": %d, \"speed\": %d, "
                "\"realtime\": %s, \"threads\": %d, \"tile_columns_log2\": %d}",
                cfg.g_w, cfg.g_h, static_cast<double>(cfg.g_timebase.den) / cfg.g_timebase.num,
                rate_control_name(cfg.rc_end_usage), number_or_null(options.quality).c_str(),
                target_kbps.c_str(), options.passes, options.speed,
                options.realtime ? "true" : "false", options.threads, tile_columns_log2(options));
  // The brace opened here is closed at the end of `fields`.
  return "{\"clip\": " + json_string(options.clip) + ", " + fields;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);

  Encoding encoding;
  // The first pass has to come before the last one, which reads the statistics it leaves in
  // `encoding`.
  if (options.passes == 2) encode_pass(options, VEK_RC_FIRST_PASS, encoding);
  encode_pass(options, options.passes == 2 ? VEK_RC_LAST_PASS : VEK_RC_ONE_PASS, encoding);
  const Decoding decoding = decode(options, encoding.packets);

  size_t bytes = 0;
  // The packets alone are counted, without the overhead of any container.
  for (const Bytes& packet : encoding.packets) bytes += packet.size();
  std::printf(
      "{\"frames\": %d, \"bytes\": %zu, \"psnr\": %.4f, \"encode_seconds\": %.4f, "
      "\"decode_seconds\": %.4f, \"peak_rss_kib\": %ld, \"bitrate_kbps\": %.1f, \"settings\": "
      "%s}\n",
      decoding.frames, bytes, decoding.psnr(), encoding.clock.seconds(), decoding.clock.seconds(),
      peak_rss_kib(), kbps_reached(bytes, decoding.frames, encoding.cfg.g_timebase),
      settings_json(options, encoding.cfg).c_str());
  return EXIT_SUCCESS;
}
