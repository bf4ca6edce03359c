#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// How one transcription decodes. Defaults follow the published reference decoder:
// greedy at temperature 0, falling back to higher temperatures while the output repeats
// itself or is improbable, timestamps on.
struct WhisperDecodingOptions {
    enum class Task { transcribe, translate };  // translate: speech in any language to English text
    enum class Chunking { none, voiceActivity };

    Task task = Task::transcribe;
    std::optional<QString> language;  // a code of supportedLanguageCodes(); none or unknown: detect
    bool detectLanguage = true;       // with no language: detect it (false: assume English)

    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;  // most tokens sampled per window
    int topK = 5;            // sampling above temperature 0 picks among the k most likely (0: all)
    uint32_t seed = 0;       // sampling is reproducible for a given seed

    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;  // seconds; the first timestamp may not exceed it
    float windowClipTime = 0.0f;  // seconds left out at the end of each window that is followed by more audio

    std::vector<int> promptTokens;  // previous text or vocabulary, ordinary tokens only
    std::vector<int> prefixTokens;  // forced start of every window's text
    bool suppressBlank = false;     // no blank or end of text as the first sampled token
    std::vector<int> suppressTokens;

    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;

    Chunking chunking = Chunking::none;
};
