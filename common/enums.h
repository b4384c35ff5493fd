// The vocabulary of the codec. The numeric values index probability tables and are coded in the
// stream, so they are part of the format.
#pragma once

#include <cstdint>

// The kernels need InterpFilterKind and TX_TYPE too, so these two are declared with them.
#include "vek_dsp/convolve.h"
#include "vek_dsp/tx_type.h"

namespace vek {

// Mode information exists once per 8x8 luma pixels, a "mode-info unit" (mi).
inline constexpr int kMiSizeLog2 = 3;
inline constexpr int kMiSize = 1 << kMiSizeLog2;

// The side of a superblock in mode-info units and in pixels.
inline constexpr int kSuperblockMiLog2 = 3;
inline constexpr int kSuperblockMi = 1 << kSuperblockMiLog2;
inline constexpr int kSuperblockMiMask = kSuperblockMi - 1;
inline constexpr int kSuperblockPixels = kSuperblockMi * kMiSize;

inline constexpr int kPlanes = 3;
inline constexpr int kMaxSegments = 8;
inline constexpr int kRefSlots = 8;       // Pictures kept for reference.
inline constexpr int kRefsPerFrame = 3;   // Slots that one frame may predict from.
inline constexpr int kFrameContexts = 4;  // Saved probability contexts.

enum BlockSize : uint8_t {
  BSZ_4X4,
  BSZ_4X8,
  BSZ_8X4,
  BSZ_8X8,
  BSZ_8X16,
  BSZ_16X8,
  BSZ_16X16,
  BSZ_16X32,
  BSZ_32X16,
  BSZ_32X32,
  BSZ_32X64,
  BSZ_64X32,
  BSZ_64X64,
  BSZ_INVALID,
};
inline constexpr int kBlockSizes = BSZ_INVALID;
inline constexpr BlockSize kSuperblockSize = BSZ_64X64;

enum PartitionType : uint8_t {
  PART_NONE,
  PART_HORZ,  // Top and bottom halves.
  PART_VERT,  // Left and right halves.
  PART_SPLIT,
  PART_INVALID = 255,
};
inline constexpr int kPartitionTypes = 4;

enum PredictionMode : uint8_t {
  PM_DC,
  PM_V,
  PM_H,
  PM_D45,
  PM_D135,
  PM_D117,
  PM_D153,
  PM_D207,
  PM_D63,
  PM_TM,
  PM_NEAREST_MV,
  PM_NEAR_MV,
  PM_ZERO_MV,
  PM_NEW_MV,
};
inline constexpr int kIntraModes = PM_TM + 1;
inline constexpr int kInterModes = 4;
inline constexpr int kPredictionModes = kIntraModes + kInterModes;

constexpr bool is_inter_mode(PredictionMode mode) { return mode > PM_TM; }

// The index of an inter mode in tables that hold the four inter modes only.
constexpr int inter_mode_offset(PredictionMode mode) { return mode - PM_NEAREST_MV; }

enum RefFrame : int8_t { RF_NONE = -1, RF_INTRA, RF_LAST, RF_GOLDEN, RF_ALTREF };
inline constexpr int kRefFrames = RF_ALTREF + 1;  // Entries of a table indexed by RefFrame.

// A single reference or a compound pair.
enum RefTypeIndex : uint8_t {
  RTI_INTRA,
  RTI_LAST,
  RTI_GOLDEN,
  RTI_ALTREF,
  RTI_LAST_ALTREF,
  RTI_GOLDEN_ALTREF,
};
inline constexpr int kRefTypes = RTI_GOLDEN_ALTREF + 1;

enum RefFrameFlag : uint8_t { REFF_LAST = 1, REFF_GOLDEN = 2, REFF_ALTREF = 4 };

// Coded blocks use only the square sizes; the rectangular ones exist for kernels and tables.
enum TX_SIZE : uint8_t {
  TXS_4X4,
  TXS_8X8,
  TXS_16X16,
  TXS_32X32,
  TXS_4X8,
  TXS_8X4,
  TXS_8X16,
  TXS_16X8,
  TXS_16X32,
  TXS_32X16,
  TXS_4X16,
  TXS_16X4,
  TXS_8X32,
  TXS_32X8,
};
inline constexpr int kSquareTxSizes = TXS_32X32 + 1;
inline constexpr int kAllTxSizes = TXS_32X8 + 1;

enum TxMode : uint8_t {
  TXM_ONLY_4X4,
  TXM_ALLOW_8X8,
  TXM_ALLOW_16X16,
  TXM_ALLOW_32X32,
  TXM_SELECT,  // Each block chooses.
};
inline constexpr int kTxModes = TXM_SELECT + 1;

// The values of InterpFilterKind that a block may choose under FILT_SWITCHABLE.
inline constexpr int kSwitchableFilters = FILT_SHARP + 1;

// An intra-only frame is an FT_INTER frame with its intra-only flag set.
enum FrameType : uint8_t { FT_KEY, FT_INTER };
inline constexpr int kFrameTypes = 2;

enum ReferenceMode : uint8_t { RMODE_SINGLE, RMODE_COMPOUND, RMODE_SELECT };
inline constexpr int kReferenceModes = 3;

// Which saved probability contexts return to their defaults.
enum FrameContextReset : uint8_t { FCR_NONE, FCR_CURRENT, FCR_ALL };

// What a frame saves: the probabilities of its headers, or those adapted to its symbol counts.
enum ContextRefresh : uint8_t { kRefreshForward, kRefreshBackward };

enum SegFeature : uint8_t { SEGF_ALT_Q, SEGF_ALT_LF, SEGF_REF_FRAME, SEGF_SKIP };
inline constexpr int kSegFeatures = 4;

// Which components of a motion-vector difference are nonzero: bit 0 the column, bit 1 the row.
enum MvJoint : uint8_t { MVJ_ZERO, MVJ_COL_ONLY, MVJ_ROW_ONLY, MVJ_BOTH };
inline constexpr int kMvJoints = 4;

enum MvClass : uint8_t {
  MVC_0,
  MVC_1,
  MVC_2,
  MVC_3,
  MVC_4,
  MVC_5,
  MVC_6,
  MVC_7,
  MVC_8,
  MVC_9,
  MVC_10,
};
inline constexpr int kMvClasses = MVC_10 + 1;

enum TokenKind : uint8_t {
  TOK_ZERO,
  TOK_ONE,
  TOK_TWO,
  TOK_THREE,
  TOK_FOUR,
  TOK_CAT1,
  TOK_CAT2,
  TOK_CAT3,
  TOK_CAT4,
  TOK_CAT5,
  TOK_CAT6,
  TOK_EOB,
};
inline constexpr int kTokenKinds = TOK_EOB + 1;

enum PlaneType : uint8_t { PLT_LUMA, PLT_CHROMA };
inline constexpr int kPlaneTypes = 2;

constexpr PlaneType plane_type_of(int plane) { return plane == 0 ? PLT_LUMA : PLT_CHROMA; }

}  // namespace vek
