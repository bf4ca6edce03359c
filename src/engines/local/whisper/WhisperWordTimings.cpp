/*
 * Groups a segment's text tokens into words: a token beginning with a space or newline starts a
 * word, and a token of punctuation alone joins the word before. It then splits the segment's span
 * between the words in proportion to their trimmed length in characters. Each word's probability
 * is the mean of its tokens' probabilities.
 */
#include "engines/local/whisper/WhisperWordTimings.h"

#include <algorithm>
#include <cctype>

std::vector<WhisperWordTiming> WhisperWordTimings::make(const WhisperTokenizer& tokenizer, const std::vector<int>& tokens,
                                                        const std::vector<float>& probabilities, float start, float end) {
    struct Word {
        std::string bytes;
        double probabilitySum = 0;
        int tokenCount = 0;
    };
    std::vector<Word> words;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!tokenizer.isText(tokens[i])) continue;
        const std::string& bytes = tokenizer.bytes(tokens[i]);
        // The first text token always starts a word; a leading space makes a token
        // non-punctuation.
        const bool startsWord = words.empty() || (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\n'));
        // Tokens of punctuation alone stay with the word before them.
        const bool punctuation = !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
            return std::ispunct(static_cast<unsigned char>(c)) != 0;
        });
        if (startsWord && !(punctuation && !words.empty())) words.push_back({});
        words.back().bytes += bytes;
        words.back().probabilitySum += probabilities[i];
        ++words.back().tokenCount;
    }
    std::vector<WhisperWordTiming> timings;
    double totalLength = 0;
    std::vector<double> lengths;
    for (const Word& word : words) {
        const QString text = QString::fromUtf8(word.bytes.data(), qsizetype(word.bytes.size()));
        // At least 1, so a word that trims to nothing still gets time, and the total is never
        // zero. For " Hi" and " there" over 1.4 s, the lengths are 2 and 5, giving 0.4 s and 1.0
        // s.
        lengths.push_back(std::max<double>(1.0, double(text.trimmed().size())));
        totalLength += lengths.back();
        timings.push_back({text, 0, 0, float(word.probabilitySum / std::max(1, word.tokenCount))});
    }
    double cursor = start;
    // An end before the start gives zero duration, so every word starts at `start`.
    const double duration = std::max(0.0f, end - start);
    for (size_t i = 0; i < timings.size(); ++i) {
        timings[i].start = float(cursor);
        cursor += duration * lengths[i] / totalLength;
        // The last word ends exactly at `end`, so rounding in the running cursor cannot shift it.
        timings[i].end = i + 1 == timings.size() ? end : float(cursor);
    }
    return timings;
}
