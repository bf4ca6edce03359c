#pragma once

#include "engines/local/whisper/WhisperModel.h"

#include <vector>

// The audio encoder: two kernel-3 convolutions with GELU (the second with stride 2), the
// stored sinusoidal positions, pre-norm transformer blocks and a final layer norm.
class WhisperEncoder {
public:
    explicit WhisperEncoder(const WhisperModel& model) : m_model(model) {}

    // `mel` is 2 * nAudioCtx frames of nMels values each (time-major);
    // the result is nAudioCtx x nAudioState.
    std::vector<float> encode(const std::vector<float>& mel) const;

private:
    const WhisperModel& m_model;
};

namespace WhisperLayers {
// im2col of a kernel-3, padding-1 convolution: col[t][c * 3 + k] = x[t * stride + k - 1][c].
void convolve(const WhisperConv& conv, const float* x, int inputFrames, int stride, std::vector<float>& out);
// Multi-head attention of `queries` rows against `keys` rows; keys/values hold
// `heads` x headSize columns with row stride `ld`. With causalOffset >= 0, query row i sees
// keys 0 ... causalOffset + i only.
void attention(const float* q, int queries, const float* k, const float* v, int keys, int ld, int heads,
               int causalOffset, float* out);
}  // namespace WhisperLayers
