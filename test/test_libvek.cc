// The test runner. It leaves out the tests of instruction sets that this process may not use.
#include <gtest/gtest.h>

#include <string>

#include "vek_dsp/cpu_features.h"
#include "vek_dsp/dispatch.h"

using namespace vek;

namespace {

// The tests of an instruction set have its name as their suite or as their instance prefix.
struct InstructionSet {
  SimdCaps cap;
  const char* patterns;
};

constexpr InstructionSet kInstructionSets[] = {
    {kCapMmx, ":MMX.*:MMX/*"},          {kCapSse, ":SSE.*:SSE/*"},
    {kCapSse2, ":SSE2.*:SSE2/*"},       {kCapSse3, ":SSE3.*:SSE3/*"},
    {kCapSsse3, ":SSSE3.*:SSSE3/*"},    {kCapSsse3, ":SSSE3_64.*:SSSE3_64/*"},
    {kCapSse4_1, ":SSE4_1.*:SSE4_1/*"}, {kCapAvx, ":AVX.*:AVX/*"},
    {kCapAvx2, ":AVX2.*:AVX2/*"},
};

void append_negative_gtest_filter(const char* patterns) {
  std::string& filter = testing::FLAGS_gtest_filter;
  if (filter.find('-') == std::string::npos) filter += '-';
  filter += patterns;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);

  const SimdCaps caps = vek_simd_caps();
  for (const InstructionSet& set : kInstructionSets) {
    if (!(caps & set.cap)) append_negative_gtest_filter(set.patterns);
  }

  zq5_rtcd();
  vek_dsp_rtcd();
  vek_scale_rtcd();
  return RUN_ALL_TESTS();
}
