/*
 * Maps the six providers to their stored raw value, history engine name and per-minute rate
 * through one table, and maps settings engine ids and stored names back to a provider. Every
 * lookup indexes that table by the provider's enum value. A new provider therefore needs a row at
 * its enum position and a larger array in allCases.
 */
#include "transcription/TranscriptionProvider.h"

#include "platform/PlatformTexts.h"

namespace {
struct ProviderRow {
    const char* rawValue;
    const char16_t* engineName;
    double costPerAudioMinute;
};

// Indexed by TranscriptionProvider::Value.
constexpr ProviderRow kRows[] = {
    {"gemini", u"Gemini API", 0.005},
    {"metaMuse", u"Meta Muse API", 0.003},
    {"openAI", u"OpenAI API", 0.0045},
    {"openAILive", u"OpenAI GPT Live", 0.017},
    {"appleSpeech", u"Apple Speech", 0.0},
    {"localWhisper", u"Local Whisper", 0.0},
};
}  // namespace

const std::array<TranscriptionProvider, 6>& TranscriptionProvider::allCases() {
    static const std::array<TranscriptionProvider, 6> cases{gemini, metaMuse, openAI, openAILive, onDeviceSpeech,
                                                            localWhisper};
    return cases;
}

// Ids are matched one by one; an id outside 1 to 5, a negative one included, falls to the default
// case and gives gemini.
TranscriptionProvider TranscriptionProvider::forEngine(int engineId) {
    switch (engineId) {
    case 1: return onDeviceSpeech;
    case 2: return metaMuse;
    case 3: return openAI;
    case 4: return localWhisper;
    case 5: return openAILive;
    default: return gemini;
    }
}

std::optional<TranscriptionProvider> TranscriptionProvider::fromRawValue(QStringView raw) {
    for (TranscriptionProvider provider : allCases())
        if (raw == QLatin1StringView(kRows[provider].rawValue)) return provider;
    return std::nullopt;
}

std::optional<TranscriptionProvider> TranscriptionProvider::fromEngineName(QStringView engineName) {
    // The fallback name is checked first because it is no row's engine name; such jobs count as
    // openAI.
    if (engineName == QLatin1StringView(kLiveFallbackEngineName)) return openAI;
    for (TranscriptionProvider provider : allCases())
        if (engineName == QStringView(kRows[provider].engineName)) return provider;
    return std::nullopt;
}

QString TranscriptionProvider::rawValue() const { return QLatin1StringView(kRows[m_value].rawValue); }

QString TranscriptionProvider::engineName() const { return QString::fromUtf16(kRows[m_value].engineName); }

QString TranscriptionProvider::displayName() const { return PlatformTexts::engineDisplayName(engineName()); }

double TranscriptionProvider::costPerAudioMinute() const { return kRows[m_value].costPerAudioMinute; }

// For 90 seconds at a rate of 0.005 dollars a minute: 90 / 60 × 0.005 = 0.0075.
double TranscriptionProvider::estimatedCost(AudioSeconds duration, WordCount) const {
    return duration.value / 60.0 * costPerAudioMinute();
}
