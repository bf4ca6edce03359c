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
