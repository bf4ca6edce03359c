/*
 * Copies fragments into one reused block and hands it to `emit` each time it fills. Partial
 * progress is kept in `m_filled` between calls, and flush() or clear() end it.
 */
#include "platform/AudioReblocker.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

AudioReblocker::AudioReblocker(const AudioFormat& format, int blockFrames) {
    m_block.format = format;
    // Clamping to one frame and one channel keeps the block non-empty, so the take in push() is
    // always at least one frame.
    m_block.frameCount = std::max(blockFrames, 1);
    m_block.samples.assign(size_t(m_block.frameCount) * size_t(std::max(format.channelCount, 1)), 0.0f);
}

void AudioReblocker::push(const float* samples, size_t frames, const Emit& emit) {
    const size_t channels = size_t(std::max(m_block.format.channelCount, 1));
    while (frames > 0) {
        // For example, with a block of 1024 and 1000 filled, pushing 50 frames takes 24, emits,
        // then starts the next block with 26.
        const size_t take = std::min(frames, size_t(m_block.frameCount - m_filled));
        float* target = m_block.samples.data() + size_t(m_filled) * channels;
        // A null pointer means silence: the frames are zeroed instead of copied.
        if (samples) {
            std::memcpy(target, samples, take * channels * sizeof(float));
            samples += take * channels;
        } else {
            std::fill(target, target + take * channels, 0.0f);
        }
        m_filled += int(take);
        frames -= take;
        if (m_filled == m_block.frameCount) {
            // Reset before emitting because the same block is refilled by the next push; a
            // receiver must copy what it keeps.
            m_filled = 0;
            if (emit) emit(m_block);
        }
    }
}

void AudioReblocker::pushSilence(size_t frames, const Emit& emit) { push(nullptr, frames, emit); }

void AudioReblocker::flush(const Emit& emit) {
    if (m_filled == 0) return;
    AudioBuffer last;
    last.format = m_block.format;
    last.frameCount = m_filled;
    const size_t channels = size_t(std::max(m_block.format.channelCount, 1));
    // Only the filled frames are copied into a separate, shorter buffer.
    last.samples.assign(m_block.samples.begin(), m_block.samples.begin() + std::ptrdiff_t(size_t(m_filled) * channels));
    m_filled = 0;
    if (emit) emit(last);
}
