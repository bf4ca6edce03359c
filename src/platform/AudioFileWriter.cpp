/*
 * Creates writers through the test factory while one is set, otherwise through the platform
 * backend. The factory is copied under the mutex and runs after the lock is released.
 */
#include "platform/AudioFileWriter.h"

#include <QMutex>

namespace {
QMutex g_mutex;
AudioFileWriter::Factory g_factory;
}  // namespace

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const QString& path, const AudioFormat& format,
                                                         AppError* error) {
    Factory factory;
    {
        QMutexLocker locker(&g_mutex);
        factory = g_factory;
    }
    return factory ? factory(path, format, error) : createPlatformAudioFileWriter(path, format, error);
}

void AudioFileWriter::setFactoryForTesting(Factory factory) {
    QMutexLocker locker(&g_mutex);
    g_factory = std::move(factory);
}
