#pragma once

#include "platform/AudioBuffer.h"

#include <optional>

// The level meter's arithmetic: one buffer to a level on a decibel scale (−60 dBFS and below
// read 0, full scale reads 1, linear in decibels between) and its peak, and the smoothing
// with a fast attack and a slow release that the published values follow.
namespace LevelMeter {
struct Levels {
    float level = 0;
    float peak = 0;  // the largest sample magnitude, unscaled and unclamped
};

// Nothing for a buffer without samples or with no frames. One pass, no allocation.
std::optional<Levels> measure(const AudioBuffer& buffer);

float smoothedVolume(float current, float level);
float smoothedPeak(float current, float peak);
}  // namespace LevelMeter
