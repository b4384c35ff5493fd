// The orders in which the coefficients of a transform block are coded.
#pragma once

#include <cstdint>

#include "common/enums.h"

namespace vek {

// A raster position is row * width + column.
struct ScanOrder {
  const int16_t* scan;   // The raster position of each scan position.
  const int16_t* iscan;  // The scan position of each raster position; 16-byte aligned.
  // Per scan position, the two earlier raster positions that give it its context. A zero pair
  // follows the last, so that a token loop may look one position ahead.
  const int16_t* neighbors;
};

// The scans of TXT_DCT_DCT.
extern const ScanOrder zq5_default_scan_orders[kSquareTxSizes];

// The scans of every transform type, for intra and inter blocks alike.
extern const ScanOrder zq5_intra_scan_orders[kSquareTxSizes][kTxTypes];

}  // namespace vek
