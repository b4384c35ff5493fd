// The four hybrid transform types, shared by the transform kernels and the codec.
#pragma once

#include <cstdint>

namespace vek {

// The first word names the 1-D transform of the columns, the second that of the rows.
enum TX_TYPE : uint8_t { TXT_DCT_DCT, TXT_ADST_DCT, TXT_DCT_ADST, TXT_ADST_ADST };

inline constexpr int kTxTypes = 4;

}  // namespace vek
