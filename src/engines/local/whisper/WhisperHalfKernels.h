#pragma once

#include <cstdint>

// Products of f32 rows with f16 matrices, accumulated in f32. The weights are widened in
// registers as they stream in, so a matrix costs its half-precision bytes of memory traffic.
namespace WhisperHalfKernels {
enum class Path {
    portable,  // plain C++, any CPU
    avx2,      // AVX2 + FMA + F16C
};
// The fastest path this CPU runs (checked once).
Path bestPath();
bool isSupported(Path path);

// c[i * ldc + j] = a[i * k ...] . w[j * k ...] (+ bias[j]) for rows i < m and columns j in [begin, end).
void multiply(Path path, const float* a, int m, int k, const uint16_t* w, int begin, int end, const float* bias,
              float* c, int ldc);
inline void multiply(const float* a, int m, int k, const uint16_t* w, int begin, int end, const float* bias, float* c,
                     int ldc) {
    multiply(bestPath(), a, m, k, w, begin, end, bias, c, ldc);
}
}  // namespace WhisperHalfKernels
