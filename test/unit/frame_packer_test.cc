// Header fields that no encoder setting reaches, against bit strings worked out by hand, and the
// assembly of a frame in a buffer that has to grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/bitstream/frame_header.h"
#include "encoder/bitstream/packer.h"
#include "encoder/encoder_instance.h"

using namespace vek;

namespace {

class FramePackerTest : public testing::Test {
 protected:
  // A hidden 64x48 frame with id 5, which refreshes the golden slot.
  FramePackerTest() {
    SetSize(64, 48);
    cm.frame_kind = FT_INTER;
    cm.current_frame_id = 5;
    cm.base_qindex = 40;
    cm.transform_mode = TXM_SELECT;
    std::fill_n(cm.slot_map, kRefSlots, kNoFrame);
    for (int i = 0; i < kRefsPerFrame; ++i) cpi.ref_slot[i] = i;
    cpi.refresh.golden = true;
  }

  void SetSize(int width, int height) {
    cm.width = cm.render_width = width;
    cm.height = cm.render_height = height;
    zq5_set_mb_mi(cm, width, height);
  }

  // Spaces in `expected` only separate the fields.
  void ExpectHeader(std::string expected) {
    uint8_t bytes[kMaxUncompressedHeaderBytes];
    WriteBitBuffer wb = {bytes, 0};
    write_uncompressed_header(cpi, wb);
    std::string bits;
    for (size_t i = 0; i < wb.bit_pos; ++i) bits += bytes[i / 8] >> (7 - i % 8) & 1 ? '1' : '0';
    std::erase(expected, ' ');
    EXPECT_EQ(bits, expected);
  }

  const std::unique_ptr<EncoderInstance> instance_ = std::make_unique<EncoderInstance>();
  EncoderInstance& cpi = *instance_;
  CommonState& cm = cpi.cm;
};

TEST_F(FramePackerTest, IntraOnlyHeader) {
  cm.intra_only_frame = true;
  cm.context_reset = FCR_ALL;
  cm.color_space = vek_color_space{2};
  cm.color_range = 1;
  cm.render_width = 32;
  cm.frame_context_index = 2;
  cm.lf = {9, 3, 0, true, true, {1, 0, -1, -1}, {0, 0, 0, -1}, {0, 2}, {}};
  cm.uv_dc_delta_q = -2;
  ExpectHeader(
      "10 00 0 1 0 0 000000000000101 "         // Marker, profile, kind, id.
      "1 1 01001001 10000011 01000011 010 1 "  // Intra only, reset, sync code, colour.
      "00000010 "                              // Refresh mask.
      "0000000000111111 0000000000101111 "     // Size.
      "1 0000000000011111 0000000000101111 "   // Render size.
      "1 10 001001 011 1 1 "                   // Context, loop filter.
      "1 0000001 0 1 1111111 0  0 1 0000010 "  // Its changed deltas.
      "00101000 0 1 1111110 0 "                // Quantizer.
      "0 0 1 0");                              // Segments, delta q, transforms, tile rows.
  EXPECT_EQ(cm.refresh_mask, 2);
  EXPECT_EQ(cm.lf.ref_delta_sent[RF_GOLDEN], -1);
}

TEST_F(FramePackerTest, LosslessKeyHeaderOfProfile3) {
  cm.frame_kind = FT_KEY;
  cm.frame_shown = cm.error_resilient = true;
  cm.profile = 3;
  cm.bit_depth = VEK_BITS_12;
  cm.color_space = VEK_CS_SRGB;
  cm.base_qindex = 0;
  ExpectHeader(
      "10 110 0 0 1 1 000000000000101 "
      "01001001 10000011 01000011 1 111 0 "  // Sync code, depth, colour space, reserved.
      "0000000000111111 0000000000101111 0 "
      "00 000000 000 0 00000000 0 0 0 "
      "0 0 0");  // No transform mode.
  EXPECT_EQ(cm.refresh_mask, 0xff);
  EXPECT_EQ(cm.transform_mode, TXM_ONLY_4X4);
}

TEST_F(FramePackerTest, InterHeaderWithSegmentFeaturesAndAStaleReference) {
  cm.context_reset = FCR_CURRENT;
  cm.context_refresh = kRefreshBackward;
  cm.ref_frame_id[0] = 4;
  cm.ref_frame_id[1] = 32767;
  cm.ref_frame_id[2] = 5;
  cm.ref_sign_bias[RF_ALTREF] = 1;
  cm.frame_reference_mode = RMODE_COMPOUND;
  cm.frame_filter_kind = FILT_SWITCHABLE;
  cm.counts.switchable_interp[3][FILT_SHARP] = 1;
  cm.transform_mode = TXM_ALLOW_16X16;
  cm.log2_tile_rows = 2;
  cm.seg = {true, false, true, true, false, {{-3, 63, RF_ALTREF, 0}}, {0xf}};
  ExpectHeader(
      "10 00 0 1 0 0 000000000000101 0 10 00000010 "
      "000 0 00000000000000  001 0 00000000000101  010 1 11111111111111 "  // References.
      "000 0000000000111111 0000000000101111 0 "  // No reference has the size.
      "0 0 10 "                                   // Precision, the one filter in use.
      "0 00 000000 000 0 00101000 0 0 0 "
      "1 0 1 1  1 00000011 1  1 111111 0  1 11  1 "  // Segment 0.
      "0000 0000 0000 0000 0000 0000 0000 "
      "0 10 01 11");  // No delta q; transforms, reference mode, tile rows.
  EXPECT_TRUE(cm.invalid_delta_frame_id);
}

TEST_F(FramePackerTest, GrowsTheBufferAndPrefixesAllTilesButTheLast) {
  SetSize(512, 64);
  cm.frame_kind = FT_KEY;
  cm.log2_tile_cols = 1;
  zq5_set_tile_layout(cm);
  ProbabilityContext fc{};
  cm.fc = &fc;
  zq5_default_coef_probs(cm);
  init_mode_probs(fc);
  zq5_init_mv_probs(cm);
  uint8_t above[1 + kPlanes][128];
  cm.above_partition_context = above[kPlanes];
  for (int plane = 0; plane < kPlanes; ++plane) cm.above_context[plane] = above[plane];

  BlockModeInfo mi{};
  mi.block_size = BSZ_64X64;
  mi.transform_size = TXS_32X32;
  std::vector<BlockModeInfo*> grid(cm.mi_stride * cm.mi_rows, &mi);
  cm.mi_grid_visible = grid.data();

  // Each of these zeros takes two bits, so the first tile needs two size bytes and the last, were
  // it counted, three.
  const uint8_t even[kCoefModelNodes] = {kEvenProb, kEvenProb, kEvenProb};
  const unsigned zeros[2] = {4 * 1000, 4 * 70000};
  std::vector<CoefficientToken> tokens[2];
  for (int col = 0; col < 2; ++col) {
    tokens[col].assign(zeros[col], {even, nullptr, 0, TOK_ZERO, false});
    tokens[col].resize(zeros[col] + 4 * kPlanes, {nullptr, nullptr, 0, kEndOfPlaneToken, false});
    cpi.tile_tok[0][col] = tokens[col].data();
    cpi.tile_token_count[0][col] = tokens[col].size();
  }

  OutputBuffer output{};
  std::memcpy(reserve_output(output, 4, cm.error), "kept", 4);
  output.used = 4;
  const size_t size = zq5_pack_bitstream(cpi, output);
  ASSERT_LE(output.used + size, output.capacity);
  EXPECT_EQ(std::memcmp(output.data, "kept", 4), 0);

  const uint8_t* frame = output.data + 4;
  ReadBitBuffer rb = {frame, frame + size, /*bit_pos=*/113, nullptr, nullptr};
  EXPECT_EQ(vek_rb_read_literal(rb, 2), 1);
  const int compressed_header_bytes = vek_rb_read_literal(rb, 16);
  const uint8_t* tile = frame + vek_rb_bytes_read(rb) + compressed_header_bytes;
  ASSERT_LT(tile, frame + size);
  const int tile_bytes = tile[0] | tile[1] << 8;
  ASSERT_NEAR(tile_bytes, 1010, 10);
  EXPECT_NEAR(frame + size - (tile + 2 + tile_bytes), 70010, 20);
  EXPECT_EQ(tile[-1] | tile[1 + tile_bytes] | frame[size - 1], 0) << "every stream ends in a zero";
  std::free(output.data);
}

}  // namespace
