/*
 * Reads a YUV4MPEG2 stream and hands out its frames as images. Opening parses the header line into
 * the Y4mInput, looks up the chroma type and plans from it the buffer sizes, delivered format and
 * converter. Each fetch then checks the frame line, reads the planes into dst_buf and aux_buf as
 * planned, runs the converter and describes the result to the caller. The image points into
 * dst_buf, so the next fetch overwrites its samples and closing invalidates it.
 */
#include "media_io/y4minput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "media_io/y4m_convert.h"

// The public calls are defined at global scope, where the interface declares them.
using namespace vek;

namespace {

constexpr int kMaxLineLength = 79;  // The newline included.
constexpr int kMaxReadAttempts = 5;
constexpr std::string_view kStreamMagic = "YUV4MPEG";
constexpr std::string_view kFrameMagic = "FRAME";
constexpr char kUnknownInterlace = '?';
constexpr char kHeaderError[] = "Error parsing YUV4MPEG2 header.\n";

// Buffer sizes and offsets stay within an int.
constexpr uint64_t kMaxBufferSize = INT_MAX;

// How the frames of one value of the C tag are stored and delivered.
struct ChromaType {
  std::string_view name;
  // Chroma decimation across and down; zero stands for no chroma planes.
  int dec_h, dec_v;
  unsigned bit_depth;
  vek_img_fmt stored_format;  // kAlwaysConverted when no image format has this layout.
  Y4mConvertFn to_420;        // Null when the frames are 4:2:0 already, or too deep.
  bool needs_scratch_plane;
};

constexpr vek_img_fmt kAlwaysConverted = {};

constexpr ChromaType kChromaTypes[] = {
    {"420", 2, 2, 8, VEK_IMG_FMT_I420, nullptr, false},
    {"420jpeg", 2, 2, 8, VEK_IMG_FMT_I420, nullptr, false},
    {"420p10", 2, 2, 10, VEK_IMG_FMT_I420_16BIT, nullptr, false},
    {"420p12", 2, 2, 12, VEK_IMG_FMT_I420_16BIT, nullptr, false},
    {"420mpeg2", 2, 2, 8, kAlwaysConverted, y4m_convert_42xmpeg2_42xjpeg, false},
    {"420paldv", 2, 2, 8, kAlwaysConverted, y4m_convert_42xpaldv_42xjpeg, true},
    {"422jpeg", 2, 1, 8, kAlwaysConverted, y4m_convert_422jpeg_420jpeg, false},
    {"422", 2, 1, 8, VEK_IMG_FMT_I422, y4m_convert_422_420jpeg, true},
    {"422p10", 2, 1, 10, VEK_IMG_FMT_I422_16BIT, nullptr, false},
    {"422p12", 2, 1, 12, VEK_IMG_FMT_I422_16BIT, nullptr, false},
    {"411", 4, 1, 8, kAlwaysConverted, y4m_convert_411_420jpeg, true},
    {"444", 1, 1, 8, VEK_IMG_FMT_I444, y4m_convert_444_420jpeg, true},
    {"444p10", 1, 1, 10, VEK_IMG_FMT_I444_16BIT, nullptr, false},
    {"444p12", 1, 1, 12, VEK_IMG_FMT_I444_16BIT, nullptr, false},
    {"444alpha", 1, 1, 8, VEK_IMG_FMT_I444_ALPHA, y4m_convert_444_420jpeg, true},
    {"mono", 0, 0, 8, kAlwaysConverted, y4m_convert_mono_420jpeg, false},
};

void report(const char* message) { std::fputs(message, stderr); }

int bytes_per_sample(const Y4mInput& y4m) { return y4m.bit_depth > 8 ? 2 : 1; }

// Samples in one plane decimated by the given factors, rounding up: a 5x3 picture at 2 and 2 gives
// 3 * 2 = 6. The product is formed in 64 bits, since two ints multiplied can exceed an int.
uint64_t plane_samples(const Y4mInput& y4m, int dec_h, int dec_v) {
  if (dec_h == 0) return 0;
  return static_cast<uint64_t>(y4m_decimated(y4m.pic_w, dec_h)) * y4m_decimated(y4m.pic_h, dec_v);
}

// Fills `line` with the header line, a zero byte in place of its newline.
bool read_header_line(FILE* file, const char* skip_buffer, int skip_count,
                      char (&line)[kMaxLineLength + 1]) {
  // Read byte by byte, because the line's length is unknown and bytes read past its newline would
  // be lost to the first frame. The probed bytes come first, then the file.
  for (int i = 0; i < kMaxLineLength; ++i) {
    if (i < skip_count) {
      line[i] = skip_buffer[i];
    } else if (!file_read(&line[i], 1, file)) {
      return false;
    }
    if (line[i] == '\n') {
      line[i] = '\0';
      // Probed bytes beyond the line belong to the first frame and cannot be put back.
      return skip_count <= i + 1;
    }
  }
  if (skip_count <= kMaxLineLength) report("Error parsing header; not a YUV2MPEG2 file?\n");
  return false;
}

// Returns the text after the number, or null when there is none or it does not fit.
const char* scan_int(const char* text, int& value) {
  char* end;
  // strtoll clamps a number that is too long to the limits of long long, which the range check
  // below then refuses.
  const long long number = std::strtoll(text, &end, 10);
  if (end == text || number < INT_MIN || number > INT_MAX) return nullptr;
  value = static_cast<int>(number);
  return end;
}

bool scan_ratio(const char* text, int& numerator, int& denominator) {
  text = scan_int(text, numerator);
  return text && *text == ':' && scan_int(text + 1, denominator);
}

// Splits the line at spaces; a tag's first character names it and the rest is its value. W, H and
// F must be present, the others have defaults, a repeated tag overrides the earlier one, and
// unknown tags are passed over.
bool parse_tags(Y4mInput& y4m, const char* text) {
  y4m.pic_w = y4m.pic_h = 0;
  y4m.aspect_num = y4m.aspect_den = 0;
  y4m.interlace = kUnknownInterlace;
  std::strcpy(y4m.chroma_type, "420");
  bool has_rate = false;

  while (*(text += std::strspn(text, " "))) {
    const char* const value = text + 1;
    const size_t value_length = std::strcspn(value, " ");
    switch (*text) {
      case 'W':
        if (!scan_int(value, y4m.pic_w)) return false;
        break;
      case 'H':
        if (!scan_int(value, y4m.pic_h)) return false;
        break;
      case 'F':
        if (!scan_ratio(value, y4m.rate_num, y4m.rate_den)) return false;
        has_rate = true;
        break;
      case 'A':
        if (!scan_ratio(value, y4m.aspect_num, y4m.aspect_den)) return false;
        break;
      case 'I':
        y4m.interlace = *value;
        break;
      case 'C':
        if (value_length >= sizeof(y4m.chroma_type)) return false;
        *std::copy_n(value, value_length, y4m.chroma_type) = '\0';
        break;
      default:
        break;
    }
    text = value + value_length;
  }
  return has_rate && y4m.pic_w > 0 && y4m.pic_h > 0 && plane_samples(y4m, 1, 1) <= kMaxBufferSize;
}

bool parse_header_line(Y4mInput& y4m, const char* line) {
  if (!std::string_view(line).starts_with(kStreamMagic)) {
    report("Incomplete magic for YUV4MPEG file.\n");
    return false;
  }
  if (line[kStreamMagic.size()] != '2') {
    report("Incorrect YUV input file version; YUV4MPEG2 required.\n");
  }
  // Tags start at the first space after the magic word; without one the parser sees an empty
  // string and fails for want of a size and rate.
  if (!parse_tags(y4m, line + std::strcspn(line, " "))) {
    report(kHeaderError);
    return false;
  }
  if (y4m.interlace == kUnknownInterlace) {
    report("Warning: Input video interlacing format unknown; assuming progressive scan.\n");
  } else if (y4m.interlace != 'p') {
    report("Input video is interlaced; Only progressive scan handled.\n");
    return false;
  }
  return true;
}

// Returns null after a message when the name is not in the table, or when 4:2:0 output is asked
// for and the samples are deeper than 8 bits, which includes 420p10.
const ChromaType* find_chroma_type(const char* name, bool only_420) {
  for (const ChromaType& type : kChromaTypes) {
    if (type.name != name) continue;
    if (!only_420 || type.bit_depth == 8) return &type;
    std::fprintf(stderr, "Unsupported conversion from %s to 420jpeg\n", name);
    return nullptr;
  }
  std::fprintf(stderr, "Unknown chroma sampling type: %s\n", name);
  return nullptr;
}

// Decides the delivered format and which bytes of a frame are read into which buffer.
void plan_frame_layout(Y4mInput& y4m, const ChromaType& type, bool only_420) {
  // A type with a converter is converted on request, or regardless when no image format has its
  // layout: 444 stays as it is unless only_420 is set, while 411 is converted either way.
  const bool converts = type.to_420 && (only_420 || type.stored_format == kAlwaysConverted);
  const bool has_alpha = type.stored_format == VEK_IMG_FMT_I444_ALPHA;
  y4m.src_dec_h = type.dec_h;
  y4m.src_dec_v = type.dec_v;
  y4m.dst_dec_h = converts ? 2 : type.dec_h;
  y4m.dst_dec_v = converts ? 2 : type.dec_v;
  y4m.convert = converts ? type.to_420 : y4m_convert_null;
  y4m.vek_fmt = converts ? VEK_IMG_FMT_I420 : type.stored_format;
  y4m.bit_depth = type.bit_depth;
  const int full_planes = has_alpha && !converts ? 2 : 1;
  // Average bits per pixel: 420p10 gives 10 + 20 / 4 = 15, unconverted 444alpha 16 + 16 / 1 = 32.
  // The divisor is not 0 for mono, which is always converted and so has delivered factors of 2.
  y4m.bps = type.bit_depth * full_planes + 2 * type.bit_depth / (y4m.dst_dec_h * y4m.dst_dec_v);

  const uint64_t luma = plane_samples(y4m, 1, 1);
  const uint64_t stored_chroma = 2 * plane_samples(y4m, type.dec_h, type.dec_v);
  const uint64_t stored_alpha = has_alpha ? luma : 0;
  y4m.dst_buf_size = luma + 2 * plane_samples(y4m, y4m.dst_dec_h, y4m.dst_dec_v);
  if (converts) {
    // The scratch plane overwrites an alpha plane, which is dropped.
    const uint64_t scratch = type.needs_scratch_plane ? plane_samples(y4m, 2, type.dec_v) : 0;
    // Luma goes straight to its final place and only the other planes pass through aux_buf. A 4x4
    // 422 picture reads 16 bytes of luma and 16 of chroma; aux_buf holds 24, with 2 * 4 for the
    // scratch plane, and dst_buf 16 + 2 * 4 = 24. Samples equal bytes here, as only 8-bit types
    // have converters.
    y4m.dst_read_size = luma;
    y4m.aux_read_size = stored_chroma + stored_alpha;
    y4m.aux_buf_size = stored_chroma + std::max(stored_alpha, scratch);
  } else {
    y4m.dst_read_size = (luma + stored_chroma + stored_alpha) * bytes_per_sample(y4m);
    y4m.aux_read_size = y4m.aux_buf_size = 0;
  }
}

bool allocate_buffers(Y4mInput& y4m) {
  const size_t dst_bytes = std::max(y4m.dst_buf_size, y4m.dst_read_size);
  // The luma check in parse_tags is not enough: 20000x20000 passes it with 400 million samples,
  // but 444p12 needs 2.4 billion bytes.
  if (dst_bytes > kMaxBufferSize || y4m.aux_buf_size > kMaxBufferSize) return false;
  y4m.dst_buf = static_cast<uint8_t*>(std::malloc(dst_bytes));
  y4m.aux_buf = y4m.aux_buf_size ? static_cast<uint8_t*>(std::malloc(y4m.aux_buf_size)) : nullptr;
  if (y4m.dst_buf && (y4m.aux_buf || y4m.aux_buf_size == 0)) return true;
  // One of the two may have been allocated; closing frees it and nulls both.
  y4m_input_close(&y4m);
  return false;
}

// False when the line is too long. A failed read is left for the read of the planes to report.
bool skip_frame_parameters(FILE* file) {
  for (int i = 0; i < kMaxLineLength; ++i) {
    char c;
    if (!file_read(&c, 1, file) || c == '\n') return true;
  }
  return false;
}

// Points the image at the planes packed in dst_buf in the order Y, U, V, alpha, without row
// padding. The alpha pointer is simply the end of V and has meaning only when the format has
// alpha.
void describe_frame(const Y4mInput& y4m, vek_image& image) {
  const int sample_size = bytes_per_sample(y4m);
  const size_t chroma_size = plane_samples(y4m, y4m.dst_dec_h, y4m.dst_dec_v) * sample_size;
  image = {};
  image.fmt = y4m.vek_fmt;
  image.w = image.d_w = y4m.pic_w;
  image.h = image.d_h = y4m.pic_h;
  // Delivered factors are 1 or 2, so halving gives the shift: 1 becomes 0 and 2 becomes 1.
  image.x_chroma_shift = y4m.dst_dec_h >> 1;
  image.y_chroma_shift = y4m.dst_dec_v >> 1;
  image.bits_per_pixel = y4m.bps;
  image.strides[VEK_PLANE_Y] = image.strides[VEK_PLANE_ALPHA] = y4m.pic_w * sample_size;
  image.strides[VEK_PLANE_U] = image.strides[VEK_PLANE_V] =
      y4m_decimated(y4m.pic_w, y4m.dst_dec_h) * sample_size;
  image.planes[VEK_PLANE_Y] = y4m.dst_buf;
  image.planes[VEK_PLANE_U] = image.planes[VEK_PLANE_Y] + plane_samples(y4m, 1, 1) * sample_size;
  image.planes[VEK_PLANE_V] = image.planes[VEK_PLANE_U] + chroma_size;
  image.planes[VEK_PLANE_ALPHA] = image.planes[VEK_PLANE_V] + chroma_size;
}

}  // namespace

// Returns 1 only when all `size` bytes were read. End of file returns 0 without a message; an
// interrupted or short read uses up one of the five attempts, and the next continues behind the
// bytes already stored.
int file_read(void* buffer, size_t size, FILE* file) {
  // An empty read must succeed without touching the buffer: aux_buf is null when nothing is
  // converted.
  if (size == 0) return 1;
  size_t done = 0;
  bool interrupted = false;
  for (int attempt = 0; attempt < kMaxReadAttempts; ++attempt) {
    done += std::fread(static_cast<uint8_t*>(buffer) + done, 1, size - done, file);
    interrupted = std::ferror(file);
    if (interrupted) {
      if (errno != EINTR && errno != EAGAIN) {
        std::fprintf(stderr, "Error reading file: %zu of %zu bytes read, %d: %s\n", done, size,
                     errno, std::strerror(errno));
        return 0;
      }
      std::clearerr(file);
    }
    if (done == size) return 1;
    if (std::feof(file)) return 0;
  }
  std::fprintf(stderr,
               "Error reading file: %zu of %zu bytes read, error: %d, retries: %d, %d: %s\n", done,
               size, interrupted, kMaxReadAttempts, errno, std::strerror(errno));
  return 0;
}

int y4m_input_open(Y4mInput* y4m, FILE* file, const char* skip_buffer, int skip_count,
                   int only_420) {
  char line[kMaxLineLength + 1] = {};
  if (!read_header_line(file, skip_buffer, skip_count, line)) return -1;
  if (!parse_header_line(*y4m, line)) return -1;
  const ChromaType* const type = find_chroma_type(y4m->chroma_type, only_420);
  if (!type) return -1;
  plan_frame_layout(*y4m, *type, only_420);
  if (!allocate_buffers(*y4m)) {
    report(kHeaderError);
    return -1;
  }
  return 0;
}

int y4m_input_fetch_frame(Y4mInput* y4m, FILE* file, vek_image* image) {
  char start[kFrameMagic.size() + 1];
  // Takes the magic and the one byte after it. Falling short here returns 0 as the end of the
  // stream, while a failure later in the frame returns -1.
  if (!file_read(start, sizeof(start), file)) return 0;
  if (std::string_view(start, kFrameMagic.size()) != kFrameMagic) {
    report("Loss of framing in Y4M input data\n");
    return -1;
  }
  if (start[kFrameMagic.size()] != '\n' && !skip_frame_parameters(file)) {
    report("Error parsing Y4M frame header\n");
    return -1;
  }
  if (!file_read(y4m->dst_buf, y4m->dst_read_size, file) ||
      !file_read(y4m->aux_buf, y4m->aux_read_size, file)) {
    report("Error reading Y4M frame data.\n");
    return -1;
  }
  // Runs after both reads, since a converter takes the chroma from aux_buf and writes its output
  // behind the luma in dst_buf.
  y4m->convert(y4m, y4m->dst_buf, y4m->aux_buf);
  describe_frame(*y4m, *image);
  return 1;
}

void y4m_input_close(Y4mInput* y4m) {
  std::free(y4m->dst_buf);
  std::free(y4m->aux_buf);
  // With null pointers a second close frees nothing twice.
  y4m->dst_buf = y4m->aux_buf = nullptr;
}
