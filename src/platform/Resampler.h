#pragma once

#include <memory>
#include <vector>

// Streaming sample-rate conversion of interleaved float audio. Feed blocks with process(),
// then call flush() once at the end to get the converter's remaining output.
class Resampler {
public:
    // nullptr for a rate outside 1 kHz–768 kHz or a channel count outside 1–64.
    static std::unique_ptr<Resampler> create(double inputRate, double outputRate, int channelCount);
    virtual ~Resampler() = default;
    // Appends the converted frames of `frameCount` input frames to `out`.
    virtual void process(const float* input, long frameCount, std::vector<float>& out) = 0;
    virtual void flush(std::vector<float>& out) = 0;
};

// Mixes interleaved audio from `inputChannels` to `outputChannels`: down to fewer
// channels by averaging, a mono source copied to every output channel.
void mixChannels(const float* input, long frameCount, int inputChannels, int outputChannels, std::vector<float>& out);
