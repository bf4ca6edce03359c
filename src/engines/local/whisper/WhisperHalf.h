#pragma once

#include <cstddef>
#include <cstdint>

// IEEE 754 half-precision conversion, used once while a model loads.
namespace WhisperHalf {
float toFloat(uint16_t half);
void toFloat(const uint16_t* in, float* out, size_t count);
uint16_t fromFloat(float value);  // round to nearest even; used by the model writer of the tests
}  // namespace WhisperHalf
