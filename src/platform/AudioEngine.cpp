/*
 * The factory is copied under the mutex and called after the lock is released, so creating an
 * engine holds no lock.
 */
#include "platform/AudioEngine.h"

#include <QMutex>

namespace {
QMutex g_mutex;
std::function<std::shared_ptr<AudioEngine>()> g_factory;
}  // namespace

std::shared_ptr<AudioEngine> AudioEngine::create() {
    std::function<std::shared_ptr<AudioEngine>()> factory;
    {
        QMutexLocker locker(&g_mutex);
        factory = g_factory;
    }
    return factory ? factory() : createPlatformAudioEngine();
}

void AudioEngine::setFactoryForTesting(std::function<std::shared_ptr<AudioEngine>()> factory) {
    QMutexLocker locker(&g_mutex);
    g_factory = std::move(factory);
}
