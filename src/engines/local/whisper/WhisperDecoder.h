#pragma once

#include "engines/local/whisper/WhisperModel.h"

#include <vector>

// The text decoder with its key/value caches. One instance decodes one audio window at a
// time: setAudio() computes the cross-attention keys and values once, then append() feeds
// tokens, which may be rewound with truncate() to re-decode from a shared prefix.
class WhisperDecoder {
public:
    explicit WhisperDecoder(const WhisperModel& model);

    void setAudio(const std::vector<float>& encoded);
    // Feeds `tokens` after the current position; returns the final hidden states
    // (tokens.size() x nTextState, after the last layer norm).
    std::vector<float> append(const std::vector<int>& tokens);
    // Logits over the vocabulary of one hidden-state row.
    void logits(const float* hidden, std::vector<float>& out) const;
    void truncate(int length) { m_length = length; }
    int length() const { return m_length; }
    int capacity() const { return m_model.hparams().nTextCtx; }

private:
    const WhisperModel& m_model;
    int m_length = 0;
    int m_audioFrames = 0;
    std::vector<std::vector<float>> m_selfKeys, m_selfValues;    // per layer: nTextCtx x n
    std::vector<std::vector<float>> m_crossKeys, m_crossValues;  // per layer: frames x n
};
