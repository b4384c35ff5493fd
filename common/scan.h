// The orders in which the coefficients of a transform block are coded.
#pragma once

#include <cstdint>

#include "vek_dsp/tx_type.h"

// A raster position is row * width + column.
struct ScanOrder {
  const int16_t* scan;   // The raster position of each scan position.
  const int16_t* iscan;  // The scan position of each raster position; 16-byte aligned.
  // Per scan position, the two earlier raster positions that give it its context. A zero pair
  // follows the last, so that a token loop may look one position ahead.
  const int16_t* neighbors;
};

// The tables are indexed by square transform size, 4x4 to 32x32.
inline constexpr int kScanSizes = 4;

// The scans of TXT_DCT_DCT.
extern const ScanOrder zq5_default_scan_orders[kScanSizes];

// The scans of every transform type, for intra and inter blocks alike.
extern const ScanOrder zq5_intra_scan_orders[kScanSizes][kTxTypes];
