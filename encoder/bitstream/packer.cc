#include "encoder/bitstream/packer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/bitstream/compressed_header.h"
#include "encoder/bitstream/frame_header.h"
#include "encoder/bitstream/tile_writer.h"
#include "encoder/encoder_instance.h"

namespace vek {

namespace {

constexpr int kMaxTileSizeBytes = 4;

TreeToken ext_tx_encodings[kTxTypes];
TreeToken intra_mode_encodings[kIntraModes];
TreeToken switchable_interp_encodings[kSwitchableFilters];
TreeToken partition_encodings[kPartitionTypes];

// Like reserve_output, but returns null in place of raising.
uint8_t* try_reserve(OutputBuffer& output, size_t bytes) {
  const size_t needed = output.used + bytes;
  if (needed > output.capacity) {
    const size_t capacity = std::max(needed, 2 * output.capacity);
    void* data = std::realloc(output.data, capacity);
    if (!data) return nullptr;
    output.data = static_cast<uint8_t*>(data);
    output.capacity = capacity;
  }
  return output.data + output.used;
}

void raise_no_memory(InternalErrorInfo& error) {
  vek_internal_error(error, VEK_CODEC_NO_MEMORY, "Failed to allocate compressed data buffer");
}

// Stores the stream of code(writer) at `offset` in the frame and returns its length. Nothing is
// raised until the writer has given up its memory.
template <typename CodeFn>
uint32_t append_stream(OutputBuffer& output, size_t offset, InternalErrorInfo& error, CodeFn code) {
  BoolWriter writer;
  vek_merth_start_encode(writer, nullptr, 0);
  code(writer);
  const size_t bound = vek_merth_size_bound(writer);
  if (uint8_t* frame = try_reserve(output, offset + bound)) {
    vek_merth_set_buffer(writer, frame + offset, bound);
  }
  if (vek_merth_stop_encode(writer) != kWriterOk) raise_no_memory(error);
  return writer.bytes_written;
}

struct TileSizes {
  int count;
  uint32_t bytes[kMaxTileRows * kMaxTileCols];
};

// Each tile but the last gets a gap in front of it, wide enough for any size.
void write_tiles(EncoderInstance& cpi, OutputBuffer& output, size_t offset, TileSizes& tiles) {
  CommonState& cm = cpi.cm;
  tiles.count = cm.tile_rows * cm.tile_cols;
  for (int i = 0; i < tiles.count; ++i) {
    if (i + 1 < tiles.count) offset += kMaxTileSizeBytes;
    tiles.bytes[i] = append_stream(output, offset, cm.error, [&](BoolWriter& writer) {
      write_tile(cpi, i / cm.tile_cols, i % cm.tile_cols, writer);
    });
    offset += tiles.bytes[i];
  }
}

// The last tile carries no size, so it has no say.
int tile_size_bytes(const TileSizes& tiles) {
  uint32_t largest = 1;
  for (int i = 0; i + 1 < tiles.count; ++i) largest = std::max(largest, tiles.bytes[i]);
  return get_msb(largest) / 8 + 1;
}

// Narrows the gaps to `size_bytes` and fills them in, low byte first. Returns the new length.
size_t compact_tiles(uint8_t* data, const TileSizes& tiles, int size_bytes) {
  const uint8_t* from = data;
  uint8_t* to = data;
  for (int i = 0; i < tiles.count; ++i) {
    const uint32_t size = tiles.bytes[i];
    if (i + 1 < tiles.count) {
      for (int byte = 0; byte < size_bytes; ++byte) *to++ = static_cast<uint8_t>(size >> 8 * byte);
      from += kMaxTileSizeBytes;
    }
    if (to != from) std::memmove(to, from, size);
    from += size;
    to += size;
  }
  return to - data;
}

}  // namespace

uint8_t* reserve_output(OutputBuffer& output, size_t bytes, InternalErrorInfo& error) {
  uint8_t* room = try_reserve(output, bytes);
  if (!room && bytes > 0) raise_no_memory(error);
  return room;
}

void zq5_encode_token_init() {
  zq5_tokens_from_tree(ext_tx_encodings, zq5_ext_tx_tree);
  zq5_tokens_from_tree(intra_mode_encodings, zq5_intra_mode_tree);
  zq5_tokens_from_tree(switchable_interp_encodings, zq5_switchable_interp_tree);
  zq5_tokens_from_tree(partition_encodings, zq5_partition_tree);
}

size_t zq5_pack_bitstream(EncoderInstance& cpi, OutputBuffer& output) {
  CommonState& cm = cpi.cm;
  WriteBitBuffer wb = {reserve_output(output, kMaxUncompressedHeaderBytes, cm.error), 0};
  write_uncompressed_header(cpi, wb);
  const size_t size_fields_position = wb.bit_pos;
  write_size_fields(cm, wb, 1, 0);
  const size_t header_bytes = vek_wb_bytes_written(wb);

  const uint32_t compressed_header_bytes =
      append_stream(output, header_bytes, cm.error,
                    [&](BoolWriter& writer) { write_compressed_header(cpi, writer); });

  const size_t tiles_offset = header_bytes + compressed_header_bytes;
  TileSizes tiles;
  write_tiles(cpi, output, tiles_offset, tiles);

  uint8_t* const frame = output.data + output.used;  // The buffer may have moved.
  const int size_bytes = tile_size_bytes(tiles);
  WriteBitBuffer size_fields = {frame, size_fields_position};
  write_size_fields(cm, size_fields, size_bytes, compressed_header_bytes);
  return tiles_offset + compact_tiles(frame + tiles_offset, tiles, size_bytes);
}

}  // namespace vek
