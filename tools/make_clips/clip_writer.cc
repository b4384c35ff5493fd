/*
 * Paints a scene frame by frame onto one canvas and turns each picture into a Y plane and two
 * chroma planes. Sensor averages the pixels under a sample, adds noise and reduces the 12-bit
 * value to the file's depth. Its random state runs on through the clip. Y4M files also get a
 * stream header and a marker before each frame.
 */
#include "tools/make_clips/clip_writer.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "test/test_random.h"

namespace {

using libvek_test::TestRandom;

std::string colour_tag(const ChromaLayout& layout, int bit_depth) {
  const std::string name = layout.name;
  if (bit_depth > 8) return name + "p" + std::to_string(bit_depth);
  return layout.y_shift ? name + "jpeg" : name;
}

// Turns painted pictures into the bytes of a file's planes.
struct Sensor {
  int bit_depth;
  int noise;
  TestRandom random;

  void append_plane(const Canvas& canvas, int channel, int x_shift, int y_shift,
                    std::string& bytes) {
    for (int y = 0; y < canvas.height; y += 1 << y_shift) {
      for (int x = 0; x < canvas.width; x += 1 << x_shift) {
        // The shifts double as offsets to the neighbours. A shift of 1 takes in the next pixel and
        // a shift of 0 counts the same one twice, so there are four terms for any layout.
        const int sum = canvas.at(x, y)[channel] + canvas.at(x + x_shift, y)[channel] +
                        canvas.at(x, y + y_shift)[channel] +
                        canvas.at(x + x_shift, y + y_shift)[channel];
        append_sample(sum / 4 + draw_noise(channel == 0 ? noise : noise / 2), bytes);
      }
    }
  }

  // Small values are the most likely.
  int draw_noise(int peak) {
    const int up = random.Below(peak + 1);
    const int down = random.Below(peak + 1);
    return up - down;
  }

  void append_sample(int value, std::string& bytes) const {
    const int shift = kCanvasBits - bit_depth;
    // Half a step is added to round, and the clamp precedes the shift to keep white in range: at 8
    // bits 2400 gives 2408 >> 4 = 150, while 4095 gives 255 instead of 256.
    const int sample = std::clamp(value + (1 << shift) / 2, 0, kCanvasMax) >> shift;
    bytes.push_back(static_cast<char>(sample));
    if (bit_depth > 8) bytes.push_back(static_cast<char>(sample >> 8));
  }
};

}  // namespace

bool write_clip(const std::filesystem::path& path, const Scene& scene, const ChromaLayout& layout,
                int bit_depth) {
  std::ofstream file(path, std::ios::binary);
  const bool y4m = path.extension() == ".y4m";
  if (y4m) {
    file << "YUV4MPEG2 W" << scene.width << " H" << scene.height << " F" << scene.frame_rate
         << ":1 Ip A1:1 C" << colour_tag(layout, bit_depth) << "\n";
  }

  Canvas canvas(scene.width, scene.height);
  Sensor sensor = {bit_depth, scene.noise, TestRandom()};
  std::string bytes;
  for (int frame = 0; frame < scene.frames && file; ++frame) {
    scene.paint(canvas, frame);
    bytes = y4m ? "FRAME\n" : "";
    sensor.append_plane(canvas, 0, 0, 0, bytes);
    sensor.append_plane(canvas, 1, layout.x_shift, layout.y_shift, bytes);
    sensor.append_plane(canvas, 2, layout.x_shift, layout.y_shift, bytes);
    file << bytes;
  }
  // Closing flushes the buffered bytes, so good() also reports an error in the last write.
  file.close();
  return file.good();
}
