#pragma once

#include <QString>
#include <functional>
#include <memory>

// What to say and how: rate 0 (slowest) to 1 (fastest) with 0.5 the voice's normal
// speed; pitch as a multiplier of the voice's normal pitch; volume 0 to 1.
struct SpeechUtterance {
    QString text;
    float rate = 0.5f;
    float pitchMultiplier = 1.0f;
    float volume = 1.0f;
};

// Text to speech with the system's default voice, played through the sound server.
// Main thread only.
class SpeechSynthesizer {
public:
    using Factory = std::function<std::unique_ptr<SpeechSynthesizer>()>;

    virtual ~SpeechSynthesizer() = default;

    // A synthesizer of the platform backend (or of the factory a test installed).
    static std::unique_ptr<SpeechSynthesizer> create();
    static void setFactoryForTesting(Factory factory);  // {} restores the backend

    // Starts speaking and returns at once; silent when no sound server answers.
    virtual void speak(const SpeechUtterance& utterance) = 0;
    // Stops what is being said.
    virtual void stopSpeaking() = 0;
    virtual bool isSpeaking() const = 0;
};

// The backend behind SpeechSynthesizer::create() on this platform.
std::unique_ptr<SpeechSynthesizer> createPlatformSpeechSynthesizer();
