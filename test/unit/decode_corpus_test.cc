// The committed corpus decodes to its committed digests: serially, with tile workers and with frame
// workers, at every SIMD level of this processor. tools/make_corpus made the streams once with our
// encoder and wrote the digests from the decoder; this suite reads only those files, so it sees a
// change that encoder and decoder make together, such as a default probability, a scan or a
// quantizer step, where a round trip cannot.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/intra_pred.h"
#include "test/unit/round_trip.h"
#include "vek_dsp/convolve.h"
#include "vek_dsp/dispatch.h"

using namespace vek;

namespace libvek_test {
namespace {

const std::string kCorpusDir = std::string(LIBVEK_COMMITTED_DATA_DIR) + "/corpus";
constexpr char kDigestFile[] = "digests.txt";

constexpr char kBrokenFormat[] =
    "The committed corpus no longer decodes to its committed digests: the decoder now reads "
    "streams that our encoder wrote differently, which breaks the format for every stored file. "
    "Do not make the corpus again; find the change. Only a decoder change that the format "
    "itself calls for may change a digest, and its commit must say so.";

using Bytes = std::vector<uint8_t>;

// The frames of an IVF file: a 32-byte file header, then a 12-byte header before each frame whose
// first four bytes are its size, little-endian. Empty if the file cannot be read whole.
std::vector<Bytes> read_ivf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  constexpr size_t kFileHeader = 32, kFrameHeader = 12;
  if (bytes.size() < kFileHeader || bytes[0] != 'D' || bytes[1] != 'K') return {};
  std::vector<Bytes> frames;
  for (size_t at = kFileHeader; at < bytes.size();) {
    if (bytes.size() - at < kFrameHeader) return {};
    const size_t size =
        bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | size_t{bytes[at + 3]} << 24;
    at += kFrameHeader;
    if (bytes.size() - at < size) return {};
    frames.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    at += size;
  }
  return frames;
}

// Stream file name to the "WxH md5" of each picture, in output order.
std::map<std::string, std::vector<std::string>> read_digests() {
  std::map<std::string, std::vector<std::string>> digests;
  std::ifstream file(kCorpusDir + "/" + kDigestFile);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string stream, size, md5;
    size_t picture;
    if (!(fields >> stream >> picture >> size >> md5)) return {};
    std::vector<std::string>& pictures = digests[stream];
    if (picture != pictures.size()) return {};
    pictures.push_back(size + ' ' + md5);
  }
  return digests;
}

// The capability words to decode at: SSE2 alone, then each later instruction set that this
// processor has, added in turn.
std::vector<SimdCaps> simd_levels() {
  const SimdCaps available = vek_simd_caps();
  std::vector<SimdCaps> levels = {available & (kCapMmx | kCapSse | kCapSse2)};
  for (const SimdCaps next : {kCapSse3, kCapSsse3, kCapSse4_1, kCapAvx, kCapAvx2}) {
    const SimdCaps level = levels.back() | (available & next);
    if (level != levels.back()) levels.push_back(level);
  }
  return levels;
}

// The latest instruction set in `caps`, as the runner's filters name them.
std::string level_name(SimdCaps caps) {
  const char* name = "SSE2";
  for (const auto& [bit, set] :
       {std::pair{kCapSse3, "SSE3"}, std::pair{kCapSsse3, "SSSE3"}, std::pair{kCapSse4_1, "SSE4_1"},
        std::pair{kCapAvx, "AVX"}, std::pair{kCapAvx2, "AVX2"}}) {
    if (caps & bit) name = set;
  }
  return name;
}

// Rebinds every kernel pointer, and the tables that were filled from them, for `caps`. No decoder
// may be running meanwhile.
void bind_kernels(SimdCaps caps) {
  zq5_bind_kernels(caps);
  vek_dsp_bind_kernels(caps);
  zq5_convolve_init();
  zq5_init_intra_predictors_internal();
}

std::vector<std::string> decode(const std::vector<Bytes>& packets, DecodeMode mode,
                                std::string& failure) {
  PacketDecoder decoder(mode, 4);
  if (decoder.init_status() != VEK_CODEC_OK) {
    failure = "decoder init: " + decoder.error_detail();
    return {};
  }
  for (size_t i = 0; i < packets.size() && failure.empty(); ++i) {
    if (decoder.decode(packets[i]) != VEK_CODEC_OK) {
      failure = "packet " + std::to_string(i) + ": " + decoder.error_detail();
    }
  }
  if (failure.empty() && decoder.flush() != VEK_CODEC_OK) {
    failure = "flush: " + decoder.error_detail();
  }
  std::vector<std::string> digests;
  for (const DecodedPicture& picture : decoder.pictures) digests.push_back(picture.digest);
  return digests;
}

class DecodeCorpus : public testing::Test {
 protected:
  void TearDown() override { bind_kernels(vek_simd_caps()); }
};

TEST_F(DecodeCorpus, EveryStreamHasItsDigestsAndEveryDigestItsStream) {
  const auto digests = read_digests();
  ASSERT_FALSE(digests.empty()) << kCorpusDir << "/" << kDigestFile
                                << " is missing, empty or not one line per picture";
  std::set<std::string> streams;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpusDir)) {
    if (entry.path().extension() == ".ivf") streams.insert(entry.path().filename().string());
  }
  for (const std::string& stream : streams) {
    EXPECT_TRUE(digests.contains(stream)) << stream << " has no digests";
  }
  for (const auto& [stream, pictures] : digests) {
    EXPECT_TRUE(streams.contains(stream)) << stream << " has digests but is missing";
  }
}

TEST_F(DecodeCorpus, EveryPictureMatchesInEveryModeAtEverySimdLevel) {
  const auto digests = read_digests();
  ASSERT_FALSE(digests.empty()) << kCorpusDir << "/" << kDigestFile << " cannot be read";
  std::map<std::string, std::vector<Bytes>> streams;
  for (const auto& [stream, pictures] : digests) {
    streams[stream] = read_ivf(kCorpusDir + "/" + stream);
    ASSERT_FALSE(streams[stream].empty()) << stream << " is missing or not a whole IVF file";
  }

  for (const SimdCaps level : simd_levels()) {
    bind_kernels(level);
    for (const DecodeMode mode : kDecodeModes) {
      for (const auto& [stream, expected] : digests) {
        std::string failure;
        const std::vector<std::string> decoded = decode(streams[stream], mode, failure);
        const std::string where =
            stream + ", " + decode_mode_name(mode) + " decoding, up to " + level_name(level);
        EXPECT_TRUE(failure.empty()) << kBrokenFormat << "\n" << where << ": " << failure;
        EXPECT_EQ(decoded.size(), expected.size())
            << kBrokenFormat << "\n"
            << where << ": " << decoded.size() << " pictures, not " << expected.size();
        for (size_t picture = 0; picture < std::min(decoded.size(), expected.size()); ++picture) {
          if (decoded[picture] == expected[picture]) continue;
          ADD_FAILURE() << kBrokenFormat << "\n"
                        << where << ": picture " << picture << " decodes to " << decoded[picture]
                        << ", the corpus has " << expected[picture];
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace libvek_test
