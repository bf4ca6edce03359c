// SpeechSynthesizer over libespeak-ng: the speech plugin's one file. The library plays on
// the sound server from a thread of its own, and is one per process: every instance
// shares it.
#include "platform/linux/EspeakSpeechSynthesizer.h"

#include "platform/Log.h"

#include <QByteArray>
#include <QtGlobal>
#include <espeak-ng/speak_lib.h>

namespace {
constexpr int kNormalWordsPerMinute = 175;
constexpr int kSlowestWordsPerMinute = 80;
constexpr int kFastestWordsPerMinute = 450;
constexpr int kNormalPitch = 50;  // espeak's 0–100 scale

bool initializeLibrary() {
    static const bool initialized = [] {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_PLAYBACK, 0, nullptr, 0);
        if (rate <= 0) Log::line(QStringLiteral("NimbletVoice: speech synthesis is unavailable"));
        return rate > 0;
    }();
    return initialized;
}
// espeak's words per minute for a rate of 0 to 1 (0.5 is its normal 175).
int wordsPerMinute(float rate) {
    const float r = qBound(0.0f, rate, 1.0f);
    if (r <= 0.5f) return qRound(kSlowestWordsPerMinute + r / 0.5f * (kNormalWordsPerMinute - kSlowestWordsPerMinute));
    return qRound(kNormalWordsPerMinute + (r - 0.5f) / 0.5f * (kFastestWordsPerMinute - kNormalWordsPerMinute));
}

class EspeakSpeechSynthesizer final : public SpeechSynthesizer {
public:
    EspeakSpeechSynthesizer() : m_available(initializeLibrary()) {}

    void speak(const SpeechUtterance& utterance) override;
    void stopSpeaking() override;
    bool isSpeaking() const override;

private:
    bool m_available = false;
};

}  // namespace

void EspeakSpeechSynthesizer::speak(const SpeechUtterance& utterance) {
    if (!m_available) return;
    espeak_SetParameter(espeakRATE, wordsPerMinute(utterance.rate), 0);
    espeak_SetParameter(espeakPITCH, qBound(0, qRound(kNormalPitch * utterance.pitchMultiplier), 100), 0);
    espeak_SetParameter(espeakVOLUME, qBound(0, qRound(100 * utterance.volume), 200), 0);
    const QByteArray text = utterance.text.toUtf8();
    espeak_Synth(text.constData(), size_t(text.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
}

void EspeakSpeechSynthesizer::stopSpeaking() {
    if (m_available) espeak_Cancel();
}

bool EspeakSpeechSynthesizer::isSpeaking() const { return m_available && espeak_IsPlaying() == 1; }

// The plugin's entry point (see createEspeakSpeechSynthesizer in the core library).
extern "C" Q_DECL_EXPORT SpeechSynthesizer* vellicorCreateEspeakSpeechSynthesizer() {
    return new EspeakSpeechSynthesizer();
}
