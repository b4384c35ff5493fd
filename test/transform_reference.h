// Double-precision transforms, written straight from their definitions, against which the
// fixed-point kernels are measured. Nothing is normalised except the DCT's first output.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "common/enums.h"
#include "vek_dsp/tx_type.h"

using namespace vek;

namespace libvek_test {

enum TYPE_TXFM : int { TXFM1D_DCT, TXFM1D_ADST };

inline constexpr double invSqrt2 = 1 / std::numbers::sqrt2;

inline void reference_dct_1d(const double* in, double* out, int size) {
  for (int k = 0; k < size; ++k) {
    out[k] = 0;
    for (int n = 0; n < size; ++n) {
      out[k] += in[n] * std::cos((2 * n + 1) * std::numbers::pi * k / (2 * size));
    }
  }
  out[0] *= invSqrt2;
}

// The 4-point ADST of the hybrid transforms has another basis; all other ADSTs have this one.
inline void reference_adst_1d(const double* in, double* out, int size) {
  for (int k = 0; k < size; ++k) {
    out[k] = 0;
    for (int n = 0; n < size; ++n) {
      out[k] += in[n] * std::sin((2 * n + 1) * std::numbers::pi * (2 * k + 1) / (4 * size));
    }
  }
}

inline void reference_hybrid_1d(const double* in, double* out, int size, int type) {
  (type == TXFM1D_DCT ? reference_dct_1d : reference_adst_1d)(in, out, size);
}

// Both blocks are size x size and row-major; row k of `out` holds vertical frequency k.
inline void reference_hybrid_2d(const double* in, double* out, int size, int column_type,
                                int row_type) {
  std::vector<double> transposed(size * size);
  for (const int type : {column_type, row_type}) {
    for (int i = 0; i < size * size; ++i) transposed[i] = in[i % size * size + i / size];
    for (int r = 0; r < size; ++r) {
      reference_hybrid_1d(&transposed[r * size], out + r * size, size, type);
    }
    in = out;
  }
}

// The side of a square transform.
constexpr int get_txfm1d_size(TX_SIZE tx_size) { return 4 << tx_size; }

inline void get_txfm1d_type(TX_TYPE tx_type, TYPE_TXFM* column, TYPE_TXFM* row) {
  *column = tx_type == TXT_ADST_DCT || tx_type == TXT_ADST_ADST ? TXFM1D_ADST : TXFM1D_DCT;
  *row = tx_type == TXT_DCT_ADST || tx_type == TXT_ADST_ADST ? TXFM1D_ADST : TXFM1D_DCT;
}

template <typename T>
void fliplr(T* block, int stride, int size) {
  for (int r = 0; r < size; ++r) std::reverse(block + r * stride, block + r * stride + size);
}

template <typename T>
void flipud(T* block, int stride, int size) {
  for (int r = 0; r < size / 2; ++r) {
    T* row = block + r * stride;
    std::swap_ranges(row, row + size, block + (size - 1 - r) * stride);
  }
}

template <typename T>
void fliplrud(T* block, int stride, int size) {
  fliplr(block, stride, size);
  flipud(block, stride, size);
}

}  // namespace libvek_test
