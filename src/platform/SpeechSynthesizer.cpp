/*
 * Chooses who builds a synthesizer: a factory installed for tests, held behind a mutex, or else
 * the platform backend.
 */
#include "platform/SpeechSynthesizer.h"

#include <QMutex>

namespace {
QMutex g_mutex;
SpeechSynthesizer::Factory g_factory;
}  // namespace

std::unique_ptr<SpeechSynthesizer> SpeechSynthesizer::create() {
    SpeechSynthesizer::Factory factory;
    {
        QMutexLocker locker(&g_mutex);
        factory = g_factory;
    }
    // The factory runs after the lock is released, so it may itself call setFactoryForTesting
    // without blocking on the mutex.
    if (factory) return factory();
    return createPlatformSpeechSynthesizer();
}

void SpeechSynthesizer::setFactoryForTesting(Factory factory) {
    QMutexLocker locker(&g_mutex);
    g_factory = std::move(factory);
}
