// The Y4M reader's chroma converters (Y4mConvertFn). Each resamples one chroma layout to 4:2:0 with
// centred (JPEG) siting; those with two passes keep a scratch plane after the two planes in `aux`.
#pragma once

#include <cstdint>

#include "media_io/y4minput.h"

namespace vek {

// Samples along a side of `size` pixels that is decimated by `factor`.
constexpr int y4m_decimated(int size, int factor) { return (size - 1) / factor + 1; }

void y4m_convert_null(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux);
void y4m_convert_42xmpeg2_42xjpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux);
void y4m_convert_42xpaldv_42xjpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux);
void y4m_convert_422jpeg_420jpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux);
void y4m_convert_422_420jpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux);
void y4m_convert_411_420jpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux);
void y4m_convert_444_420jpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux);
void y4m_convert_mono_420jpeg(const Y4mInput* y4m, uint8_t* dst, uint8_t* aux);

}  // namespace vek
