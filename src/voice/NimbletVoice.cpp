#include "voice/NimbletVoice.h"

#include "platform/Defaults.h"

NimbletVoice& NimbletVoice::shared() {
    static auto* voice = new NimbletVoice();  // deliberately never destroyed
    return *voice;
}

NimbletVoice::NimbletVoice() : synthesizer(SpeechSynthesizer::create()) {}

void NimbletVoice::speak(const QString& text) {
    if (!Defaults::standard().boolValue(QStringLiteral("NimbletVoiceEnabled"))) return;
    // espeak stops at once rather than at the next word boundary.
    synthesizer->stopSpeaking();
    synthesizer->speak(SpeechUtterance{text, kRate, kPitchMultiplier, kVolume});
}
