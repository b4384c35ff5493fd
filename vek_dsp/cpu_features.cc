/*
 * Works out the SIMD capability word. Raw CPUID and XCR0 values are gathered in a CpuReport, then
 * a function that reads nothing else turns the report into capability bits, so the same rules
 * apply to a report from any source. Environment variables can replace the result or narrow it.
 */
#include "vek_dsp/cpu_features.h"

#include <cpuid.h>

#include <cstdlib>

namespace vek {

namespace {

constexpr uint32_t kFeatureLeaf = 1;
constexpr uint32_t kExtendedFeatureLeaf = 7;

constexpr uint32_t kEdxMmx = 1u << 23;
constexpr uint32_t kEdxSse = 1u << 25;
constexpr uint32_t kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxSse3 = 1u << 0;
constexpr uint32_t kEcxSsse3 = 1u << 9;
constexpr uint32_t kEcxSse4_1 = 1u << 19;
constexpr uint32_t kEcxOsxsave = 1u << 27;  // Without it, xgetbv faults.
constexpr uint32_t kEcxAvx = 1u << 28;
constexpr uint32_t kEbxAvx2 = 1u << 5;
// Bits 1 and 2, together 6, cover the XMM and YMM state. Both are needed: an xcr0 of 3 has only
// the first, so has_all fails and AVX stays off.
constexpr uint32_t kXcr0XmmAndYmm = 1u << 1 | 1u << 2;

bool has_all(uint32_t word, uint32_t bits) { return (word & bits) == bits; }

uint32_t read_xcr0() {
  uint32_t low, high;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

CpuReport query_processor() {
  // Starts zeroed, so a leaf that is not read stays 0. Without leaf 1 the OSXSAVE test below
  // therefore fails and xgetbv is not run.
  CpuReport cpu = {};
  uint32_t eax, ebx, ecx, edx;
  __cpuid_count(0, 0, cpu.highest_leaf, ebx, ecx, edx);
  if (cpu.highest_leaf >= kFeatureLeaf) {
    __cpuid_count(kFeatureLeaf, 0, eax, ebx, cpu.leaf1_ecx, cpu.leaf1_edx);
  }
  if (has_all(cpu.leaf1_ecx, kEcxOsxsave | kEcxAvx)) cpu.xcr0 = read_xcr0();
  if (cpu.highest_leaf >= kExtendedFeatureLeaf) {
    __cpuid_count(kExtendedFeatureLeaf, 0, eax, cpu.leaf7_ebx, ecx, edx);
  }
  return cpu;
}

// The value of an environment variable, or null when it is unset or empty.
const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

SimdCaps vek_simd_caps_of(const CpuReport& cpu) {
  if (cpu.highest_leaf < kFeatureLeaf) return 0;

  SimdCaps caps = 0;
  if (cpu.leaf1_edx & kEdxMmx) caps |= kCapMmx;
  if (cpu.leaf1_edx & kEdxSse) caps |= kCapSse;
  if (cpu.leaf1_edx & kEdxSse2) caps |= kCapSse2;
  if (cpu.leaf1_ecx & kEcxSse3) caps |= kCapSse3;
  if (cpu.leaf1_ecx & kEcxSsse3) caps |= kCapSsse3;
  if (cpu.leaf1_ecx & kEcxSse4_1) caps |= kCapSse4_1;

  // The 256-bit registers are usable only if the operating system saves them.
  if (has_all(cpu.leaf1_ecx, kEcxOsxsave | kEcxAvx) && has_all(cpu.xcr0, kXcr0XmmAndYmm)) {
    caps |= kCapAvx;
    if (cpu.highest_leaf >= kExtendedFeatureLeaf && (cpu.leaf7_ebx & kEbxAvx2)) caps |= kCapAvx2;
  }
  return caps;
}

SimdCaps vek_simd_caps() {
  // A forced value returns before the processor is queried or the mask is read. Base 0 accepts
  // 0x7, 07 and 7 alike; text that is not a number gives 0, no capabilities.
  if (const char* forced = setting("VEK_SIMD_CAPS")) {
    return static_cast<SimdCaps>(std::strtol(forced, nullptr, 0));
  }
  SimdCaps caps = vek_simd_caps_of(query_processor());
  if (const char* mask = setting("VEK_SIMD_CAPS_MASK")) {
    caps &= static_cast<SimdCaps>(std::strtoul(mask, nullptr, 0));
  }
  return caps;
}

}  // namespace vek
