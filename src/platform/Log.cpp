#include "platform/Log.h"

#include <QMutex>
#include <cstdio>

namespace {
QMutex& logMutex() {
    static QMutex* mutex = new QMutex;  // never destroyed: logging may run during exit
    return *mutex;
}
std::function<void(const QString&)>& sink() {
    static auto* function = new std::function<void(const QString&)>;
    return *function;
}
}  // namespace

void Log::line(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    QMutexLocker locker(&logMutex());
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (sink()) sink()(text);
}

void Log::setSinkForTesting(std::function<void(const QString&)> function) {
    QMutexLocker locker(&logMutex());
    sink() = std::move(function);
}
