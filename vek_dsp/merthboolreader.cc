/*
 * Opens a reader over a stream and decodes tree leaves from it, one CDF symbol per expanded
 * subtree.
 */
#include "vek_dsp/merthboolreader.h"

namespace vek {

int vek_merth_reader_init(BoolReader& reader, const uint8_t* buffer, size_t size) {
  if (size != 0 && !buffer) return 1;
  reader.buf_start = buffer;
  reader.buf_end = buffer + size;
  // Without the check, size 0 would wrap to a huge length.
  zy_ec_dec_init(reader.coder, buffer, static_cast<uint32_t>(size > 0 ? size - 1 : 0));
  return 0;
}

int vek_read_tree_symbol(BoolReader& reader, const TreeIndex* tree, const uint8_t* probs) {
  TreeIndex root = 0;
  do {
    uint16_t cdf[kMaxCdfSymbols];
    TreeIndex node[kMaxCdfSymbols];
    const int nsymbs = tree_to_cdf(tree, probs, root, cdf, node);
    const int symb = vek_read_cdf_symbol(reader, cdf, nsymbs);
    ZY_ASSERT("./vek_dsp/merthboolreader", symb >= 0 && symb < nsymbs);
    // A positive entry is a subtree to expand next; 0 or -5 ends the loop as leaf 0 or 5.
    root = node[symb];
  } while (root > 0);
  return -root;
}

}  // namespace vek
