#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// Splits long audio at pauses so that each piece is decoded on its own and silence is not
// decoded at all. Energy based: 30 ms frames count as voiced when they stand clearly above
// the recording's noise floor; voiced stretches closer than 0.5 s are joined, padded by
// 0.2 s, and grouped into chunks of at most 30 s where the pauses allow it.
namespace WhisperVoiceActivity {
// Half-open sample ranges in time order; empty when nothing is voiced.
std::vector<std::pair<size_t, size_t>> chunks(const float* samples, size_t count, int sampleRate);
}
