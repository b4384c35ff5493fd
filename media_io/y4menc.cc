/*
 * Formats the two text lines of a YUV4MPEG2 stream into the caller's buffer. The bit depth picks
 * the form of the colour tag, the image format picks the sampling name in it, and the tag's
 * newline ends the header line.
 */
#include "media_io/y4menc.h"

#include <cstdio>

namespace {

const char* sampling_8bit(vek_img_fmt format) {
  if (format == VEK_IMG_FMT_I444_ALPHA) return "444alpha";
  if (format == VEK_IMG_FMT_I444) return "444";
  if (format == VEK_IMG_FMT_I422) return "422";
  return "420jpeg";
}

const char* sampling_16bit(vek_img_fmt format) {
  if (format == VEK_IMG_FMT_I444_16BIT) return "444";
  if (format == VEK_IMG_FMT_I422_16BIT) return "422";
  return "420";
}

}  // namespace

int y4m_write_file_header(char* buffer, size_t size, unsigned width, unsigned height,
                          const CodecRational* frame_rate, vek_img_fmt format, unsigned bit_depth) {
  char colour_tag[32];
  switch (bit_depth) {
    case 8:
      std::snprintf(colour_tag, sizeof(colour_tag), "C%s\n", sampling_8bit(format));
      break;
    case 9:
    case 10:
    case 12:
    case 14:
    case 16:
      // Ten-bit 4:2:0 gives "C420p10 XYSCSS=420P10": the depth stands in both tags.
      std::snprintf(colour_tag, sizeof(colour_tag), "C%sp%u XYSCSS=%sP%u\n", sampling_16bit(format),
                    bit_depth, sampling_16bit(format), bit_depth);
      break;
    default:
      return -1;
  }
  // The scan is marked progressive. No newline is needed here, as colour_tag brings one.
  return std::snprintf(buffer, size, "YUV4MPEG2 W%u H%u F%u:%u I%c %s", width, height,
                       static_cast<unsigned>(frame_rate->num),
                       static_cast<unsigned>(frame_rate->den), 'p', colour_tag);
}

int y4m_write_frame_header(char* buffer, size_t size) {
  return std::snprintf(buffer, size, "FRAME\n");
}
