// Films a scene into a Y4M or raw planar file. It shares no code with media_io, whose reader the
// clips are to test.
#pragma once

#include <filesystem>

#include "tools/make_clips/scenes.h"

struct ChromaLayout {
  const char* name;
  int x_shift;
  int y_shift;
};

inline constexpr ChromaLayout k420 = {"420", 1, 1};
inline constexpr ChromaLayout k422 = {"422", 1, 0};
inline constexpr ChromaLayout k440 = {"440", 0, 1};
inline constexpr ChromaLayout k444 = {"444", 0, 0};

// Writes Y4M when the name ends in .y4m, and bare planes otherwise. `bit_depth` is 8 to 12; samples
// of more than 8 bits take two bytes, the low one first. A subsampled size must be even. Returns
// false when the file cannot be written.
bool write_clip(const std::filesystem::path& path, const Scene& scene, const ChromaLayout& layout,
                int bit_depth);
