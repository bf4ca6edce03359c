#include "platform/linux/PluginLibrary.h"

#include <QFileInfo>
#include <QLibrary>
#include <dlfcn.h>

namespace {
// The core library's own folder, wherever it is installed or built.
QString coreLibraryFolder() {
    static const int anchor = 0;
    Dl_info info{};
    if (!dladdr(&anchor, &info) || !info.dli_fname) return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}
}  // namespace

QString PluginLibrary::path() const {
    return m_pathOverride.isEmpty() ? coreLibraryFolder() + QLatin1Char('/') + m_fileName : m_pathOverride;
}

QFunctionPointer PluginLibrary::resolve(const char* symbol, QString* error) {
    QMutexLocker lock(&m_mutex);
    // QLibrary keeps one handle per path for the process: loading again is a lookup.
    QLibrary library(path());
    const QFunctionPointer entry = library.resolve(symbol);
    if (!entry && error) *error = library.errorString();
    return entry;
}

void PluginLibrary::setPathForTesting(const QString& path) {
    QMutexLocker lock(&m_mutex);
    m_pathOverride = path;
}
