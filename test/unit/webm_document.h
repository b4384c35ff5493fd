// WebM files assembled element by element.
#pragma once

#include <webm/id.h>

#include <cstdint>
#include <string>

namespace libvek_test::webm_document {

using webm::Id;

// Builds WebM files as byte strings from the inside out: a finished element is a string, so
// siblings are joined with + and the result becomes the body of their parent. Sizes are taken from
// the finished body, which is why children have to be complete before the parent is made. The
// helpers for overstated and unknown sizes produce files that a plain nesting of elements cannot
// express.
inline constexpr int kVideo = 1, kAudio = 2;  // Track types.
inline constexpr char kKeyFlag = '\x80', kFixedLacing = 0x04;

inline std::string big_endian(uint64_t value, int bytes) {
  std::string text;
  while (bytes--) text += static_cast<char>(value >> (8 * bytes));
  return text;
}

// The enumerator already contains the id's length marker, so dropping the leading zero bytes gives
// the encoded id: 0xA3 is padded to 00 00 00 A3 and leaves A3.
inline std::string id_bytes(Id id) {
  const std::string padded = big_endian(static_cast<uint32_t>(id), 4);
  return padded.substr(padded.find_first_not_of('\0'));
}

// The size is a two-byte EBML number with 01 as its top bits, so a body of 5 bytes gets 40 05. A
// body must stay below 0x3FFF bytes, the pattern that means an unknown size.
inline std::string element(Id id, const std::string& body) {
  return id_bytes(id) + big_endian(0x4000 | body.size(), 2) + body;
}
inline std::string element(Id id, uint32_t value) { return element(id, big_endian(value, 4)); }
// Only the start of an element that claims to have a petabyte.
inline std::string overstated(Id id) { return id_bytes(id) + big_endian(0x0104ull << 48, 8); }
// A size byte with all bits set means an unknown size in EBML; the element then ends where its
// parent or the file does, or at an element that cannot be its child.
inline std::string unsized(Id id, const std::string& body) { return id_bytes(id) + '\xff' + body; }

inline std::string track(int number, int type, const std::string& codec) {
  return element(Id::kTrackEntry, element(Id::kTrackNumber, number) +
                                      element(Id::kTrackType, type) + element(Id::kCodecId, codec) +
                                      element(Id::kVideo, element(Id::kPixelWidth, 352) +
                                                              element(Id::kPixelHeight, 288)));
}

// The track number is a one-byte EBML number, and the ticks are a signed offset from the cluster's
// timecode: -20 is stored as FF EC.
inline std::string block(Id id, int track_number, int ticks, char flags, const std::string& data) {
  return element(id, big_endian(0x80 | track_number, 1) + big_endian(ticks, 2) + flags + data);
}

// A tick is 2 ms.
inline std::string document(const std::string& tracks, const std::string& clusters,
                            bool sized = true) {
  const std::string body = element(Id::kInfo, element(Id::kTimecodeScale, 2'000'000)) +
                           element(Id::kTracks, tracks) + clusters;
  return element(Id::kEbml, element(Id::kDocType, "webm")) +
         (sized ? element(Id::kSegment, body) : unsized(Id::kSegment, body));
}

inline std::string two_track_document(bool sized) {
  const std::string first = element(Id::kTimecode, 0) +
                            block(Id::kSimpleBlock, 2, 0, kKeyFlag, "key") +
                            block(Id::kSimpleBlock, 1, 5, kKeyFlag, "sound") +
                            block(Id::kSimpleBlock, 2, 10, kFixedLacing, "\x01lace1lace2");
  // With the cluster at tick 100, the offset of -20 puts the first block at tick 80, or 160 ms.
  // Blocks in a group carry no key flag; the reference element is what makes "p" a dependent
  // frame.
  const std::string second =
      element(Id::kTimecode, 100) +
      element(Id::kBlockGroup, block(Id::kBlock, 2, -20, 0, "a grouped key")) +
      element(Id::kBlockGroup, block(Id::kBlock, 1, 0, 0, "sound")) +
      element(Id::kBlockGroup, block(Id::kBlock, 2, 0, 0, "p") + element(Id::kReferenceBlock, 1));
  return document(track(1, kAudio, "A_X") + track(2, kVideo, "V_ZQ5/more"),
                  element(Id::kCluster, first) + element(Id::kCluster, element(Id::kTimecode, 50)) +
                      (sized ? element(Id::kCluster, second) : unsized(Id::kCluster, second)),
                  sized);
}

}  // namespace libvek_test::webm_document
