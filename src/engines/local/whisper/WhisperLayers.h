#pragma once

#include "engines/local/whisper/WhisperModel.h"

#include <vector>

// The building blocks the encoder and the decoder share.
namespace WhisperLayers {
// Kernel-3, padding-1 convolution and GELU, as one matrix product over the columns
// col[t][c * 3 + k] = x[t * stride + k - 1][c].
void convolve(const WhisperConv& conv, const float* x, int inputFrames, int stride, std::vector<float>& out,
              std::vector<float>& columns);
// Multi-head attention of `queries` rows against `keys` rows; keys/values hold
// `heads` x headSize columns with row stride `ld`. With causalOffset >= 0, query row i sees
// keys 0 ... causalOffset + i only.
void attention(const float* q, int queries, const float* k, const float* v, int keys, int ld, int heads,
               int causalOffset, float* out);
// The same for heads [headBegin, headEnd) only, on the calling thread.
void attentionHeads(const float* q, int queries, const float* k, const float* v, int keys, int ld, int heads,
                    int causalOffset, float* out, int headBegin, int headEnd);
// Attention without a mask against keys and values kept in f16 per head (heads x keys x
// headSize each), for heads [headBegin, headEnd) on the calling thread; q and out have row stride ld.
void halfAttentionHeads(const float* q, int queries, int ld, const uint16_t* k, const uint16_t* v, int keys,
                        int headSize, float* out, int headBegin, int headEnd);
}  // namespace WhisperLayers
