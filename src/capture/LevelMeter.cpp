/*
 * Turns one audio buffer into a loudness level from 0 to 1 and a raw peak, then eases the
 * displayed values toward them. Volume and peak rise fast and fall slowly.
 */
#include "capture/LevelMeter.h"

#include <algorithm>
#include <cmath>

std::optional<LevelMeter::Levels> LevelMeter::measure(const AudioBuffer& buffer) {
    const int channels = std::max(buffer.format.channelCount, 1);
    // A channel count of zero or less counts as one. A buffer with no frames, or with fewer
    // samples than frames times channels, gives no levels.
    const size_t count = size_t(buffer.frameCount) * size_t(channels);
    if (buffer.frameCount <= 0 || buffer.samples.size() < count) return std::nullopt;

    float sum = 0;
    float peak = 0;
    const float* samples = buffer.samples.data();
    for (size_t i = 0; i < count; ++i) {
        const float sample = samples[i];
        sum += sample * sample;
        peak = std::max(peak, std::fabs(sample));
    }
    const float rms = std::sqrt(sum / float(count));
    // Maps −60 dB to 0 and 0 dB to 1. For example, an RMS of 0.1 is −20 dB, giving (−20 + 60) / 60
    // ≈ 0.67, and an RMS of 0.001 gives 0.
    float level = rms > 0.000001f ? (20.0f * std::log10(rms) + 60.0f) / 60.0f : 0.0f;
    level = std::min(level, 1.0f);
    if (!(level >= 0.0f)) level = 0.0f;  // below zero or not a number
    return Levels{level, peak};
}

float LevelMeter::smoothedVolume(float current, float level) {
    // Rising toward the level moves 72% of the gap, falling moves 22%. From 0 toward 1 the volume
    // becomes 0.72, and from 1 toward 0 it becomes 0.78.
    const float a = current < level ? 0.72f : 0.22f;
    return current + a * (level - current);
}

float LevelMeter::smoothedPeak(float current, float peak) {
    // The peak jumps 90% of the way up and falls 12% of the gap per buffer.
    const float b = current < peak ? 0.9f : 0.12f;
    return current + b * (peak - current);
}
