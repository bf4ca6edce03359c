#pragma once

#include <vector>

// The format of captured audio: always 32-bit float samples, interleaved.
struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;

    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    bool operator==(const AudioFormat&) const = default;
};

// One block of captured audio, interleaved float samples (frameCount × channelCount values).
struct AudioBuffer {
    AudioFormat format;
    int frameCount = 0;
    std::vector<float> samples;

    double duration() const { return format.sampleRate > 0 ? frameCount / format.sampleRate : 0.0; }
};
