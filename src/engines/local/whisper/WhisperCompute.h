#pragma once

#include "engines/local/whisper/WhisperModel.h"

#include <functional>
#include <vector>

// The numeric kernels of the forward passes. Matrix products go to the BLAS library;
// the element-wise steps are split across the engine's threads.
namespace WhisperCompute {
// Sets the thread count of the element-wise steps and of the BLAS library (process-wide).
void setThreadCount(int threads);
int threadCount();
// Physical cores of this machine (logical CPUs when the topology is unknown).
int physicalCoreCount();

// Runs body(begin, end) over [0, count) split into contiguous ranges, one per thread.
void parallelFor(int count, const std::function<void(int begin, int end)>& body);

// run(phase, chunk) over phases of chunks in order (see WhisperThreadPool::runPhases).
void runPhases(const std::vector<int>& chunks, const std::function<void(int phase, int chunk)>& run,
               const std::function<void(int phase)>& finish = {});

// C[m][n] = A[m][k] * W[n][k]^T (+ bias[n]); leading dimensions default to the widths.
void linear(const float* a, int m, int k, const float* w, int n, const float* bias, float* c);
// C[m][layer.out] = A[m][layer.in] * W^T + bias, whether W is kept in f32 or in f16.
void linear(const float* a, int m, const WhisperLinear& layer, float* c);
// Columns [begin, end) of C[m][layer.out] (leading dimension ldc) on the calling thread alone.
void linearBand(const float* a, int m, const WhisperLinear& layer, int begin, int end, float* c, int ldc);
// C[m][n] = alpha * A[m][k] * B[k][n] (+ C when accumulate), row-major with leading dimensions.
void matmul(const float* a, int lda, const float* b, int ldb, float* c, int ldc, int m, int n, int k,
            bool transposeB, float alpha = 1.0f, bool accumulate = false);

void layerNorm(const float* x, int rows, int n, const float* weight, const float* bias, float* out);
void gelu(float* x, long count);
void softmax(float* row, int count);
// Softmax of each row of `rows` x `n` in place, over its first `valid[row]` entries (the rest become 0);
// with valid == nullptr over all n.
void softmaxRows(float* x, int rows, int n, int ld, const int* valid = nullptr);
void add(float* x, const float* y, long count);
}  // namespace WhisperCompute
