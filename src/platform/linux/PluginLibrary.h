#pragma once

#include <QFunctionPointer>
#include <QMutex>
#include <QString>

// A backend plugin built next to the core library and loaded on first use, so that its
// libraries stay out of every start-up. A loaded plugin is never unloaded: objects it made
// may still be alive.
class PluginLibrary {
public:
    // `fileName`: the plugin's file name beside the core library.
    explicit PluginLibrary(const char* fileName) : m_fileName(QString::fromLatin1(fileName)) {}

    QString fileName() const { return m_fileName; }
    // The plugin's entry point `symbol`, loading the plugin on the first call; nullptr with
    // `error` set when it can't be loaded. A failed load is tried again on the next call.
    // Any thread may call it.
    QFunctionPointer resolve(const char* symbol, QString* error = nullptr);
    // Test seam: load the plugin from `path` instead (an empty path restores the default).
    void setPathForTesting(const QString& path);

private:
    QString path() const;

    const QString m_fileName;
    QMutex m_mutex;
    QString m_pathOverride;  // guarded by m_mutex
};
