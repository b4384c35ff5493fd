// A frame of one tile row whose tile workers go on to filter its superblock rows: a superblock is
// filtered only once the row below it has been decoded, since that decoding predicts from the
// unfiltered pixels at the bottom of the superblock.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec_api/zq5_encoder.h"
#include "test/unit/round_trip.h"

namespace libvek_test {
namespace {

// Four tile columns of 5, 5, 5 and 2 superblocks and a second superblock row of 6 lines, which
// takes a worker so little time that the filter would reach the first row early were it not held
// back. Every frame is intra, so that every block of that row predicts from the row above.
constexpr unsigned kWidth = 1030, kHeight = 70;
constexpr int kFrames = 4;

std::vector<std::vector<uint8_t>> four_tile_stream() {
  vek_codec_enc_cfg cfg = encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight);
  cfg.g_threads = 4;
  PacketEncoder encoder(cfg);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_TILE_COLUMNS, 2), VEK_CODEC_OK);
  EXPECT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, 4), VEK_CODEC_OK);
  for (int frame = 0; frame < kFrames; ++frame) {
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
    EXPECT_EQ(encoder.encode(picture.image(), frame, VEK_ENC_FORCE_KEY_FRAME), VEK_CODEC_OK)
        << encoder.error_detail();
  }
  EXPECT_EQ(encoder.flush(), VEK_CODEC_OK) << encoder.error_detail();
  std::vector<std::vector<uint8_t>> packets;
  for (const CodedPacket& packet : encoder.packets) packets.push_back(packet.bytes);
  return packets;
}

std::vector<DecodedPicture> decode(const std::vector<std::vector<uint8_t>>& packets,
                                   DecodeMode mode, unsigned threads) {
  PacketDecoder decoder(mode, threads);
  for (const auto& packet : packets) EXPECT_EQ(decoder.decode(packet), VEK_CODEC_OK);
  EXPECT_EQ(decoder.flush(), VEK_CODEC_OK);
  return decoder.pictures;
}

TEST(DecoderTileWorkerTest, FilterKeepsBehindTheDecodingOfTheRowBelow) {
  const std::vector<std::vector<uint8_t>> packets = four_tile_stream();
  const std::vector<DecodedPicture> serial = decode(packets, kSerialDecoding, 1);
  ASSERT_EQ(serial.size(), size_t{kFrames});
  for (const unsigned threads : {4u, 8u}) {
    EXPECT_EQ(decode(packets, kTileWorkers, threads), serial) << threads << " threads";
  }
}

}  // namespace
}  // namespace libvek_test
