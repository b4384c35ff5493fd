// What a change of configuration or of the coded size sets up in the encoder instance.
#include "encoder/encoder_instance.h"

#include <gtest/gtest.h>

#include <cstring>

#include "encoder/frame_size.h"
#include "test/unit/queued_encoder.h"

using namespace vek;

namespace libvek_test {
namespace {

bool all_zero(const EncoderInstance& cpi) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(cpi.mode_info_ext);
  const size_t size = sizeof(BlockModeInfoExt) * cpi.cm.mi_rows * cpi.cm.mi_cols;
  return std::all_of(bytes, bytes + size, [](uint8_t byte) { return byte == 0; });
}

void scribble(EncoderInstance& cpi) {
  std::memset(cpi.mode_info_ext, 0x5a, sizeof(BlockModeInfoExt) * cpi.cm.mi_rows * cpi.cm.mi_cols);
}

// A frame may take 250 bits per macroblock, and 2025000 bits whatever its size: 2048x1088 has
// 128 x 68 macroblocks and may take 2176000 bits, 1920x1080 has 120 x 68 and may take 2040000.
TEST(EncoderInstance, ConfigurationSetsUpForTheNewSize) {
  QueuedEncoder encoder(2048, 1088);
  EncoderInstance& cpi = encoder.instance();
  EXPECT_EQ(cpi.rc.max_frame_bits, 2'176'000);
  EXPECT_TRUE(all_zero(cpi));

  scribble(cpi);
  EncoderConfig config = cpi.config;
  config.width = 1920;
  config.height = 1080;
  zq5_change_config(cpi, config);
  EXPECT_EQ(cpi.rc.max_frame_bits, 2'040'000);
  EXPECT_TRUE(all_zero(cpi));

  config.width = 640;
  zq5_change_config(cpi, config);
  EXPECT_EQ(cpi.rc.max_frame_bits, 2'025'000);

  // The coded size changes without a new configuration too.
  scribble(cpi);
  zq5_set_size_literal(cpi, 320, 240);
  EXPECT_EQ(cpi.cm.mi_cols, 40);
  EXPECT_TRUE(all_zero(cpi));
}

}  // namespace
}  // namespace libvek_test
