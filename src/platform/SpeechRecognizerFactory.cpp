#include "platform/SpeechRecognizer.h"

#include "platform/linux/PocketSphinxRecognizer.h"

#include <QMutex>

// PocketSphinx is the on-device backend: a locale has a recognizer when a PocketSphinx
// model for its language is installed.
namespace {
QMutex g_mutex;
std::function<std::shared_ptr<SpeechRecognizer>(const QLocale&)> g_factory;
}  // namespace

std::shared_ptr<SpeechRecognizer> SpeechRecognizer::create(const QLocale& locale) {
    std::function<std::shared_ptr<SpeechRecognizer>(const QLocale&)> factory;
    {
        QMutexLocker locker(&g_mutex);
        factory = g_factory;
    }
    if (factory) return factory(locale);
    return PocketSphinxRecognizer::forLocale(locale);
}

void SpeechRecognizer::setFactoryForTesting(std::function<std::shared_ptr<SpeechRecognizer>(const QLocale&)> factory) {
    QMutexLocker locker(&g_mutex);
    g_factory = std::move(factory);
}
