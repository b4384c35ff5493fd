// make_clips OUTDIR: generates the clips that the end-to-end suites read. All arithmetic is on
// integers, so every machine writes the same bytes.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/make_clips/clip_writer.h"
#include "tools/make_clips/scenes.h"

namespace {

// One output file. The scene is held as a function, so building the list makes no scene; `main`
// calls it when the clip's turn comes.
struct Clip {
  std::string name;
  Scene (*scene)();
  ChromaLayout layout;
  int bit_depth = 8;
};

std::vector<Clip> all_clips() {
  std::vector<Clip> clips = {
      {"meadow_90p_8_440.yuv", meadow_scene, k440},
      {"pryndo_collage_w352h288.yuv", collage_scene, k420},
      {"pryndo_odd.yuv", border_scene, k420},
      {"traffic_444.y4m", traffic_scene, k444},
      {"quilta_1280_720_30.y4m", quilt_scene, k420},
      {"screen_capture.y4m", desktop_scene, k420},
      {"scrolling_text.y4m", scrolling_text_scene, k444},
  };
  // Three depths by three layouts add nine files of the same scene. The loop leaves out k440,
  // which the first row above covers.
  for (const int bit_depth : {8, 10, 12}) {
    for (const ChromaLayout& layout : {k420, k422, k444}) {
      clips.push_back({"meadow_90p_" + std::to_string(bit_depth) + "_" + layout.name + ".y4m",
                       meadow_scene, layout, bit_depth});
    }
  }
  return clips;
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so `argv[1]` exists when its first character is read.
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "Usage: make_clips OUTDIR\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  // Reports through `error` instead of throwing. A folder that exists already is no error, so a
  // rerun can write into it.
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "make_clips: cannot create %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }

  for (const Clip& clip : all_clips()) {
    const std::filesystem::path path = folder / clip.name;
    // The first failure ends the run, and clips written before it stay in the folder.
    if (!write_clip(path, clip.scene(), clip.layout, clip.bit_depth)) {
      std::fprintf(stderr, "make_clips: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
