// Trains the default coefficient and key-frame mode probabilities on real footage:
//
//   train_tables FOLDER CLIP.y4m...
//
// encodes excerpts of the clips over a range of quantizers and writes both source files into
// FOLDER, normally common/. The encoder's choices lean on the tables that it was built with, so
// rebuild and run it again to let them settle. New tables make a new format: older streams no
// longer decode.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "codec_api/vek_encoder.h"
#include "codec_api/zq5_encoder.h"
#include "encoder/frame_driver.h"
#include "encoder/interface_context.h"
#include "media_io/y4minput.h"
#include "runtime/image_view.h"

using namespace vek;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "train_tables: %s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

// ---- Encoding ----

// Adaptation soon replaces the defaults, so only the frames that follow a key frame are coded. Each
// quality takes its excerpt from another place in the clip.
constexpr int kExcerptFrames = 12;
constexpr int kQualities[] = {36, 12, 52, 28, 60, 20, 44, 56};
constexpr int kSpeed = 1;

using Excerpt = std::span<const vek_image>;

class Clip {
 public:
  explicit Clip(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    Y4mInput y4m{};
    if (!file || y4m_input_open(&y4m, file, nullptr, 0, /*only_420=*/1) != 0) {
      fail(path + " is not an 8-bit Y4M clip");
    }
    vek_image image{};
    while (const int result = y4m_input_fetch_frame(&y4m, file, &image)) {
      if (result < 0) fail(path + " has a damaged frame");
      samples_.emplace_back(y4m.dst_buf, y4m.dst_buf + y4m.dst_buf_size);
      for (uint8_t*& plane : std::span(image.planes, kPlanes)) {
        plane = samples_.back().data() + (plane - y4m.dst_buf);
      }
      pictures_.push_back(image);
    }
    y4m_input_close(&y4m);
    std::fclose(file);
    if (pictures_.empty()) fail(path + " has no frames");
  }
  Clip(const Clip&) = delete;

  // One of `count` excerpts that are spread evenly over the clip.
  Excerpt excerpt(size_t index, size_t count) const {
    const size_t length = std::min<size_t>(kExcerptFrames, pictures_.size());
    return std::span(pictures_).subspan((pictures_.size() - length) * index / (count - 1), length);
  }

 private:
  std::vector<std::vector<uint8_t>> samples_;
  std::vector<vek_image> pictures_;  // Views of samples_.
};

struct FrameRecord {
  SymbolCounts counts;
  size_t bytes;
  int adaptations;  // How often its probabilities had been adapted since they were the defaults.
};

void check(vek_codec_err_t status) {
  if (status != VEK_CODEC_OK) fail(vek_codec_err_to_string(status));
}

void open_encoder(CodecContext& codec, Excerpt pictures, int quality, vek_rc_pass pass,
                  std::span<uint8_t> statistics) {
  vek_codec_enc_cfg cfg;
  check(vek_codec_enc_config_default(vek_codec_zq5_cx(), &cfg, 0));
  cfg.g_w = pictures.front().d_w;
  cfg.g_h = pictures.front().d_h;
  cfg.g_threads = 1;
  cfg.g_pass = pass;
  cfg.rc_end_usage = VEK_Q;
  cfg.rc_twopass_stats_in = {statistics.data(), statistics.size()};
  check(vek_codec_enc_init_ver(&codec, vek_codec_zq5_cx(), &cfg, 0, VEK_ENC_INIT_VERSION));
  check(vek_codec_control_(&codec, ZQ5_ENC_SET_CPU_USED, kSpeed));
  check(vek_codec_control_(&codec, ZQ5_ENC_SET_CQ_LEVEL, quality));
  check(vek_codec_control_(&codec, ZQ5_ENC_SET_FRAME_PARALLEL_DECODING, 0));
}

std::vector<uint8_t> first_pass(Excerpt pictures, int quality) {
  CodecContext codec{};
  open_encoder(codec, pictures, quality, VEK_RC_FIRST_PASS, {});
  std::vector<uint8_t> statistics;
  for (size_t i = 0; i <= pictures.size(); ++i) {
    const vek_image* picture = i < pictures.size() ? &pictures[i] : nullptr;
    check(vek_codec_encode(&codec, picture, i, 1, 0, VEK_DEADLINE_GOOD));
    CodecIterator iterator = nullptr;
    while (const vek_codec_cx_pkt* packet = vek_codec_get_cx_data(&codec, &iterator)) {
      const FixedBuffer& record = packet->data.first_pass_stats;
      const auto* bytes = static_cast<const uint8_t*>(record.buf);
      statistics.insert(statistics.end(), bytes, bytes + record.sz);
    }
  }
  check(vek_codec_destroy(&codec));
  return statistics;
}

// Goes below the encode call, which would hide an alt-ref's counts behind those of the next frame.
void code_pictures(EncoderInterfaceContext& ctx, Excerpt pictures,
                   std::vector<FrameRecord>& frames) {
  constexpr int64_t kFrameTicks = kTicksPerSecond / 30;
  EncoderInstance& cpi = *ctx.cpi;
  std::array<int, kFrameContexts> adaptations{};
  const auto code_ready_frames = [&](bool flush) {
    for (CodedFrame frame; zq5_get_compressed_data(cpi, ctx.out_buf, flush, frame);) {
      if (frame.flags & kFrameIsKey) adaptations = {};
      frames.push_back({cpi.cm.counts, frame.size, adaptations[cpi.cm.frame_context_index]++});
    }
  };

  int64_t time = 0;
  for (const vek_image& image : pictures) {
    Yv12Buffer picture;
    image_to_yv12_buffer(image, picture);
    zq5_receive_raw_frame(cpi, 0, picture, time, time + kFrameTicks, {time, kFrameTicks});
    time += kFrameTicks;
    code_ready_frames(false);
  }
  code_ready_frames(true);
}

std::vector<FrameRecord> encode(Excerpt pictures, int quality) {
  std::vector<uint8_t> statistics = first_pass(pictures, quality);
  CodecContext codec{};
  open_encoder(codec, pictures, quality, VEK_RC_LAST_PASS, statistics);
  EncoderInterfaceContext& ctx = encoder_context(codec.priv);
  std::vector<FrameRecord> frames;
  check(call_instance(ctx, [&] { code_pictures(ctx, pictures, frames); }));
  check(vek_codec_destroy(&codec));
  return frames;
}

// ---- Weighing the counts ----

// A bit saved is worth more in a small stream. An excerpt of this size has weight 1.
constexpr double kUnitExcerptBytes = 10000;

// What is left of the defaults' influence after each adaptation.
constexpr double kAdaptationDecay = 0.7;

// A frame that codes a decision more often than this can afford to send a probability of its own,
// so its further counts say less and less about the best default.
constexpr double kUpdatePaysCount = 256;

// How many counts a wider context's estimate is worth to a thin one.
constexpr double kCoefPriorCounts = 8;
constexpr double kModePriorCounts = 100;

// The weighted counts of a binary decision.
struct Branches {
  double zeros = 0;
  double ones = 0;

  void add(double more_zeros, double more_ones, double weight) {
    weight *= kUpdatePaysCount / (kUpdatePaysCount + more_zeros + more_ones);
    zeros += weight * more_zeros;
    ones += weight * more_ones;
  }
  void operator+=(const Branches& other) {
    zeros += other.zeros;
    ones += other.ones;
  }
  double chance_of_zero(double prior) const {
    return (zeros + kCoefPriorCounts * prior) / (zeros + ones + kCoefPriorCounts);
  }
};

using ModeWeights = std::array<double, kIntraModes>;

struct Totals {
  Branches coef[kSquareTxSizes][kPlaneTypes][kCoefRefClasses][kCoefBands][kCoefContexts]
               [kCoefModelNodes];
  ModeWeights kf_y_mode[kIntraModes][kIntraModes];
};

double sum_of(const auto& values) {
  return std::accumulate(std::begin(values), std::end(values), 0.0);
}

void add_frame(Totals& totals, const SymbolCounts& counts, double weight) {
  for (int size = 0; size < kSquareTxSizes; ++size) {
    for_each_coef_context([&](int type, int ref, int band, int context) {
      const uint32_t* n = counts.coef[size][type][ref][band][context];
      const uint32_t eob_decisions = counts.eob_branch[size][type][ref][band][context];
      Branches* nodes = totals.coef[size][type][ref][band][context];
      nodes[kEobNode].add(n[kCountEob], eob_decisions - n[kCountEob], weight);
      nodes[kZeroNode].add(n[kCountZero], n[kCountOne] + n[kCountTwoOrMore], weight);
      nodes[kPivotNode].add(n[kCountOne], n[kCountTwoOrMore], weight);
    });
  }
  for (int above = 0; above < kIntraModes; ++above) {
    for (int left = 0; left < kIntraModes; ++left) {
      const auto& modes = counts.kf_y_mode[above][left];
      const double share = weight * kUpdatePaysCount / (kUpdatePaysCount + sum_of(modes));
      for (int mode = 0; mode < kIntraModes; ++mode) {
        totals.kf_y_mode[above][left][mode] += share * modes[mode];
      }
    }
  }
}

void add_clip(Totals& totals, const Clip& clip) {
  for (size_t i = 0; i < std::size(kQualities); ++i) {
    const auto frames = encode(clip.excerpt(i, std::size(kQualities)), kQualities[i]);
    size_t bytes = 0;
    for (const FrameRecord& frame : frames) bytes += frame.bytes;
    for (const FrameRecord& frame : frames) {
      add_frame(totals, frame.counts,
                kUnitExcerptBytes / bytes * std::pow(kAdaptationDecay, frame.adaptations));
    }
  }
}

// ---- Estimating the probabilities ----

int to_prob(double chance) { return std::clamp<int>(std::lround(256 * chance), 1, kMaxProb); }

// A thin context leans on its like at all transform sizes, and that on all planes and references.
int estimate_coef_prob(const Totals& totals, int size, int type, int ref, int band, int context,
                       int node) {
  Branches all_sizes;
  Branches all_blocks;
  for (const auto& of_size : totals.coef) {
    all_sizes += of_size[type][ref][band][context][node];
    for (const auto& of_type : of_size) {
      for (const auto& of_ref : of_type) all_blocks += of_ref[band][context][node];
    }
  }
  const double prior = all_sizes.chance_of_zero(all_blocks.chance_of_zero(0.5));
  return to_prob(totals.coef[size][type][ref][band][context][node].chance_of_zero(prior));
}

// A thin pair of neighbours leans on what each says alone, taken as independent evidence.
ModeWeights smoothed_modes(const Totals& totals, int above, int left) {
  ModeWeights prior;
  for (int mode = 0; mode < kIntraModes; ++mode) {
    double with_above = 1, with_left = 1, overall = kIntraModes;
    for (int other = 0; other < kIntraModes; ++other) {
      with_above += totals.kf_y_mode[above][other][mode];
      with_left += totals.kf_y_mode[other][left][mode];
      for (const ModeWeights& modes : totals.kf_y_mode[other]) overall += modes[mode];
    }
    prior[mode] = with_above * with_left / overall;
  }
  ModeWeights modes = totals.kf_y_mode[above][left];
  for (int mode = 0; mode < kIntraModes; ++mode) {
    modes[mode] += kModePriorCounts * prior[mode] / sum_of(prior);
  }
  return modes;
}

// The weight of the leaves below one branch of zq5_intra_mode_tree.
double branch_weight(const ModeWeights& modes, int branch) {
  const TreeIndex child = zq5_intra_mode_tree[branch];
  return child > 0 ? branch_weight(modes, child) + branch_weight(modes, child + 1) : modes[-child];
}

// The format fixes a few rows of each table. They keep the values that the library has.

const uint8_t* fixed_coef_row(int size, int type, int ref, int band, int context) {
  if (type != 0 || ref != 0 || band > 1 || (band == 1 && context > 0)) return nullptr;
  if (size == TXS_4X4) return default_coef_probs_4x4[type][ref][band][context];
  if (size == TXS_32X32) return default_coef_probs_32x32[type][ref][band][context];
  return nullptr;
}

const uint8_t* fixed_mode_row(int above, int left) {
  constexpr std::pair<int, int> kFixed[] = {
      {PM_DC, PM_DC}, {PM_DC, PM_V}, {PM_V, PM_DC}, {PM_TM, PM_TM}};
  const bool fixed = std::ranges::count(kFixed, std::pair(above, left));
  return fixed ? zq5_kf_y_mode_prob[above][left] : nullptr;
}

// ---- Writing the sources ----

void write_coef_band(FILE* file, const Totals& totals, int size, int type, int ref, int band) {
  for (int context = 0; context < coef_contexts_in_band(band); ++context) {
    const uint8_t* fixed = fixed_coef_row(size, type, ref, band, context);
    const auto prob = [&](CoefNode node) {
      return fixed ? fixed[node] : estimate_coef_prob(totals, size, type, ref, band, context, node);
    };
    std::fprintf(file, "%s{%3d,%3d,%3d}", context == 0 ? "      {" : ", ", prob(kEobNode),
                 prob(kZeroNode), prob(kPivotNode));
  }
  std::fputs("},\n", file);
}

void write_coef_tables(FILE* file, const Totals& totals) {
  for (int size = 0; size < kSquareTxSizes; ++size) {
    std::fprintf(file, "%sconst CoefModelProbs default_coef_probs_%dx%d = {\n", size ? "\n" : "",
                 4 << size, 4 << size);
    for (int type = 0; type < kPlaneTypes; ++type) {
      std::fprintf(file, "  {  // %s\n", type ? "Chroma" : "Luma");
      for (int ref = 0; ref < kCoefRefClasses; ++ref) {
        std::fprintf(file, "    {  // %s\n", ref ? "Inter" : "Intra");
        for (int band = 0; band < kCoefBands; ++band) {
          write_coef_band(file, totals, size, type, ref, band);
        }
        std::fputs("    },\n", file);
      }
      std::fputs("  },\n", file);
    }
    std::fputs("};\n", file);
  }
}

void write_mode_row(FILE* file, const Totals& totals, int above, int left) {
  const uint8_t* fixed = fixed_mode_row(above, left);
  const ModeWeights modes = smoothed_modes(totals, above, left);
  for (int node = 0; node < kIntraModes - 1; ++node) {
    const double zeros = branch_weight(modes, 2 * node);
    const double ones = branch_weight(modes, 2 * node + 1);
    std::fprintf(file, "%s%3d", node == 0 ? "    {" : ", ",
                 fixed ? fixed[node] : to_prob(zeros / (zeros + ones)));
  }
}

void write_mode_table(FILE* file, const Totals& totals) {
  constexpr const char* kNames[kIntraModes] = {"DC",   "V",    "H",    "D45", "D135",
                                               "D117", "D153", "D207", "D63", "TM"};
  std::fputs("const KfYModeProbs zq5_kf_y_mode_prob = {\n", file);
  for (int above = 0; above < kIntraModes; ++above) {
    std::fprintf(file, "  {  // Above PM_%s\n", kNames[above]);
    for (int left = 0; left < kIntraModes; ++left) {
      write_mode_row(file, totals, above, left);
      std::fprintf(file, "},  // Left PM_%s\n", kNames[left]);
    }
    std::fputs("  },\n", file);
  }
  std::fputs("};\n", file);
}

void write_source(const std::string& path, const char* subject, const Totals& totals,
                  void (*write_tables)(FILE*, const Totals&)) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) fail("cannot create " + path);
  std::fputs(subject, file);
  std::fputs(
      "// Written by tools/train_tables.cc from the symbol counts of real footage.\n"
      "#include \"common/probabilities.h\"\n\n"
      "// clang-format off\n",
      file);
  write_tables(file, totals);
  std::fputs("// clang-format on\n", file);
  if (std::ferror(file) || std::fclose(file) != 0) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: train_tables FOLDER CLIP.y4m...");
  const std::string folder = argv[1];

  Totals totals{};
  for (const char* path : std::span(argv + 2, argv + argc)) {
    std::printf("%s\n", path);
    add_clip(totals, Clip(path));
  }

  write_source(
      folder + "/default_coef_probs.cc",
      "// The default coefficient model: per context the probabilities of end of block, zero and "
      "one.\n// Each line is a band; band 0 has three contexts, the others six.\n",
      totals, write_coef_tables);
  write_source(
      folder + "/default_kf_y_mode_probs.cc",
      "// The default probabilities of luma modes on intra frames, over zq5_intra_mode_tree.\n",
      totals, write_mode_table);
  return EXIT_SUCCESS;
}
