#pragma once

#include "platform/SpeechSynthesizer.h"

// Speech through libespeak-ng, which plays on the sound server from a thread of its own.
// The library is one per process: every instance shares it.
class EspeakSpeechSynthesizer : public SpeechSynthesizer {
public:
    EspeakSpeechSynthesizer();

    void speak(const SpeechUtterance& utterance) override;
    void stopSpeaking() override;
    bool isSpeaking() const override;

    // espeak's words per minute for a rate of 0 to 1 (0.5 is its normal 175).
    static int wordsPerMinute(float rate);

private:
    bool m_available = false;
};
