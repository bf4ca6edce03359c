#pragma once

#include "platform/AppError.h"
#include "platform/AudioBuffer.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One capture engine: an input (a microphone), at most one tap that receives the input's
// audio in blocks of a fixed frame count, and start/stop. A new engine is made for every
// level-meter start and every recording; an engine is never restarted after stop().
//
// One thread at a time calls an engine. The calls that open the input (hasInput,
// setInputDevice, the formats, installTap, prepare and start) may each wait for the sound
// server up to the patience: the recorder makes them off the main thread. stop() waits at
// most the patience too. The configuration-change handler is called on the main thread.
// The tap block runs on the engine's own capture thread (the "tap thread"); after stop() or
// removeTap() returns it is not running and is never called again.
class AudioEngine {
public:
    using TapBlock = std::function<void(const AudioBuffer& buffer)>;

    // Why the engine's configuration changed under it.
    enum class ConfigurationChange {
        // The input was suspended, or the default input changed while in use.
        changed,
        // The input in use is gone: the device vanished or the server moved the capture to
        // another device, the stream failed, or the sound server left.
        inputLost,
    };
    using ConfigurationChangeHandler = std::function<void(ConfigurationChange change)>;

    // How long an engine waits for a sound server that does not answer before it gives up.
    static constexpr int kSoundServerPatienceSeconds = 5;
    // What a caller that gave up on such a server says.
    static QString soundServerDidNotAnswerText() {
        return QStringLiteral("The sound server did not answer within %1 seconds.").arg(kSoundServerPatienceSeconds);
    }

    virtual ~AudioEngine() = default;

    // A new engine of the platform's backend (or of the factory installed for tests).
    static std::shared_ptr<AudioEngine> create();
    // Test seam: replaces create() (pass {} to go back to the real backend).
    static void setFactoryForTesting(std::function<std::shared_ptr<AudioEngine>()> factory);

    // True when the engine can reach the sound server and so can be pointed at a device.
    virtual bool hasInput() = 0;
    // True once a call gave up on a sound server that is there but did not answer within the
    // patience (one that hangs), rather than on one that is missing or refused.
    virtual bool soundServerDidNotAnswer() const { return false; }
    // Points the input at the device with this id (empty: the system default input).
    // Answers 0 or the sound server's (negative) status code.
    virtual int setInputDevice(const QString& deviceID) = 0;
    // The format the device captures in, and the format the engine hands to taps
    // (float32 interleaved at the device's rate and channel count). Rate 0 when unknown.
    virtual AudioFormat inputFormat() = 0;
    virtual AudioFormat outputFormat() = 0;

    // Installs the tap: `block` receives buffers of exactly `bufferFrames` frames in `format`,
    // however the sound server fragments its data; only the last one of a stop may be shorter.
    virtual void installTap(int bufferFrames, const AudioFormat& format, TapBlock block) = 0;
    virtual void removeTap() = 0;

    virtual void prepare() {}
    // Starts capturing; an error when the input cannot be opened.
    virtual std::optional<AppError> start() = 0;
    // Ends the capture at this moment. Everything captured before it still reaches the tap
    // before stop() returns, however far behind the tap is; nothing captured after it does.
    virtual void stop() = 0;
    virtual void reset() {}

    // Called on the main thread when the input's configuration changes under a started
    // engine. Pass {} to stop observing.
    virtual void setConfigurationChangeHandler(ConfigurationChangeHandler handler) = 0;
};

// The backend behind AudioEngine::create() on this platform.
std::shared_ptr<AudioEngine> createPlatformAudioEngine();
