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

// Attention over keys and values kept in f16, `count` rows of `width` values back to back:
// out[j] = scale * (x . rows[j]) for j < count.
void dotRows(Path path, const float* x, const uint16_t* rows, int count, int width, float scale, float* out);
// out[0 ... width) = sum over j < count of weights[j] * rows[j].
void weightedSum(Path path, const float* weights, const uint16_t* rows, int count, int width, float* out);
inline void dotRows(const float* x, const uint16_t* rows, int count, int width, float scale, float* out) {
    dotRows(bestPath(), x, rows, count, width, scale, out);
}
inline void weightedSum(const float* weights, const uint16_t* rows, int count, int width, float* out) {
    weightedSum(bestPath(), weights, rows, count, width, out);
}
// Widens f16 values (exactly, as WhisperHalf::toFloat does).
void toFloat(const uint16_t* in, float* out, long count);
// Rounds to the nearest f16 (ties to even), as WhisperHalf::fromFloat does.
void toHalf(const float* in, uint16_t* out, long count);
}  // namespace WhisperHalfKernels
