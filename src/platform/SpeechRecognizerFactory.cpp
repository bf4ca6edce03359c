/*
 * Implements SpeechRecognizer::create() with a replaceable factory: a function set for tests,
 * guarded by a mutex, is used when present, otherwise the platform backend.
 */
#include "platform/SpeechRecognizer.h"

#include <QMutex>

namespace {
QMutex g_mutex;
std::function<std::shared_ptr<SpeechRecognizer>(const QLocale&)> g_factory;
}  // namespace

std::shared_ptr<SpeechRecognizer> SpeechRecognizer::create(const QLocale& locale) {
    std::function<std::shared_ptr<SpeechRecognizer>(const QLocale&)> factory;
    {
        QMutexLocker locker(&g_mutex);
        // The factory is copied under the lock and called after the lock is released, so a slow or
        // reentrant factory never holds g_mutex.
        factory = g_factory;
    }
    if (factory) return factory(locale);
    return createPlatformSpeechRecognizer(locale);
}

void SpeechRecognizer::setFactoryForTesting(std::function<std::shared_ptr<SpeechRecognizer>(const QLocale&)> factory) {
    QMutexLocker locker(&g_mutex);
    g_factory = std::move(factory);
}
