#pragma once

#include "engines/local/whisper/WhisperModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The text decoder with its key/value caches. One instance decodes one audio window at a
// time: setAudio() computes the cross-attention keys and values once, then append() feeds
// tokens, which may be rewound with truncate() to re-decode from a shared prefix.
class WhisperDecoder {
public:
    explicit WhisperDecoder(const WhisperModel& model);

    // Returns false when isCancelled() stopped it (the decoder then holds no usable audio).
    bool setAudio(const std::vector<float>& encoded, const std::function<bool()>& isCancelled = {});
    // Feeds `tokens` after the current position; returns the final hidden states
    // (tokens.size() x nTextState, after the last layer norm).
    std::vector<float> append(const std::vector<int>& tokens);
    // Logits over the vocabulary of one hidden-state row.
    void logits(const float* hidden, std::vector<float>& out) const;
    void truncate(int length) { m_length = length; }
    int length() const { return m_length; }
    int capacity() const { return m_model.hparams().nTextCtx; }

private:
    // Chunk `chunk` of phase `phase` of the blocks for `count` new tokens after `past` cached ones.
    void runPhase(int phase, int chunk, int count, int past);
    // What follows a phase before the next one starts: the residual addition and norm.
    void finishPhase(int phase, int count, float* output);

    const WhisperModel& m_model;
    int m_length = 0;
    int m_audioFrames = 0;
    // Per layer, nTextCtx x n; left uninitialised, so only the positions decoded take memory.
    std::vector<std::unique_ptr<float[]>> m_selfKeys, m_selfValues;
    // Per layer, per head: frames x headSize in f16. Every step reads all of them, so half
    // the bytes is half that time (and half the memory).
    std::vector<std::vector<uint16_t>> m_crossKeys, m_crossValues;
    // Rows the threads of a step share, kept between steps.
    std::vector<float> m_x, m_normed, m_q, m_attended, m_projected, m_hidden;
};
