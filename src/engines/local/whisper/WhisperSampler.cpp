/*
 * Turns one decoder step's logits into the next token. next() copies the logits, masks special,
 * listed and blank tokens, and applies the timestamp rules through applyTimestampRules() unless
 * timestamps are off. It then takes the argmax, or at a positive temperature draws from the top k
 * with the seeded generator. logSumExp() supplies both the timestamp-versus-text test and the
 * returned log-probability.
 */
#include "engines/local/whisper/WhisperSampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {
constexpr float kNegativeInfinity = -INFINITY;
constexpr float kSecondsPerTimestamp = 0.02f;

// Both bounds are clamped to the vector, so a range past its end masks only what exists.
void suppressRange(std::vector<float>& logits, int begin, int end) {
    std::fill(logits.begin() + std::clamp(begin, 0, int(logits.size())),
              logits.begin() + std::clamp(end, 0, int(logits.size())), kNegativeInfinity);
}
}  // namespace

float WhisperMath::logSumExp(const float* begin, const float* end) {
    // Shifting by the maximum keeps exp() from overflowing. For {0, 0} the sum is 2 and the result
    // is log 2.
    const float maximum = begin == end ? kNegativeInfinity : *std::max_element(begin, end);
    // An empty range or an all -infinity range returns -infinity here instead of log(0) of a sum.
    if (!std::isfinite(maximum)) return maximum;
    float sum = 0;
    for (const float* l = begin; l != end; ++l) sum += std::exp(*l - maximum);
    return maximum + std::log(sum);
}


WhisperSampler::WhisperSampler(const WhisperTokenizer& tokenizer, const WhisperDecodingOptions& options,
                               float temperature, uint32_t seed)
    : m_tokenizer(tokenizer), m_options(options), m_temperature(temperature), m_random(seed) {
    // These are the tokens of a lone space plus the end of text, masked only on a window's first
    // sampled token.
    m_blank = tokenizer.encode(QStringLiteral(" "));
    m_blank.push_back(tokenizer.endOfText());
}

void WhisperSampler::applyTimestampRules(std::vector<float>& logits, const std::vector<int>& sampled) const {
    const int begin = m_tokenizer.timestampBegin();
    const int vocabulary = int(logits.size());
    const size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && m_tokenizer.isTimestamp(sampled[n - 1]);
    // With fewer than two tokens this counts as a timestamp, so a single opening timestamp is
    // followed by text or the end.
    const bool penultimateWasTimestamp = n < 2 || m_tokenizer.isTimestamp(sampled[n - 2]);
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp) {
            suppressRange(logits, begin, vocabulary);  // a pair just closed: text or the end comes next
        } else {
            suppressRange(logits, 0, m_tokenizer.endOfText());  // a timestamp after text: another timestamp or the end
        }
    }
    // Timestamps never go back; a closing timestamp may repeat the one that opened nothing.
    int lastTimestamp = -1;
    for (auto it = sampled.rbegin(); it != sampled.rend(); ++it) {
        if (m_tokenizer.isTimestamp(*it)) {
            lastTimestamp = *it;
            break;
        }
    }
    if (lastTimestamp >= 0) {
        // After [ts5, text] the floor is ts6, so the closing timestamp must exceed 5. After [ts5,
        // text, ts8] it is ts8, so the next opening timestamp may repeat 8.
        const int floor = (lastWasTimestamp && !penultimateWasTimestamp) ? lastTimestamp : lastTimestamp + 1;
        suppressRange(logits, begin, floor);
    }
    if (n == 0) {
        suppressRange(logits, 0, begin);  // every window starts with a timestamp
        if (m_options.maxInitialTimestamp) {
            // With a maximum of 1.0 s, round(1.0 / 0.02) = 50, so only the first 51 timestamp
            // tokens stay open.
            const int last = begin + int(std::round(*m_options.maxInitialTimestamp / kSecondsPerTimestamp));
            suppressRange(logits, last + 1, vocabulary);
        }
    }
    // When the timestamps together are more likely than any single text token, take a timestamp
    // (compared on logits: the normalisation is the same on both sides).
    const float timestampMass = WhisperMath::logSumExp(logits.data() + begin, logits.data() + vocabulary);
    // This maximum spans every id below the first timestamp, the end of text included. Masked
    // specials are -infinity and never win it.
    const float textMax = *std::max_element(logits.begin(), logits.begin() + begin);
    if (timestampMass > textMax) suppressRange(logits, 0, begin);
}

// The logits arrive by value, so the masking never reaches the caller's vector.
WhisperSampler::Choice WhisperSampler::next(std::vector<float> logits, const std::vector<int>& sampled) {
    const int eot = m_tokenizer.endOfText();
    // Special tokens other than the end of text and the timestamps are never sampled.
    suppressRange(logits, eot + 1, m_tokenizer.timestampBegin());
    for (int token : m_options.suppressTokens) {
        if (token >= 0 && token < int(logits.size())) logits[size_t(token)] = kNegativeInfinity;
    }
    if (m_options.suppressBlank && sampled.empty()) {
        for (int token : m_blank) logits[size_t(token)] = kNegativeInfinity;
    }
    if (m_options.withoutTimestamps) {
        suppressRange(logits, m_tokenizer.timestampBegin(), int(logits.size()));
    } else {
        applyTimestampRules(logits, sampled);
    }
    // NaN would break max_element and the sums below, so it is treated as a masked token.
    for (float& l : logits) {
        if (std::isnan(l)) l = kNegativeInfinity;
    }
    const float logSum = WhisperMath::logSumExp(logits.data(), logits.data() + logits.size());

    // This is the greedy choice. At a positive temperature it also serves as the reference for the
    // weights.
    int token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
    if (m_temperature > 0) {
        std::vector<int> candidates;
        if (m_options.topK > 0) {  // the k largest logits, found in one pass
            for (int t = 0; t < int(logits.size()); ++t) {
                // The candidates stay in descending order and back() is the smallest kept. On ties
                // the insert lands after equals, so the lower id stays.
                if (candidates.size() == size_t(m_options.topK) && logits[size_t(t)] <= logits[size_t(candidates.back())]) continue;
                auto at = std::find_if(candidates.begin(), candidates.end(),
                                       [&](int c) { return logits[size_t(t)] > logits[size_t(c)]; });
                candidates.insert(at, t);
                if (candidates.size() > size_t(m_options.topK)) candidates.pop_back();
            }
        } else {
            candidates.resize(logits.size());
            std::iota(candidates.begin(), candidates.end(), 0);
        }
        std::vector<double> weights(candidates.size());
        const float top = logits[size_t(token)];
        for (size_t i = 0; i < candidates.size(); ++i) {
            const float l = logits[size_t(candidates[i])];
            // Subtracting the top logit keeps exp() at 1 or below. Masked tokens get weight zero
            // and are never drawn.
            weights[i] = l == kNegativeInfinity ? 0.0 : std::exp(double(l - top) / m_temperature);
        }
        std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
        token = candidates[pick(m_random)];
    }
    // The log-softmax of the filtered logits at temperature 1. It is -infinity when nothing could
    // be chosen.
    return {token, std::isfinite(logSum) ? logits[size_t(token)] - logSum : kNegativeInfinity};
}
