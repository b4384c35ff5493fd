// The rows of a kernel family's table: each kernel's name, its forms per instruction set, its shape
// and, for one that callers reach through a pointer, that pointer. Dispatch binds the pointers from
// these rows, the conformance suites instantiate their checks from them and kernel_bench times
// them, so a kernel added to its family's table is bound, checked and timed with nothing more.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vek_dsp/cpu_features.h"

namespace vek {

// The instruction sets that kernels are written for, in the order that dispatch prefers them.
enum class Isa : uint8_t { kC, kSse2, kSse3, kSsse3, kSse4_1, kAvx, kAvx2 };

inline constexpr std::array kIsas = {Isa::kC,      Isa::kSse2, Isa::kSse3, Isa::kSsse3,
                                     Isa::kSse4_1, Isa::kAvx,  Isa::kAvx2};

struct IsaNames {
  const char* suffix;    // Of a form's name.
  const char* instance;  // Of a suite's instance, on which the runner filters.
  SimdCaps capability;   // 0 for the two that every x86-64 processor runs.
};

constexpr IsaNames names_of(Isa isa) {
  constexpr std::array<IsaNames, kIsas.size()> kNames = {{{"_c", "C", 0},
                                                          {"_sse2", "SSE2", 0},
                                                          {"_sse3", "SSE3", kCapSse3},
                                                          {"_ssse3", "SSSE3", kCapSsse3},
                                                          {"_sse4_1", "SSE4_1", kCapSse4_1},
                                                          {"_avx", "AVX", kCapAvx},
                                                          {"_avx2", "AVX2", kCapAvx2}}};
  return kNames[static_cast<int>(isa)];
}

// The forms of one kernel; a form that is not written is null.
template <typename Kernel>
struct KernelForms {
  Kernel* c = nullptr;
  Kernel* sse2 = nullptr;
  Kernel* sse3 = nullptr;
  Kernel* ssse3 = nullptr;
  Kernel* sse4_1 = nullptr;
  Kernel* avx = nullptr;
  Kernel* avx2 = nullptr;

  constexpr Kernel* of(Isa isa) const {
    switch (isa) {
      case Isa::kC:
        return c;
      case Isa::kSse2:
        return sse2;
      case Isa::kSse3:
        return sse3;
      case Isa::kSsse3:
        return ssse3;
      case Isa::kSse4_1:
        return sse4_1;
      case Isa::kAvx:
        return avx;
      case Isa::kAvx2:
        return avx2;
    }
    return nullptr;
  }
};

// The size of the block that a kernel takes, in pixels.
struct BlockShape {
  int width;
  int height;
};

// For kernels whose arguments say all that there is to say about the block.
struct NoShape {};

template <typename Kernel, typename Shape = BlockShape>
struct KernelRow {
  using KernelType = Kernel;

  const char* name;  // Without the suffix of a form.
  Shape shape;
  KernelForms<Kernel> forms;
  // Where callers find the form that dispatch chose; null for a kernel that callers name by form.
  Kernel** pointer = nullptr;
  // What the pointer holds when no later instruction set has a form, if not the SSE2 or else the
  // portable form.
  Kernel* fallback = nullptr;

  std::string form_name(Isa isa) const { return std::string(name) + names_of(isa).suffix; }
};

// Stores in the row's pointer its fallback, or else its SSE2 form, or else its portable form, and
// then the form of each later instruction set in `caps` that has one: the last of them wins,
// whether or not `caps` holds the sets before it.
template <typename Kernel, typename Shape>
void bind_row(const KernelRow<Kernel, Shape>& row, SimdCaps caps) {
  if (row.pointer == nullptr) return;
  Kernel* chosen = row.fallback ? row.fallback : row.forms.sse2 ? row.forms.sse2 : row.forms.c;
  for (const Isa isa : kIsas) {
    const SimdCaps capability = names_of(isa).capability;
    if (capability != 0 && (caps & capability) && row.forms.of(isa)) chosen = row.forms.of(isa);
  }
  *row.pointer = chosen;
}

}  // namespace vek
