#pragma once

#include "engines/local/whisper/WhisperResult.h"
#include "engines/local/whisper/WhisperTokenizer.h"

#include <vector>

// Word timings from the timestamp tokens around a segment. The model gives times only at
// segment boundaries, so the words of a segment (a token starting with a space starts a new
// word; punctuation stays with the word before it) share the segment's span in proportion
// to their length in characters. A word's probability is the mean of its tokens'.
namespace WhisperWordTimings {
std::vector<WhisperWordTiming> make(const WhisperTokenizer& tokenizer, const std::vector<int>& tokens,
                                    const std::vector<float>& probabilities, float start, float end);
}
