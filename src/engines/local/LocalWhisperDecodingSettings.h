#pragma once

#include <QString>
#include <optional>

// The nine decoding settings of local Whisper, read whole from the defaults store for each
// transcription. Each number is held to its control's range as it is read, so a hand-edited
// settings file cannot ask for more than the settings view offers.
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

    // The ranges of the settings view's controls.
    struct Range {
        double lower;
        double upper;
    };
    static constexpr Range kTemperatureRange{0.0, 1.0};
    static constexpr int kMostTemperatureFallbacks = 5;
    static constexpr Range kCompressionRatioThresholdRange{1.5, 4.0};
    static constexpr Range kLogProbabilityThresholdRange{-2.5, 0.0};
    static constexpr Range kFirstTokenLogProbabilityThresholdRange{-3.0, 0.0};
    static constexpr Range kNoSpeechThresholdRange{0.1, 0.9};
    static constexpr Range kWindowClipTimeRange{0.0, 2.0};
};
