#pragma once

#include "platform/AudioBuffer.h"

#include <cstddef>
#include <functional>

// Gathers interleaved samples, however they are fragmented, into blocks of exactly
// `blockFrames` frames. The block handed out is reused: no allocation per block.
class AudioReblocker {
public:
    using Emit = std::function<void(const AudioBuffer& block)>;

    AudioReblocker(const AudioFormat& format, int blockFrames);

    // Appends `frames` frames (frames × channels floats) and emits every block completed.
    void push(const float* samples, size_t frames, const Emit& emit);
    // Appends `frames` frames of silence (a gap the source reported).
    void pushSilence(size_t frames, const Emit& emit);
    // Emits a partly filled block as a shorter last block (nothing when none is filled).
    void flush(const Emit& emit);
    // Forgets a partly filled block.
    void clear() { m_filled = 0; }

    int blockFrames() const { return m_block.frameCount; }
    int bufferedFrames() const { return m_filled; }

private:
    AudioBuffer m_block;
    int m_filled = 0;
};
