#pragma once

#include <cstddef>
#include <vector>

// Log-mel spectrogram as the models were trained on: 16 kHz audio, 400-sample (25 ms)
// periodic Hann windows every 160 samples (10 ms), centred frames with reflected edges,
// power spectrum through the model's mel filter bank, log10 clamped to 8 below the peak
// and scaled as (x + 4) / 4.
class WhisperMel {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFftSize = 400;
    static constexpr int kHop = 160;
    static constexpr int kWindowFrames = 3000;  // 30 s
    static constexpr int kWindowSamples = kWindowFrames * kHop;

    // filters: melCount x (kFftSize / 2 + 1), row-major, as stored in the model file.
    WhisperMel(std::vector<float> filters, int melCount);

    // Frames [firstFrame, firstFrame + frameCount) of `samples`, time-major (frame x mel),
    // padded with zero rows to kWindowFrames. The clamp below the peak is taken over these frames.
    std::vector<float> window(const float* samples, size_t sampleCount, long firstFrame, int frameCount) const;

    int melCount() const { return m_melCount; }

private:
    std::vector<float> m_filters;
    int m_melCount;
    std::vector<float> m_hann;
    std::vector<float> m_basis;  // kFftSize x (2 * bins): cosines then sines
};
