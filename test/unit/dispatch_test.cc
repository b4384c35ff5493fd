// The capability word, and the kernel forms that it selects.
#include "vek_dsp/dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/intra_pred.h"
#include "encoder/search/full_search.h"
#include "test/unit/round_trip.h"
#include "vek_dsp/convolve.h"
#include "vek_dsp/fwd_txfm.h"
#include "vek_dsp/inv_txfm.h"
#include "vek_dsp/quantize.h"
#include "vek_dsp/sad.h"
#include "vek_dsp/variance.h"

using namespace vek;

namespace {

// Sets an environment variable, or unsets it for null, until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // getenv returns a pointer into the environment, which the next setenv or unsetenv may
    // overwrite, so the old value is copied into saved_ before assign runs. An unset variable
    // leaves saved_ empty, which the destructor tells apart from a variable set to "".
    if (const char* old = std::getenv(name)) saved_ = old;
    assign(value);
  }
  ~ScopedVariable() { assign(saved_ ? saved_->c_str() : nullptr); }

 private:
  void assign(const char* value) { value ? setenv(name_, value, 1) : unsetenv(name_); }

  const char* name_;
  std::optional<std::string> saved_;
};

// Both variables stay in force until the return value has been computed and then get their old
// values back. The callers rely on vek_simd_caps reading the environment anew at each call.
SimdCaps caps_with(const char* forced, const char* mask) {
  const ScopedVariable forced_variable("VEK_SIMD_CAPS", forced);
  const ScopedVariable mask_variable("VEK_SIMD_CAPS_MASK", mask);
  return vek_simd_caps();
}

TEST(SimdCapsTest, DetectionAgreesWithTheCompilersRuntime) {
  const auto bit = [](bool supported, SimdCaps cap) { return supported ? cap : 0; };
  EXPECT_EQ(caps_with(nullptr, nullptr), kCapMmx | kCapSse | kCapSse2 |
                                             bit(__builtin_cpu_supports("sse3"), kCapSse3) |
                                             bit(__builtin_cpu_supports("ssse3"), kCapSsse3) |
                                             bit(__builtin_cpu_supports("sse4.1"), kCapSse4_1) |
                                             bit(__builtin_cpu_supports("avx"), kCapAvx) |
                                             bit(__builtin_cpu_supports("avx2"), kCapAvx2));
}

TEST(SimdCapsTest, EnvironmentForcesOrMasksTheWord) {
  const SimdCaps detected = caps_with(nullptr, nullptr);
  // A forced word wins over the mask: "0x80" with mask "0" still gives 0x80. Numbers follow C
  // prefixes, so "010" is 8, and reading stops at the first character that is no digit, so "12
  // bits" is 12 and "none" is 0. An empty string counts as unset, for both variables.
  const struct {
    const char* forced;
    const char* mask;
    SimdCaps expected;
  } cases[] = {
      {"0x80", "0", 0x80},           {"010", nullptr, 8},  {"-1", nullptr, 0xffffffff},
      {"12 bits", nullptr, 12},      {"none", nullptr, 0}, {"", "", detected},
      {"", "0x14", detected & 0x14}, {nullptr, "0", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(caps_with(c.forced, c.mask), c.expected) << "row " << &c - cases;
}

TEST(SimdCapsTest, AvxNeedsTheOperatingSystemAndAvx2NeedsItsLeaf) {
  constexpr uint32_t kAll = 0xffffffff;
  // Each row but the last starts from a report with everything present and takes one thing away.
  // Losing only AVX2 leaves 0x7f, while losing AVX takes AVX2 with it and leaves 0x3f.
  const struct {
    CpuReport cpu;
    SimdCaps expected;
  } cases[] = {
      {{7, kAll, kAll, kAll, 6}, 0xff},        {{0, kAll, kAll, kAll, 6}, 0},
      {{6, kAll, kAll, kAll, 6}, 0x7f},        {{7, kAll, kAll, ~(1u << 5), 6}, 0x7f},
      {{7, kAll, kAll, kAll, 3}, 0x3f},        {{7, ~(1u << 27), kAll, kAll, 6}, 0x3f},
      {{7, ~(1u << 28), kAll, kAll, 6}, 0x3f}, {{1, 1u << 9, 1u << 26, 0, 0}, kCapSse2 | kCapSsse3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vek_simd_caps_of(c.cpu), c.expected) << "row " << &c - cases;
}

class DispatchTest : public testing::Test {
 protected:
  // The kernel pointers are global, so without this the forms that a test has bound would stay in
  // force for the tests after it.
  void TearDown() override { bind(vek_simd_caps()); }

  // This calls the binding functions directly, because zq5_rtcd and vek_dsp_rtcd do their work
  // only once per process and could not rebind.
  static void bind(SimdCaps caps) {
    zq5_bind_kernels(caps);
    vek_dsp_bind_kernels(caps);
    zq5_init_intra_predictors_internal();
  }
};

TEST_F(DispatchTest, WithoutCapabilitiesPointersHoldSse2OrPortableForms) {
  bind(0);
  EXPECT_EQ(vek_convolve8, &vek_convolve8_sse2);
  EXPECT_EQ(vek_sad16x16x3, &vek_sad16x16x3_c);
  EXPECT_EQ(vek_idct32x32_135_add, &vek_idct32x32_1024_add_sse2);
  EXPECT_EQ(zq5_fht32x32, &zq5_fht32x32_c);
}

// A lone kCapAvx2 picks the AVX2 form where there is one and otherwise falls back to SSE2, since
// the bits between are clear. A higher bit never implies a lower one.
TEST_F(DispatchTest, EachBitCountsWithoutTheLowerOnes) {
  bind(kCapAvx2);
  EXPECT_EQ(vek_convolve8, &vek_convolve8_avx2);
  EXPECT_EQ(vek_convolve8_avg, &vek_convolve8_avg_sse2);
  EXPECT_EQ(vek_quantize_b, &vek_quantize_b_sse2);
  bind(kCapSse3);
  EXPECT_EQ(vek_sad16x16x3, &vek_sad16x16x3_sse3);
  EXPECT_EQ(zq5_full_search_sad, &zq5_full_search_sadx3);
}

TEST_F(DispatchTest, TheLatestInstructionSetWithAFormWins) {
  bind(0xff);
  EXPECT_EQ(vek_sad16x16x3, &vek_sad16x16x3_ssse3);
  EXPECT_EQ(zq5_full_search_sad, &zq5_full_search_sadx8);
  EXPECT_EQ(vek_quantize_b_32x32, &vek_quantize_b_32x32_avx);
  EXPECT_EQ(vek_sub_pixel_variance64x64, &vek_sub_pixel_variance64x64_avx2);
  EXPECT_EQ(vek_sub_pixel_variance64x32, &vek_sub_pixel_variance64x32_ssse3);
  EXPECT_EQ(vek_idct32x32_135_add, &vek_idct32x32_135_add_ssse3);
}

TEST_F(DispatchTest, SetUpsRunOnlyOnce) {
  zq5_rtcd();
  vek_dsp_rtcd();
  bind(0);
  // Were the set-ups to run again, they would now read 0xff and move the pointers away from the
  // SSE2 forms that bind(0) chose.
  const ScopedVariable forced("VEK_SIMD_CAPS", "0xff");
  zq5_rtcd();
  vek_dsp_rtcd();
  EXPECT_EQ(zq5_quantize_fp, &zq5_quantize_fp_sse2);
  EXPECT_EQ(vek_convolve8, &vek_convolve8_sse2);
}

TEST_F(DispatchTest, AStreamDecodesAlikeWithEveryInstructionSet) {
  using namespace libvek_test;
  constexpr int kWidth = 136, kHeight = 72, kFrames = 5;
  PacketEncoder encoder(encoder_config_for(VEK_IMG_FMT_I420, kWidth, kHeight));
  ASSERT_EQ(encoder.control(ZQ5_ENC_SET_CPU_USED, 3), VEK_CODEC_OK);
  for (int frame = 0; frame < kFrames; ++frame) {
    const SyntheticPicture picture(VEK_IMG_FMT_I420, kWidth, kHeight, frame);
    ASSERT_EQ(encoder.encode(picture.image(), frame), VEK_CODEC_OK);
  }

  // Twice a single bit less one sets that bit and all below it: for a bit of 4, 2 * 4 - 1 = 7.
  constexpr SimdCaps kUpToSse2 = 2 * kCapSse2 - 1, kUpToSsse3 = 2 * kCapSsse3 - 1;
  for (const SimdCaps mask : {kUpToSse2, kUpToSsse3, ~SimdCaps{}}) {
    // The mask is applied to the detected word, so no form is bound that the processor cannot run.
    // The stream was coded before this loop, and each decoder starts only after its forms are
    // bound.
    bind(vek_simd_caps() & mask);
    PacketDecoder decoder;
    for (const CodedPacket& packet : encoder.packets) {
      ASSERT_EQ(decoder.decode(packet.bytes), VEK_CODEC_OK);
      ASSERT_EQ(decoder.pictures.back().digest, packet.digest) << "mask " << mask;
    }
    EXPECT_EQ(std::ssize(decoder.pictures), kFrames);
  }
}

}  // namespace
