#include "vek_dsp/merthboolwriter.h"

#include <cstring>

namespace vek {

namespace {

// Streams up to this many bytes are coded without reallocation.
constexpr uint32_t kInitialStorage = 62025;

WriterStatus store_stream(BoolWriter& writer) {
  uint32_t length = 0;
  const uint8_t* stream = zy_ec_enc_done(writer.coder, length);
  if (!stream) return kWriterNoMemory;
  if (length >= writer.out_capacity) return kWriterOverflow;
  std::memcpy(writer.out_buffer, stream, length);
  writer.out_buffer[length] = 0;
  writer.bytes_written = length + 1;
  return kWriterOk;
}

}  // namespace

void vek_merth_start_encode(BoolWriter& writer, uint8_t* buffer, size_t capacity) {
  writer.bytes_written = 0;
  vek_merth_set_buffer(writer, buffer, capacity);
  zy_ec_enc_init(writer.coder, kInitialStorage);
}

size_t vek_merth_size_bound(const BoolWriter& writer) {
  // The coder's two windows are still to be emitted, and then the zero byte.
  return size_t{writer.coder.offs} + writer.coder.end_offs + 2 * ZY_EC_WINDOW_SIZE / 8 + 1;
}

WriterStatus vek_merth_stop_encode(BoolWriter& writer) {
  const WriterStatus status = store_stream(writer);
  zy_ec_enc_clear(writer.coder);
  return status;
}

void vek_write_tree_symbol(BoolWriter& writer, const TreeIndex* tree, const uint8_t* probs,
                           int bits, int len) {
  TreeIndex root = 0;
  do {
    uint16_t cdf[kMaxCdfSymbols];
    TreeIndex node[kMaxCdfSymbols];
    int path[kMaxCdfSymbols], depth[kMaxCdfSymbols];
    const int nsymbs = tree_to_cdf(tree, probs, root, cdf, node, path, depth);

    // The symbol is the leaf itself or the subtree that holds it.
    int symb = -1;
    for (int i = 0; i < nsymbs && symb == -1; ++i) {
      const bool depth_fits = node[i] > 0 ? depth[i] < len : depth[i] == len;
      if (depth_fits && path[i] == bits >> (len - depth[i])) symb = i;
    }
    ZY_ASSERT("./vek_dsp/merthboolwriter", symb != -1);
    vek_write_cdf_symbol(writer, symb, cdf, nsymbs);

    len -= depth[symb];
    bits &= (1 << len) - 1;
    root = node[symb];
  } while (len > 0);
}

}  // namespace vek
