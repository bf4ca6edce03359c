#pragma once

#include "engines/local/whisper/WhisperDecodingOptions.h"
#include "engines/local/whisper/WhisperTokenizer.h"

#include <random>
#include <vector>

// Chooses the next token of a window from the decoder's logits: suppresses the special
// tokens, enforces the timestamp grammar (text between pairs of non-decreasing timestamps,
// a timestamp first), then takes the most likely token at temperature 0 or samples among
// the top k above it.
class WhisperSampler {
public:
    struct Choice {
        int token = 0;
        float logProb = 0;  // log-probability after the filters, before the temperature
    };

    WhisperSampler(const WhisperTokenizer& tokenizer, const WhisperDecodingOptions& options, float temperature,
                   uint32_t seed);

    // `sampled`: the tokens chosen so far in this window (without the forced prompt).
    Choice next(std::vector<float> logits, const std::vector<int>& sampled);

private:
    void applyTimestampRules(std::vector<float>& logits, const std::vector<int>& sampled) const;

    const WhisperTokenizer& m_tokenizer;
    const WhisperDecodingOptions& m_options;
    float m_temperature;
    std::mt19937 m_random;
    std::vector<int> m_blank;
};

namespace WhisperMath {
// log(sum(exp(x))) over [begin, end); -infinity when every entry is.
float logSumExp(const float* begin, const float* end);
}
