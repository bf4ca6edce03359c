#pragma once

#include "platform/SpeechSynthesizer.h"

#include <QObject>
#include <memory>

// The mascot's voice: speaks a line when the user has switched it on
// ("NimbletVoiceEnabled"). Main thread only.
class NimbletVoice : public QObject {
    Q_OBJECT
public:
    static constexpr float kRate = 0.48f;
    static constexpr float kPitchMultiplier = 1.04f;
    static constexpr float kVolume = 0.9f;

    static NimbletVoice& shared();

    NimbletVoice();

    // Cuts whatever is being said and speaks `text`; does nothing while the voice is off.
    void speak(const QString& text);

    // Reachable so that a caller can also stop it at once.
    const std::unique_ptr<SpeechSynthesizer> synthesizer;
};
