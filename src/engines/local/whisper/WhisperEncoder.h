#pragma once

#include "engines/local/whisper/WhisperModel.h"

#include <functional>
#include <vector>

// The audio encoder: two kernel-3 convolutions with GELU (the second with stride 2), the
// stored sinusoidal positions, pre-norm transformer blocks and a final layer norm.
class WhisperEncoder {
public:
    explicit WhisperEncoder(const WhisperModel& model) : m_model(model) {}

    // `mel` is 2 * nAudioCtx frames of nMels values each (time-major); the result,
    // nAudioCtx x nAudioState, stays valid until the next call. The working buffers are
    // kept between calls: windows after the first allocate nothing. A pass stops between
    // blocks once isCancelled() returns true; its result is then of no use.
    const std::vector<float>& encode(const std::vector<float>& mel, const std::function<bool()>& isCancelled = {});

private:
    // The f32 values of a layer's weights; f16 ones are widened into one buffer that every
    // layer reuses in turn.
    const float* weights(const WhisperLinear& layer);
    void linear(const float* x, const WhisperLinear& layer, float* out);

    const WhisperModel& m_model;
    std::vector<float> m_columns, m_first, m_x, m_normed, m_q, m_k, m_v, m_attended, m_hidden, m_widened;
};
