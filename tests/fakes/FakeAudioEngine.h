#pragma once

#include "platform/AudioEngine.h"

#include <QMutex>
#include <atomic>
#include <memory>
#include <vector>

// A scripted capture engine: the test decides what the input offers and which step fails,
// delivers buffers to the tap itself (from any thread) and fires configuration changes.
class FakeAudioEngine : public AudioEngine {
public:
    struct Script {
        bool hasInput = true;
        int setInputDeviceStatus = 0;
        AudioFormat inputFormat{48000, 1};
        std::optional<AppError> startError;
        // A sound server that hangs: hasInput() gives up on it.
        bool soundServerHangs = false;
    };

    explicit FakeAudioEngine(Script script) : script(std::move(script)) {}

    bool hasInput() override { return script.hasInput && !script.soundServerHangs; }
    bool soundServerDidNotAnswer() const override { return script.soundServerHangs; }
    int setInputDevice(const QString& deviceID) override;
    AudioFormat inputFormat() override { return script.inputFormat; }
    AudioFormat outputFormat() override { return script.inputFormat; }
    void installTap(int bufferFrames, const AudioFormat& format, TapBlock block) override;
    void removeTap() override;
    std::optional<AppError> start() override;
    void stop() override;
    void setConfigurationChangeHandler(ConfigurationChangeHandler handler) override;

    // Calls the tap like the capture thread would; false when no tap is installed.
    bool deliver(const AudioBuffer& buffer);
    // Calls the configuration-change handler now; false when none is set.
    bool fireConfigurationChange(ConfigurationChange change = ConfigurationChange::changed);

    bool tapInstalled() const;
    // A copy of the installed tap, to call it the way a late capture-thread call would.
    TapBlock tapBlock() const;
    bool hasConfigurationChangeHandler() const;
    ConfigurationChangeHandler configurationChangeHandler() const;

    Script script;
    QString boundDevice;
    int tapFrames = 0;
    AudioFormat tapFormat;
    bool started = false;
    std::atomic<bool> stopped{false};  // set by a stop on whichever thread ran it
    // Handed to the tap during stop(), like a real engine's audio captured before the stop.
    std::vector<AudioBuffer> tailAtStop;

private:
    mutable QMutex m_lock;  // held while the tap runs, like the capture thread's lock
    TapBlock m_tap;
    ConfigurationChangeHandler m_handler;
};

// Installs itself as AudioEngine's factory while it lives; every engine made is kept.
class FakeAudioEngineFactory {
public:
    FakeAudioEngineFactory();
    ~FakeAudioEngineFactory();

    // The script of the engines made from now on.
    FakeAudioEngine::Script next;
    std::vector<std::shared_ptr<FakeAudioEngine>> engines;

    std::shared_ptr<FakeAudioEngine> last() const { return engines.empty() ? nullptr : engines.back(); }
};

// A buffer of `frames` frames, every sample `value`.
AudioBuffer makeBuffer(int frames, float value = 0.25f, AudioFormat format = {48000, 1});
