#pragma once

#include <QString>
#include <optional>

// The nine decoding settings of local Whisper, read whole from the defaults store for each
// transcription. Values are passed on as stored: the settings view keeps them in range.
struct LocalWhisperDecodingSettings {
    std::optional<QString> language;  // none: detect the language
    float temperature = 0.0f;
    int temperatureFallbackCount = 5;
    float compressionRatioThreshold = 2.4f;
    float logProbabilityThreshold = -1.0f;
    float firstTokenLogProbabilityThreshold = -1.5f;
    float noSpeechThreshold = 0.6f;
    float windowClipTime = 0.0f;
    bool usesVoiceActivityChunking = false;

    bool operator==(const LocalWhisperDecodingSettings&) const = default;

    static LocalWhisperDecodingSettings current();

    // The keys, in field order.
    static constexpr const char* kLanguageKey = "WhisperLanguage";
    static constexpr const char* kTemperatureKey = "WhisperTemperature";
    static constexpr const char* kTemperatureFallbackCountKey = "WhisperTemperatureFallbackCount";
    static constexpr const char* kCompressionRatioThresholdKey = "WhisperCompressionRatioThreshold";
    static constexpr const char* kLogProbabilityThresholdKey = "WhisperLogProbabilityThreshold";
    static constexpr const char* kFirstTokenLogProbabilityThresholdKey = "WhisperFirstTokenLogProbabilityThreshold";
    static constexpr const char* kNoSpeechThresholdKey = "WhisperNoSpeechThreshold";
    static constexpr const char* kWindowClipTimeKey = "WhisperWindowClipTime";
    static constexpr const char* kVoiceActivityChunkingKey = "WhisperVoiceActivityChunking";
    static constexpr const char* kAutomaticLanguage = "auto";
};
