/*
 * Reads every local Whisper decoding setting from the defaults store into one value. Each number
 * is clamped into the range declared beside its key, and a non-finite value reads as the range's
 * lower end. The fallback count is clamped as an integer, and the stored automatic-language marker
 * becomes no language at all.
 */
#include "engines/local/LocalWhisperDecodingSettings.h"

#include "platform/Defaults.h"

#include <algorithm>
#include <cmath>

LocalWhisperDecodingSettings LocalWhisperDecodingSettings::current() {
    const Defaults& store = Defaults::standard();
    // A value that is no number at all reads as the range's lower end.
    auto number = [&](const char* key, Range range) {
        const double value = store.doubleValue(QString::fromLatin1(key));
        // Example: a stored temperature of 5.0 reads as 1.0, and NaN reads as 0.0.
        return float(std::isfinite(value) ? std::clamp(value, range.lower, range.upper) : range.lower);
    };
    LocalWhisperDecodingSettings settings;
    const std::optional<QString> language = store.string(QString::fromLatin1(kLanguageKey));
    // Both the "auto" marker and a missing key leave the language empty, which means detection.
    settings.language = language && *language != QLatin1String(kAutomaticLanguage) ? language : std::nullopt;
    settings.temperature = number(kTemperatureKey, kTemperatureRange);
    // Example: 9 reads as 5, and -2 reads as 0.
    settings.temperatureFallbackCount = int(std::clamp<qint64>(
        store.integer(QString::fromLatin1(kTemperatureFallbackCountKey)), 0, kMostTemperatureFallbacks));
    settings.compressionRatioThreshold = number(kCompressionRatioThresholdKey, kCompressionRatioThresholdRange);
    settings.logProbabilityThreshold = number(kLogProbabilityThresholdKey, kLogProbabilityThresholdRange);
    settings.firstTokenLogProbabilityThreshold =
        number(kFirstTokenLogProbabilityThresholdKey, kFirstTokenLogProbabilityThresholdRange);
    settings.noSpeechThreshold = number(kNoSpeechThresholdKey, kNoSpeechThresholdRange);
    settings.windowClipTime = number(kWindowClipTimeKey, kWindowClipTimeRange);
    settings.usesVoiceActivityChunking = store.boolValue(QString::fromLatin1(kVoiceActivityChunkingKey));
    return settings;
}
