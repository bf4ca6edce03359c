/*
 * Implements the scripted capture engine. `setInputDevice` and `start` answer from `script`. The
 * tap and the configuration-change handler are stored under `m_lock`, and the test drives them
 * through `deliver` and `fireConfigurationChange`. A tap runs with the lock held, so `removeTap`
 * or `stop` on another thread waits until the buffer in progress is done. The handler is copied
 * out and called without the lock, so it may call back into the engine. The factory builds each
 * engine from the `next` script as it stands at that moment, and keeps it.
 */
#include "fakes/FakeAudioEngine.h"

int FakeAudioEngine::setInputDevice(const QString& deviceID) {
    // Only status 0 binds the device; any other scripted status leaves `boundDevice` as it was and
    // is passed back to the caller.
    if (script.setInputDeviceStatus == 0) boundDevice = deviceID;
    return script.setInputDeviceStatus;
}

void FakeAudioEngine::installTap(int bufferFrames, const AudioFormat& format, TapBlock block) {
    QMutexLocker locker(&m_lock);
    tapFrames = bufferFrames;
    tapFormat = format;
    m_tap = std::move(block);
}

void FakeAudioEngine::removeTap() {
    QMutexLocker locker(&m_lock);
    m_tap = nullptr;
}

std::optional<AppError> FakeAudioEngine::start() {
    if (script.startError) return script.startError;
    started = true;
    return std::nullopt;
}

void FakeAudioEngine::stop() {
    QMutexLocker locker(&m_lock);
    // The tail reaches the tap only after a successful `start` and while a tap is installed; a
    // stop without those delivers nothing but still marks the engine stopped.
    if (started && m_tap)
        for (const AudioBuffer& buffer : tailAtStop) m_tap(buffer);
    stopped = true;
    started = false;
}

void FakeAudioEngine::setConfigurationChangeHandler(ConfigurationChangeHandler handler) {
    QMutexLocker locker(&m_lock);
    m_handler = std::move(handler);
}

bool FakeAudioEngine::deliver(const AudioBuffer& buffer) {
    QMutexLocker locker(&m_lock);
    if (!m_tap) return false;
    m_tap(buffer);
    return true;
}

bool FakeAudioEngine::fireConfigurationChange(ConfigurationChange change) {
    ConfigurationChangeHandler handler;
    {
        QMutexLocker locker(&m_lock);
        // The handler is copied under the lock but called outside it, because `QMutex` is not
        // recursive. A handler that calls `setConfigurationChangeHandler` or `removeTap` would
        // otherwise deadlock.
        handler = m_handler;
    }
    if (!handler) return false;
    handler(change);
    return true;
}

bool FakeAudioEngine::tapInstalled() const {
    QMutexLocker locker(&m_lock);
    return m_tap != nullptr;
}

AudioEngine::TapBlock FakeAudioEngine::tapBlock() const {
    QMutexLocker locker(&m_lock);
    return m_tap;
}

bool FakeAudioEngine::hasConfigurationChangeHandler() const {
    QMutexLocker locker(&m_lock);
    return m_handler != nullptr;
}

FakeAudioEngineFactory::FakeAudioEngineFactory() {
    AudioEngine::setFactoryForTesting([this] {
        // `next` is copied into each new engine, so changing it later affects only engines made
        // afterwards. The lambda captures `this`, so the destructor clears the factory.
        auto engine = std::make_shared<FakeAudioEngine>(next);
        engines.push_back(engine);
        return engine;
    });
}

FakeAudioEngineFactory::~FakeAudioEngineFactory() { AudioEngine::setFactoryForTesting({}); }

AudioBuffer makeBuffer(int frames, float value, AudioFormat format) {
    AudioBuffer buffer;
    buffer.format = format;
    buffer.frameCount = frames;
    // Sample count is frames times channels, with the channel count floored at 1. For example, 480
    // frames of stereo gives 960 samples, and a channel count of 0 gives 480.
    buffer.samples.assign(size_t(frames) * size_t(std::max(format.channelCount, 1)), value);
    return buffer;
}

AudioEngine::ConfigurationChangeHandler FakeAudioEngine::configurationChangeHandler() const {
    QMutexLocker locker(&m_lock);
    return m_handler;
}
