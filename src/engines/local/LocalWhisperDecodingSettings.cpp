#include "engines/local/LocalWhisperDecodingSettings.h"

#include "platform/Defaults.h"

LocalWhisperDecodingSettings LocalWhisperDecodingSettings::current() {
    const Defaults& store = Defaults::standard();
    auto number = [&](const char* key) { return float(store.doubleValue(QString::fromLatin1(key))); };
    LocalWhisperDecodingSettings settings;
    const std::optional<QString> language = store.string(QString::fromLatin1(kLanguageKey));
    settings.language = language && *language != QLatin1String(kAutomaticLanguage) ? language : std::nullopt;
    settings.temperature = number(kTemperatureKey);
    settings.temperatureFallbackCount = int(store.integer(QString::fromLatin1(kTemperatureFallbackCountKey)));
    settings.compressionRatioThreshold = number(kCompressionRatioThresholdKey);
    settings.logProbabilityThreshold = number(kLogProbabilityThresholdKey);
    settings.firstTokenLogProbabilityThreshold = number(kFirstTokenLogProbabilityThresholdKey);
    settings.noSpeechThreshold = number(kNoSpeechThresholdKey);
    settings.windowClipTime = number(kWindowClipTimeKey);
    settings.usesVoiceActivityChunking = store.boolValue(QString::fromLatin1(kVoiceActivityChunkingKey));
    return settings;
}
