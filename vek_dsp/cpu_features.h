// The SIMD capability word: which instruction sets the kernels may use in this process.
#pragma once

#include <cstdint>

namespace vek {

using SimdCaps = uint32_t;

inline constexpr SimdCaps kCapMmx = 0x01;
inline constexpr SimdCaps kCapSse = 0x02;
inline constexpr SimdCaps kCapSse2 = 0x04;
inline constexpr SimdCaps kCapSse3 = 0x08;
inline constexpr SimdCaps kCapSsse3 = 0x10;
inline constexpr SimdCaps kCapSse4_1 = 0x20;
inline constexpr SimdCaps kCapAvx = 0x40;
inline constexpr SimdCaps kCapAvx2 = 0x80;

// What the processor says about itself. A register that it does not offer is 0.
struct CpuReport {
  uint32_t highest_leaf;
  uint32_t leaf1_ecx;
  uint32_t leaf1_edx;
  uint32_t leaf7_ebx;
  uint32_t xcr0;  // The register state that the operating system saves.
};

// The instruction sets that such a processor can run under its operating system.
SimdCaps vek_simd_caps_of(const CpuReport& cpu);

// The value of the environment variable VEK_SIMD_CAPS when that is set and not empty; otherwise
// this processor's capabilities, ANDed with VEK_SIMD_CAPS_MASK when that is. Both are numbers in C
// notation. Computed afresh at every call.
SimdCaps vek_simd_caps();

}  // namespace vek
