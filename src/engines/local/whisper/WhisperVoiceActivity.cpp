/*
 * Finds voiced sample ranges by energy. The RMS level of each 30 ms frame is compared with a
 * threshold 10 dB above the 10th-percentile level, with non-finite samples counted as zero. Voiced
 * frames less than the join gap apart form stretches, each stretch is padded, and stretches are
 * merged into chunks while a chunk spans at most 30 s. A single stretch longer than that stays one
 * chunk.
 */
#include "engines/local/whisper/WhisperVoiceActivity.h"

#include <algorithm>
#include <cmath>

std::vector<std::pair<size_t, size_t>> WhisperVoiceActivity::chunks(const float* samples, size_t count, int sampleRate) {
    // Frame length in samples: 480 at 16 kHz.
    const size_t frame = size_t(sampleRate) * 30 / 1000;
    // Rounds up; the last frame may be partial and is averaged over the samples it has.
    const size_t frames = (count + frame - 1) / frame;
    if (frames == 0) return {};

    std::vector<float> levels(frames);
    for (size_t f = 0; f < frames; ++f) {
        const size_t begin = f * frame;
        const size_t end = std::min(count, begin + frame);
        double sum = 0;
        for (size_t i = begin; i < end; ++i) {
            const float s = std::isfinite(samples[i]) ? samples[i] : 0.0f;
            sum += double(s) * s;
        }
        levels[f] = float(std::sqrt(sum / double(end - begin)));
    }
    std::vector<float> sorted = levels;
    // The 10th-percentile level is taken as the noise floor: with 1000 frames it is the 101st
    // smallest, found without a full sort.
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(frames / 10), sorted.end());
    const float floor = sorted[frames / 10];
    // 10 dB above the floor, and never below -60 dBFS so digital silence stays silent.
    const float threshold = std::max(floor * 3.16f, 0.001f);

    // Integer division gives a gap of 16 frames and a padding of 7 frames.
    const size_t joinGap = size_t(500 / 30);
    const size_t padding = size_t(200 / 30) + 1;
    std::vector<std::pair<size_t, size_t>> voiced;  // frame ranges
    for (size_t f = 0; f < frames; ++f) {
        if (levels[f] <= threshold) continue;
        // The gap runs from the stretch's exclusive end to this frame, so up to 16 quiet frames
        // are bridged.
        if (!voiced.empty() && f - voiced.back().second <= joinGap) {
            voiced.back().second = f + 1;
        } else {
            voiced.emplace_back(f, f + 1);
        }
    }

    const size_t maximumChunk = size_t(sampleRate) * 30;
    std::vector<std::pair<size_t, size_t>> result;
    for (const auto& [first, last] : voiced) {
        const size_t begin = (first > padding ? first - padding : 0) * frame;
        const size_t end = std::min(count, (last + padding) * frame);
        if (!result.empty() && begin <= result.back().second) {
            result.back().second = std::max(result.back().second, end);  // padding made them touch
        } else if (!result.empty() && end - result.back().first <= maximumChunk) {
            result.back().second = end;  // room left in the current chunk: keep the pause in it
        } else {
            result.emplace_back(begin, end);
        }
    }
    return result;
}
