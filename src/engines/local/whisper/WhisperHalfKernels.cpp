/*
 * Computes f32-row by f16-matrix products, attention scores and weighted row sums, with a portable
 * C++ version and an AVX2/FMA/F16C version of each. The public entry points use the vector version
 * only when the requested path is avx2 and the CPU check passes; dotRows and weightedSum also
 * require width to be a multiple of 8. Otherwise they fall back to the portable loops. toFloat and
 * toHalf choose by CPU support alone. Index arithmetic is done in long so that row * width cannot
 * overflow int on large matrices.
 */
#include "engines/local/whisper/WhisperHalfKernels.h"

#include "engines/local/whisper/WhisperHalf.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define WHISPER_HAVE_X86 1
#endif

namespace {
// Each output c[i][j] is a dot product of input row i with weight row j. Chunks of eight are
// widened through the half table and summed per lane. Any remainder below eight is added
// afterwards, one element at a time.
void multiplyPortable(const float* a, int m, int k, const uint16_t* w, int begin, int end, const float* bias, float* c,
                      int ldc) {
    constexpr int kLanes = 8;  // independent partial sums, as the vector path keeps them
    float widened[kLanes];
    for (int j = begin; j < end; ++j) {
        const uint16_t* row = w + long(j) * k;
        for (int i = 0; i < m; ++i) {
            const float* x = a + long(i) * k;
            float sums[kLanes] = {};
            int p = 0;
            for (; p + kLanes <= k; p += kLanes) {
                WhisperHalf::toFloat(row + p, widened, kLanes);
                for (int lane = 0; lane < kLanes; ++lane) sums[lane] += x[p + lane] * widened[lane];
            }
            float total = 0;
            for (float s : sums) total += s;
            for (; p < k; ++p) total += x[p] * WhisperHalf::toFloat(row[p]);
            // Bias is optional: a null pointer adds zero, as the key projections, which have no
            // bias, need.
            c[long(i) * ldc + j] = total + (bias ? bias[j] : 0.0f);
        }
    }
}

void dotRowsPortable(const float* x, const uint16_t* rows, int count, int width, float scale, float* out) {
    for (int j = 0; j < count; ++j) {
        const uint16_t* row = rows + long(j) * width;
        float sum = 0;
        for (int q = 0; q < width; ++q) sum += x[q] * WhisperHalf::toFloat(row[q]);
        out[j] = scale * sum;
    }
}

void weightedSumPortable(const float* weights, const uint16_t* rows, int count, int width, float* out) {
    for (int q = 0; q < width; ++q) out[q] = 0;
    for (int j = 0; j < count; ++j) {
        const uint16_t* row = rows + long(j) * width;
        for (int q = 0; q < width; ++q) out[q] += weights[j] * WhisperHalf::toFloat(row[q]);
    }
}

#ifdef WHISPER_HAVE_X86
#define WHISPER_AVX2 __attribute__((target("avx2,fma,f16c")))

// Adds the upper and lower 128-bit halves, then the upper pair onto the lower pair, then lane 1
// onto lane 0, leaving the total of all eight floats.
WHISPER_AVX2 inline float horizontalSum(__m256 v) {
    const __m128 sum4 = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 sum2 = _mm_add_ps(sum4, _mm_movehl_ps(sum4, sum4));
    return _mm_cvtss_f32(_mm_add_ss(sum2, _mm_movehdup_ps(sum2)));
}

WHISPER_AVX2 inline __m256 widen(const uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// R input rows against one weight row, U weight vectors per loop turn: each weight vector is
// widened once and used R times; R * U accumulators hide the FMA latency.
template <int R, int U>
WHISPER_AVX2 void rowsTimesWeightRow(const float* a, int k, const uint16_t* row, float bias, float* c, int ldc) {
    __m256 sums[R][U];
    for (int r = 0; r < R; ++r) {
        for (int u = 0; u < U; ++u) sums[r][u] = _mm256_setzero_ps();
    }
    int p = 0;
    // The main loop consumes 8 * U weights per turn. A second loop takes any remaining groups of
    // eight into the first accumulator. A scalar loop covers the last k % 8 values.
    for (; p + 8 * U <= k; p += 8 * U) {
        for (int u = 0; u < U; ++u) {
            const __m256 weights = widen(row + p + 8 * u);
            for (int r = 0; r < R; ++r) {
                sums[r][u] = _mm256_fmadd_ps(_mm256_loadu_ps(a + long(r) * k + p + 8 * u), weights, sums[r][u]);
            }
        }
    }
    for (; p + 8 <= k; p += 8) {
        const __m256 weights = widen(row + p);
        for (int r = 0; r < R; ++r) sums[r][0] = _mm256_fmadd_ps(_mm256_loadu_ps(a + long(r) * k + p), weights, sums[r][0]);
    }
    for (int r = 0; r < R; ++r) {
        __m256 total = sums[r][0];
        for (int u = 1; u < U; ++u) total = _mm256_add_ps(total, sums[r][u]);
        float value = horizontalSum(total);
        for (int q = p; q < k; ++q) value += a[long(r) * k + q] * _cvtsh_ss(row[q]);
        // c already points at column j of the first row here, so row r's result goes ldc floats
        // further on.
        c[long(r) * ldc] = value + bias;
    }
}

WHISPER_AVX2 void multiplyAvx2(const float* a, int m, int k, const uint16_t* w, int begin, int end, const float* bias,
                               float* c, int ldc) {
    for (int j = begin; j < end; ++j) {
        const uint16_t* row = w + long(j) * k;
        const float b = bias ? bias[j] : 0.0f;
        int i = 0;
        // Input rows go in groups of four, then pairs, then one last row with four accumulators.
        // For example, m = 7 runs one group of four, one pair and one single row.
        for (; i + 4 <= m; i += 4) rowsTimesWeightRow<4, 2>(a + long(i) * k, k, row, b, c + long(i) * ldc + j, ldc);
        for (; i + 2 <= m; i += 2) rowsTimesWeightRow<2, 2>(a + long(i) * k, k, row, b, c + long(i) * ldc + j, ldc);
        if (i < m) rowsTimesWeightRow<1, 4>(a + long(i) * k, k, row, b, c + long(i) * ldc + j, ldc);
    }
}

// Eight rows at a time, one accumulator each, reduced together into one vector of eight sums.
WHISPER_AVX2 void dotRowsAvx2(const float* x, const uint16_t* rows, int count, int width, float scale, float* out) {
    const __m256 scaleVector = _mm256_set1_ps(scale);
    int j = 0;
    // This loop has no tail over q, which is why the caller only comes here when width % 8 == 0.
    for (; j + 8 <= count; j += 8) {
        const uint16_t* block = rows + long(j) * width;
        __m256 s[8];
        for (int r = 0; r < 8; ++r) s[r] = _mm256_setzero_ps();
        for (int q = 0; q < width; q += 8) {
            const __m256 xq = _mm256_loadu_ps(x + q);
            for (int r = 0; r < 8; ++r) s[r] = _mm256_fmadd_ps(xq, widen(block + long(r) * width + q), s[r]);
        }
        // After two rounds of hadd, the low 128 bits of s0123 hold the partial sums of rows 0 to 3
        // over lanes 0 to 3, and the high bits hold the same over lanes 4 to 7. Selector 0x20
        // takes both low halves and 0x31 both high halves, so adding them yields rows 0 to 7 in
        // order.
        const __m256 s0123 = _mm256_hadd_ps(_mm256_hadd_ps(s[0], s[1]), _mm256_hadd_ps(s[2], s[3]));
        const __m256 s4567 = _mm256_hadd_ps(_mm256_hadd_ps(s[4], s[5]), _mm256_hadd_ps(s[6], s[7]));
        const __m256 sums = _mm256_add_ps(_mm256_permute2f128_ps(s0123, s4567, 0x20), _mm256_permute2f128_ps(s0123, s4567, 0x31));
        _mm256_storeu_ps(out + j, _mm256_mul_ps(sums, scaleVector));
    }
    // Rows left over when count is not a multiple of eight are handled one at a time.
    for (; j < count; ++j) {
        const uint16_t* row = rows + long(j) * width;
        __m256 sum = _mm256_setzero_ps();
        for (int q = 0; q < width; q += 8) sum = _mm256_fmadd_ps(_mm256_loadu_ps(x + q), widen(row + q), sum);
        out[j] = scale * horizontalSum(sum);
    }
}

// V vectors of the output at a time stay in registers while the rows stream past.
template <int V>
WHISPER_AVX2 void weightedColumns(const float* weights, const uint16_t* rows, int count, int width, float* out) {
    __m256 sums[V];
    for (int v = 0; v < V; ++v) sums[v] = _mm256_setzero_ps();
    for (int j = 0; j < count; ++j) {
        // Each weight is broadcast to all eight lanes and multiplied into every column vector of
        // its row.
        const __m256 weight = _mm256_broadcast_ss(weights + j);
        const uint16_t* row = rows + long(j) * width;
        for (int v = 0; v < V; ++v) sums[v] = _mm256_fmadd_ps(weight, widen(row + 8 * v), sums[v]);
    }
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(out + 8 * v, sums[v]);
}

WHISPER_AVX2 void weightedSumAvx2(const float* weights, const uint16_t* rows, int count, int width, float* out) {
    int q = 0;
    // Columns are taken in blocks of 64, then 32, then 8. Because width is a multiple of 8, every
    // column is written. For example, width 80 runs one block of 64 and two of 8.
    for (; q + 64 <= width; q += 64) weightedColumns<8>(weights, rows + q, count, width, out + q);
    for (; q + 32 <= width; q += 32) weightedColumns<4>(weights, rows + q, count, width, out + q);
    for (; q + 8 <= width; q += 8) weightedColumns<1>(weights, rows + q, count, width, out + q);
}

WHISPER_AVX2 void toFloatF16c(const uint16_t* in, float* out, long count) {
    long i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, widen(in + i));
    for (; i < count; ++i) out[i] = _cvtsh_ss(in[i]);
}

WHISPER_AVX2 void toHalfF16c(const float* in, uint16_t* out, long count) {
    long i = 0;
    for (; i + 8 <= count; i += 8) {
        // _MM_FROUND_TO_NEAREST_INT rounds ties to even, matching fromFloat, which handles the
        // tail.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    }
    for (; i < count; ++i) out[i] = WhisperHalf::fromFloat(in[i]);
}
#endif
}  // namespace

bool WhisperHalfKernels::isSupported(Path path) {
    if (path == Path::portable) return true;
#ifdef WHISPER_HAVE_X86
    // clang's __builtin_cpu_supports does not know "f16c": that bit comes from CPUID leaf 1.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
    }();
    return avx2;
#else
    // Without x86 the only vector path is unavailable, so avx2 always reports false.
    return false;
#endif
}

WhisperHalfKernels::Path WhisperHalfKernels::bestPath() {
    // Computed once; every call after the first returns the cached choice.
    static const Path best = isSupported(Path::avx2) ? Path::avx2 : Path::portable;
    return best;
}

void WhisperHalfKernels::multiply(Path path, const float* a, int m, int k, const uint16_t* w, int begin, int end,
                                  const float* bias, float* c, int ldc) {
#ifdef WHISPER_HAVE_X86
    // Checking support again means a caller asking for avx2 on a CPU without it still gets a
    // correct result, from the portable loops.
    if (path == Path::avx2 && isSupported(Path::avx2)) {
        multiplyAvx2(a, m, k, w, begin, end, bias, c, ldc);
        return;
    }
#endif
    multiplyPortable(a, m, k, w, begin, end, bias, c, ldc);
}

void WhisperHalfKernels::dotRows(Path path, const float* x, const uint16_t* rows, int count, int width, float scale,
                                 float* out) {
#ifdef WHISPER_HAVE_X86
    if (path == Path::avx2 && isSupported(Path::avx2) && width % 8 == 0) {
        dotRowsAvx2(x, rows, count, width, scale, out);
        return;
    }
#endif
    dotRowsPortable(x, rows, count, width, scale, out);
}

void WhisperHalfKernels::weightedSum(Path path, const float* weights, const uint16_t* rows, int count, int width,
                                     float* out) {
#ifdef WHISPER_HAVE_X86
    if (path == Path::avx2 && isSupported(Path::avx2) && width % 8 == 0) {
        weightedSumAvx2(weights, rows, count, width, out);
        return;
    }
#endif
    weightedSumPortable(weights, rows, count, width, out);
}

void WhisperHalfKernels::toFloat(const uint16_t* in, float* out, long count) {
#ifdef WHISPER_HAVE_X86
    // Chooses by CPU support alone. Both branches widen exactly, so the result does not depend on
    // which one runs.
    if (isSupported(Path::avx2)) {
        toFloatF16c(in, out, count);
        return;
    }
#endif
    WhisperHalf::toFloat(in, out, size_t(count));
}

void WhisperHalfKernels::toHalf(const float* in, uint16_t* out, long count) {
#ifdef WHISPER_HAVE_X86
    if (isSupported(Path::avx2)) {
        toHalfF16c(in, out, count);
        return;
    }
#endif
    for (long i = 0; i < count; ++i) out[i] = WhisperHalf::fromFloat(in[i]);
}
