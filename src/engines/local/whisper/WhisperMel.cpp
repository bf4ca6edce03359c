/*
 * Turns 16 kHz samples into the normalised log-mel frames the encoder reads. The constructor
 * precomputes a Hann window and a sine and cosine basis, so the transform becomes one matrix
 * product. window then frames the audio, multiplies by the basis, takes power and applies the mel
 * filters as one linear step. It finishes with log10 and a clamp relative to the peak of the
 * frames it produced.
 */
#include "engines/local/whisper/WhisperMel.h"

#include "engines/local/whisper/WhisperCompute.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kBins = WhisperMel::kFftSize / 2 + 1;
}

WhisperMel::WhisperMel(std::vector<float> filters, int melCount) : m_filters(std::move(filters)), m_melCount(melCount) {
    m_hann.resize(kFftSize);
    // Dividing by kFftSize rather than kFftSize - 1 makes the window periodic.
    for (int i = 0; i < kFftSize; ++i) m_hann[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFftSize));
    // The discrete Fourier transform of a 400-sample frame as one matrix product.
    m_basis.resize(size_t(kFftSize) * 2 * kBins);
    for (int n = 0; n < kFftSize; ++n) {
        for (int k = 0; k < kBins; ++k) {
            // Reducing n * k modulo kFftSize keeps the angle below 2 pi, so the double arithmetic
            // stays accurate for large products.
            const double angle = 2.0 * M_PI * double((long(n) * k) % kFftSize) / kFftSize;
            m_basis[size_t(n) * 2 * kBins + size_t(k)] = float(std::cos(angle));
            m_basis[size_t(n) * 2 * kBins + size_t(kBins + k)] = float(-std::sin(angle));
        }
    }
}

std::vector<float> WhisperMel::window(const float* samples, size_t sampleCount, long firstFrame, int frameCount) const {
    frameCount = std::clamp(frameCount, 0, kWindowFrames);
    std::vector<float> out(size_t(kWindowFrames) * size_t(m_melCount), 0.0f);
    if (frameCount == 0) return out;

    const long count = long(sampleCount);
    auto sample = [&](long index) -> float {
        if (index < 0) index = -index;  // reflected start (the edge sample itself is not repeated)
        const float value = index < count ? samples[index] : 0.0f;
        return std::isfinite(value) ? value : 0.0f;  // a broken sample is silence, not a poisoned frame
    };
    std::vector<float> frames(size_t(frameCount) * kFftSize);
    WhisperCompute::parallelFor(frameCount, [&](int begin, int end) {
        for (int f = begin; f < end; ++f) {
            // Frames are centred on their hop position. For example, frame 0 covers samples -200
            // to 199, and the negative half comes from the reflection in sample.
            const long start = (firstFrame + f) * kHop - kFftSize / 2;
            float* row = frames.data() + size_t(f) * kFftSize;
            for (int i = 0; i < kFftSize; ++i) row[i] = sample(start + i) * m_hann[size_t(i)];
        }
    });
    std::vector<float> spectrum(size_t(frameCount) * 2 * kBins);
    WhisperCompute::matmul(frames.data(), kFftSize, m_basis.data(), 2 * kBins, spectrum.data(), 2 * kBins, frameCount,
                           2 * kBins, kFftSize, false);
    // Releasing each intermediate buffer as soon as it has been used keeps peak memory near one or
    // two buffers at a time.
    frames = {};
    std::vector<float> power(size_t(frameCount) * kBins);
    for (int f = 0; f < frameCount; ++f) {
        const float* s = spectrum.data() + size_t(f) * 2 * kBins;
        for (int k = 0; k < kBins; ++k) power[size_t(f) * kBins + size_t(k)] = s[k] * s[k] + s[kBins + k] * s[kBins + k];
    }
    spectrum = {};
    WhisperCompute::linear(power.data(), frameCount, kBins, m_filters.data(), m_melCount, nullptr, out.data());

    const size_t used = size_t(frameCount) * size_t(m_melCount);
    float peak = -INFINITY;
    for (size_t i = 0; i < used; ++i) {
        // The floor of 1e-10 bounds each value at -10, and non-finite energies also become -10.
        const float v = std::isfinite(out[i]) ? std::log10(std::max(out[i], 1e-10f)) : -10.0f;
        out[i] = v;
        peak = std::max(peak, v);
    }
    // Values are held to at most 8 below the peak, then scaled. For example, with peak 2 the
    // results range from (-6 + 4) / 4 = -0.5 to 1.5. Padding rows beyond frameCount keep their
    // zeros.
    for (size_t i = 0; i < used; ++i) out[i] = (std::max(out[i], peak - 8.0f) + 4.0f) / 4.0f;
    return out;
}
