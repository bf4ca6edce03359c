/*
 * Writes each log line as UTF-8 plus a newline to standard output, or to standard error after
 * useStandardError, and flushes it at once. One mutex guards the stream choice, the write and the
 * test sink, so lines from different threads never interleave.
 */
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
FILE*& stream() {
    static FILE* target = stdout;
    return target;
}
}  // namespace

void Log::line(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    QMutexLocker locker(&logMutex());
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream());
    std::fputc('\n', stream());
    std::fflush(stream());
    if (sink()) sink()(text);
}

void Log::setupLine(const QString& text) {
    {
        QMutexLocker locker(&logMutex());
        // The stream is checked under the lock, but the lock is released before line() takes it
        // again, since QMutex is not recursive.
        if (stream() != stdout) return;  // a command's standard error
    }
    line(text);
}

void Log::setSinkForTesting(std::function<void(const QString&)> function) {
    QMutexLocker locker(&logMutex());
    sink() = std::move(function);
}

void Log::useStandardError() {
    QMutexLocker locker(&logMutex());
    stream() = stderr;
}
