// A 2-D transform in double precision at the kernels' scale. Its bases are tabulated, so that a
// check can afford it for every block.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "test/transform_reference.h"
#include "test/uninstrumented.h"
#include "vek_dsp/arith.h"

using namespace vek;

namespace libvek_test {

class ReferenceBlockTxfm {
 public:
  static constexpr int kMaxCoeffs = 32 * 32;

  ReferenceBlockTxfm() = default;

  // Coefficients are 8 times the orthonormal ones, or 4 times where 16 bits would not hold that.
  ReferenceBlockTxfm(int width, int height, int tx_type)
      : width_(width), height_(height), gain_(width * height >= 512 ? 4 : 8) {
    TYPE_TXFM column_type, row_type;
    get_txfm1d_type(static_cast<TX_TYPE>(tx_type), &column_type, &row_type);
    columns_ = MakeBasis(height, column_type);
    rows_ = MakeBasis(width, row_type);
  }

  static ReferenceBlockTxfm WalshHadamard() {
    ReferenceBlockTxfm txfm(4, 4, TXT_DCT_DCT);
    for (double& entry : txfm.rows_.by_function) entry = std::copysign(0.5, entry);
    for (double& entry : txfm.rows_.by_sample) entry = std::copysign(0.5, entry);
    txfm.columns_ = txfm.rows_;
    txfm.gain_ = 4;
    return txfm;
  }

  // Results are rounded to nearest, halves away from zero.
  void Forward(const int16_t* residual, int stride, tran_low_t* coeffs) const {
    Apply(columns_.by_function.data(), residual, stride, rows_.by_sample.data(), gain_, coeffs);
  }

  void Inverse(const tran_low_t* coeffs, int16_t* residual) const {
    Apply(columns_.by_sample.data(), coeffs, width_, rows_.by_function.data(), 1 / gain_, residual);
  }

 private:
  // An orthonormal matrix, with a row for each basis function, and its transpose.
  struct Basis {
    std::vector<double> by_function;
    std::vector<double> by_sample;
  };

  static Basis MakeBasis(int size, TYPE_TXFM type) {
    Basis basis = {std::vector<double>(size * size), std::vector<double>(size * size)};
    for (int n = 0; n < size; ++n) {
      const std::vector<double> response = ImpulseResponse(size, type, n);
      for (int k = 0; k < size; ++k) {
        basis.by_function[k * size + n] = basis.by_sample[n * size + k] = response[k];
      }
    }
    return basis;
  }

  static std::vector<double> ImpulseResponse(int size, TYPE_TXFM type, int position) {
    std::vector<double> response(size);
    if (type == TXFM1D_ADST && size == 4) {
      for (int k = 0; k < size; ++k) {
        response[k] = std::sin((position + 1) * (2 * k + 1) * std::numbers::pi / 9) * 2 / 3;
      }
    } else if (type == TXFM1D_ADST && size == 32) {  // The half-right transform.
      if (position < 16) {
        response[16 + position] = 1;
      } else {
        response = ImpulseResponse(16, TXFM1D_DCT, position - 16);
        response.resize(size);
      }
    } else {
      std::vector<double> impulse(size);
      impulse[position] = std::sqrt(2.0 / size);
      reference_hybrid_1d(impulse.data(), response.data(), size, type);
    }
    return response;
  }

  // The weighted sum of `count` rows of `matrix`. Four columns at a time keep the adders busy.
  template <typename T>
  VEK_UNINSTRUMENTED void CombineRows(const T* weights, const double* matrix, int count,
                                      double* out) const {
    for (int x = 0; x < width_; x += 4) {
      double sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;
      for (int i = 0; i < count; ++i) {
        const double* const row = matrix + i * width_ + x;
        sum0 += weights[i] * row[0];
        sum1 += weights[i] * row[1];
        sum2 += weights[i] * row[2];
        sum3 += weights[i] * row[3];
      }
      out[x] = sum0, out[x + 1] = sum1, out[x + 2] = sum2, out[x + 3] = sum3;
    }
  }

  // The matrix product scale x left x in x right.
  VEK_UNINSTRUMENTED void Apply(const double* left, const int16_t* in, int stride,
                                const double* right, double scale, int16_t* out) const {
    double half_done[kMaxCoeffs], row[32];
    for (int y = 0; y < height_; ++y) {
      CombineRows(in + y * stride, right, width_, half_done + y * width_);
    }
    for (int y = 0; y < height_; ++y) {
      CombineRows(left + y * height_, half_done, height_, row);
      for (int x = 0; x < width_; ++x)
        out[y * width_ + x] = saturate16(std::lround(row[x] * scale));
    }
  }

  int width_ = 0;
  int height_ = 0;
  double gain_ = 0;
  Basis columns_;
  Basis rows_;
};

}  // namespace libvek_test
