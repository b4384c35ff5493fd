// A 2-D transform in double precision at the kernels' scale. Its bases are tabulated, so that a
// check can afford it for every block.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "test/transform_reference.h"
#include "vek_dsp/arith.h"

namespace libvek_test {

class ReferenceBlockTxfm {
 public:
  ReferenceBlockTxfm() = default;

  // Coefficients are 8 times the orthonormal ones, or 4 times where 16 bits would not hold that.
  ReferenceBlockTxfm(int width, int height, int tx_type)
      : width_(width), height_(height), gain_(width * height >= 512 ? 4 : 8) {
    TYPE_TXFM column_type, row_type;
    get_txfm1d_type(static_cast<TX_TYPE>(tx_type), &column_type, &row_type);
    column_basis_ = Basis(height, column_type);
    row_basis_ = Basis(width, row_type);
  }

  static ReferenceBlockTxfm WalshHadamard() {
    ReferenceBlockTxfm txfm(4, 4, TXT_DCT_DCT);
    for (double& entry : txfm.row_basis_) entry = std::copysign(0.5, entry);
    txfm.column_basis_ = txfm.row_basis_;
    txfm.gain_ = 4;
    return txfm;
  }

  // Results are rounded to nearest, halves away from zero.
  void Forward(const int16_t* residual, tran_low_t* coeffs) const {
    Apply(residual, coeffs, false);
  }
  void Inverse(const tran_low_t* coeffs, int16_t* residual) const { Apply(coeffs, residual, true); }

 private:
  // Orthonormal; entry k x size + n is basis function k at sample n.
  static std::vector<double> Basis(int size, TYPE_TXFM type) {
    std::vector<double> basis(size * size);
    for (int n = 0; n < size; ++n) {
      const std::vector<double> response = ImpulseResponse(size, type, n);
      for (int k = 0; k < size; ++k) basis[k * size + n] = response[k];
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

  void Apply(const int16_t* in, int16_t* out, bool inverse) const {
    const auto weight = [inverse](const double* basis, int size, int to, int from) {
      return inverse ? basis[from * size + to] : basis[to * size + from];
    };
    for (int y = 0; y < height_; ++y) {
      double row[32] = {};
      for (int i = 0; i < height_; ++i) {
        const double w = weight(column_basis_.data(), height_, y, i);
        for (int x = 0; x < width_; ++x) row[x] += w * in[i * width_ + x];
      }
      for (int x = 0; x < width_; ++x) {
        double sum = 0;
        for (int i = 0; i < width_; ++i) sum += weight(row_basis_.data(), width_, x, i) * row[i];
        out[y * width_ + x] = saturate16(std::lround(inverse ? sum / gain_ : sum * gain_));
      }
    }
  }

  int width_ = 0;
  int height_ = 0;
  double gain_ = 0;
  std::vector<double> column_basis_;
  std::vector<double> row_basis_;
};

// Names the first of `count` elements that is more than `tolerance` from the expected one.
template <typename T>
testing::AssertionResult near_block(const T* actual, const T* expected, int count, int tolerance) {
  for (int i = 0; i < count; ++i) {
    if (std::abs(actual[i] - expected[i]) <= tolerance) continue;
    return testing::AssertionFailure() << "at index " << i << ", " << +actual[i]
                                       << " is not within " << tolerance << " of " << +expected[i];
  }
  return testing::AssertionSuccess();
}

}  // namespace libvek_test
