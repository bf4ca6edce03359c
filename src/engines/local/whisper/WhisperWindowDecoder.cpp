/*
 * Decodes one window whose audio the decoder already holds, so setAudio must come first.
 * detectLanguage restarts the decoder from the start-of-transcript token and takes the
 * best-scoring language token. decode feeds the forced prompt once, reads the no-speech
 * probability at the start-of-transcript position and the first logits at the prompt's end. It
 * then calls sample at rising temperatures. Each try truncates the decoder back to the prompt, so
 * the prompt's cache is shared by every try.
 */
#include "engines/local/whisper/WhisperWindowDecoder.h"

#include "engines/local/whisper/WhisperSampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <zlib.h>

WhisperWindowDecoder::WhisperWindowDecoder(WhisperDecoder& decoder, const WhisperTokenizer& tokenizer,
                                           const WhisperDecodingOptions& options)
    : m_decoder(decoder), m_tokenizer(tokenizer), m_options(options) {}

// The UTF-8 length over the zlib-compressed length: 100 bytes compressing to 40 give 2.5, and
// repetitive text scores higher. Empty text or a failed compression gives 0.
float WhisperWindowDecoder::compressionRatio(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) return 0.0f;
    uLongf size = compressBound(uLong(bytes.size()));
    std::vector<Bytef> compressed(size);
    if (compress2(compressed.data(), &size, reinterpret_cast<const Bytef*>(bytes.constData()), uLong(bytes.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK || size == 0) {
        return 0.0f;
    }
    return float(bytes.size()) / float(size);
}

QString WhisperWindowDecoder::detectLanguage() {
    const QStringList& codes = m_tokenizer.languageCodes();
    if (codes.isEmpty()) return QStringLiteral("en");
    // Drops the tokens of any earlier decode; the audio stays.
    m_decoder.truncate(0);
    const std::vector<float> hidden = m_decoder.append({m_tokenizer.startOfTranscript()});
    std::vector<float> logits;
    m_decoder.logits(hidden.data(), logits);
    // Scans a contiguous run of tokens starting at the first code's token, one per code.
    const int first = m_tokenizer.languageToken(codes.first());
    int best = first;
    for (int token = first; token < first + int(codes.size()); ++token) {
        if (logits[size_t(token)] > logits[size_t(best)]) best = token;
    }
    return m_tokenizer.languageCode(best);
}

// Layout: [startOfPrevious, prompt tail] startOfTranscript [language, task] [noTimestamps] [prefix
// tail]. The prompt keeps its last, most recent tokens. With a capacity of 448, at most 223 are
// kept. The start-of-transcript index is passed back for the no-speech reading.
std::vector<int> WhisperWindowDecoder::initialTokens(int languageToken, int* startOfTranscriptIndex) const {
    std::vector<int> tokens;
    if (!m_options.promptTokens.empty()) {
        // The previous text takes at most half the context, like the sampled text.
        const size_t keep = std::min(m_options.promptTokens.size(), size_t(m_decoder.capacity() / 2 - 1));
        tokens.push_back(m_tokenizer.startOfPrevious());
        tokens.insert(tokens.end(), m_options.promptTokens.end() - std::ptrdiff_t(keep), m_options.promptTokens.end());
    }
    *startOfTranscriptIndex = int(tokens.size());
    tokens.push_back(m_tokenizer.startOfTranscript());
    if (m_tokenizer.isMultilingual()) {
        tokens.push_back(languageToken);
        tokens.push_back(m_options.task == WhisperDecodingOptions::Task::translate ? m_tokenizer.translate()
                                                                                   : m_tokenizer.transcribe());
    }
    if (m_options.withoutTimestamps) tokens.push_back(m_tokenizer.noTimestamps());
    // Forced text also takes at most half the context, and leaves room to sample.
    const size_t room = std::min(size_t(m_decoder.capacity() / 2) - 1, size_t(m_decoder.capacity()) - tokens.size() - 2);
    const size_t prefix = std::min(m_options.prefixTokens.size(), room);
    tokens.insert(tokens.end(), m_options.prefixTokens.end() - std::ptrdiff_t(prefix), m_options.prefixTokens.end());
    return tokens;
}

WhisperWindowDecoder::Attempt WhisperWindowDecoder::decode(int languageToken, uint32_t seed,
                                                           const std::function<bool()>& isCancelled) {
    int startIndex = 0;
    const std::vector<int> initial = initialTokens(languageToken, &startIndex);
    m_decoder.truncate(0);
    // One append computes a hidden state for every prompt position, and `state` is the width of
    // one.
    const std::vector<float> hidden = m_decoder.append(initial);
    if (hidden.empty()) return {};  // cannot happen: the prompt always leaves room
    const int state = int(hidden.size() / initial.size());

    std::vector<float> logits;
    m_decoder.logits(hidden.data() + long(startIndex) * state, logits);
    // The softmax probability of the no-speech token at the start-of-transcript position,
    // exp(logit − logSumExp).
    const float noSpeechProb = std::exp(logits[size_t(m_tokenizer.noSpeech())] -
                                        WhisperMath::logSumExp(logits.data(), logits.data() + logits.size()));

    std::vector<float> firstLogits;
    // Logits after the last prompt token, reused as the first step of every attempt.
    m_decoder.logits(hidden.data() + long(initial.size() - 1) * state, firstLogits);

    Attempt attempt;
    // Counted in 64 bits: one attempt more than the largest int must not wrap to none.
    const int64_t attempts = int64_t(std::max(0, m_options.temperatureFallbackCount)) + 1;
    for (int64_t i = 0; i < attempts; ++i) {
        // Temperature rises linearly: with 0 and 0.2, the tries run at 0, 0.2, 0.4 and so on.
        const float temperature = m_options.temperature + float(i) * m_options.temperatureIncrementOnFallback;
        attempt = sample(firstLogits, int(initial.size()), temperature, seed + uint32_t(i), isCancelled);
        attempt.noSpeechProb = noSpeechProb;
        if (attempt.cancelled) break;

        bool needsFallback = false;
        if (m_options.compressionRatioThreshold && attempt.compressionRatio > *m_options.compressionRatioThreshold) {
            needsFallback = true;  // repetitive
        }
        if (m_options.logProbThreshold && attempt.avgLogProb < *m_options.logProbThreshold) needsFallback = true;
        if (m_options.firstTokenLogProbThreshold && attempt.firstTokenLogProb < *m_options.firstTokenLogProbThreshold) {
            needsFallback = true;
        }
        // A window judged silent is not retried. The attempt returned is the last one tried, even
        // when every try failed the checks.
        if (m_options.noSpeechThreshold && noSpeechProb > *m_options.noSpeechThreshold) needsFallback = false;  // silence
        if (!needsFallback) break;
    }
    return attempt;
}

WhisperWindowDecoder::Attempt WhisperWindowDecoder::sample(const std::vector<float>& firstLogits, int prefixLength,
                                                           float temperature, uint32_t seed,
                                                           const std::function<bool()>& isCancelled) {
    Attempt attempt;
    attempt.temperature = temperature;
    // Keeps the prompt's cached positions and drops the previous attempt's tokens.
    m_decoder.truncate(prefixLength);
    WhisperSampler sampler(m_tokenizer, m_options, temperature, seed);

    // At least one step, and never past the decoder's capacity.
    const int limit = std::min(std::max(1, m_options.sampleLength), m_decoder.capacity() - prefixLength);
    std::vector<float> logits = firstLogits;
    double sumLogProb = 0;
    bool haveFirstText = false;
    for (int step = 0; step < limit; ++step) {
        if (isCancelled && isCancelled()) {  // a cancel takes effect within one step
            attempt.cancelled = true;
            return attempt;
        }
        const WhisperSampler::Choice choice = sampler.next(logits, attempt.tokens);
        sumLogProb += choice.logProb;
        // End of text adds its log probability to the sum, but is not stored as a token.
        if (choice.token == m_tokenizer.endOfText()) break;
        attempt.tokens.push_back(choice.token);
        attempt.probabilities.push_back(std::exp(choice.logProb));
        if (!haveFirstText && m_tokenizer.isText(choice.token)) {
            haveFirstText = true;
            attempt.firstTokenLogProb = choice.logProb;
        }
        // On the last step no further logits are needed, so the append is skipped.
        if (step + 1 == limit) break;
        const std::vector<float> hidden = m_decoder.append({choice.token});
        // An empty result means the decoder could take no more tokens; the attempt ends there.
        if (hidden.empty()) break;
        // The vocabulary product reads about as many bytes as the layers before it: looking
        // again between the two halves keeps a cancel from waiting for a whole step.
        if (isCancelled && isCancelled()) {
            attempt.cancelled = true;
            return attempt;
        }
        m_decoder.logits(hidden.data(), logits);
    }
    // The +1 leaves room for the end-of-text token, which is in the sum when it was sampled. It
    // also keeps the divisor at least 1.
    attempt.avgLogProb = float(sumLogProb / double(attempt.tokens.size() + 1));
    attempt.text = m_tokenizer.decode(attempt.tokens);
    attempt.compressionRatio = compressionRatio(attempt.text);
    return attempt;
}
