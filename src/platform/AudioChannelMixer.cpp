/*
 * Appends `frameCount` frames to `out`, converted from `inputChannels` to `outputChannels`: equal
 * counts are copied, mono is repeated into every channel, and many-to-mono is averaged. Nothing is
 * added when any count is zero or negative.
 */
#include "platform/Resampler.h"

void mixChannels(const float* input, long frameCount, int inputChannels, int outputChannels, std::vector<float>& out) {
    if (frameCount <= 0 || inputChannels <= 0 || outputChannels <= 0) return;
    const size_t start = out.size();
    // Grows `out` rather than replacing it, so samples already in it stay in front of the new
    // ones.
    out.resize(start + size_t(frameCount) * size_t(outputChannels));
    float* target = out.data() + start;
    if (inputChannels == outputChannels) {
        std::copy(input, input + frameCount * inputChannels, target);
    } else if (inputChannels == 1) {
        for (long frame = 0; frame < frameCount; ++frame)
            for (int channel = 0; channel < outputChannels; ++channel) target[frame * outputChannels + channel] = input[frame];
    } else if (outputChannels == 1) {
        const float scale = 1.0f / float(inputChannels);
        for (long frame = 0; frame < frameCount; ++frame) {
            float sum = 0;
            for (int channel = 0; channel < inputChannels; ++channel) sum += input[frame * inputChannels + channel];
            target[frame] = sum * scale;
        }
    } else {
        // Several to several: keep the first channels, averaging any surplus into the last.
        for (long frame = 0; frame < frameCount; ++frame) {
            const float* source = input + frame * inputChannels;
            float* destination = target + frame * outputChannels;
            for (int channel = 0; channel < outputChannels - 1 && channel < inputChannels; ++channel)
                destination[channel] = source[channel];
            float sum = 0;
            int count = 0;
            for (int channel = outputChannels - 1; channel < inputChannels; ++channel, ++count) sum += source[channel];
            // With fewer inputs than outputs the surplus loop adds nothing, so the last channel
            // gets 0.
            destination[outputChannels - 1] = count > 0 ? sum / float(count) : 0.0f;
        }
    }
}
