/*
 * Resolves the per-user directories from HOME, the XDG variables and TMPDIR, using a variable only
 * when it holds an absolute path, cleaned, and else a fallback under home().
 */
#include "platform/Paths.h"

#include <QDir>

namespace {
QString fromEnvironment(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    // Unset, empty or relative values fall back, e.g. XDG_CONFIG_HOME=config gives home()/.config,
    // while "/a//b/" becomes "/a/b".
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : fallback;
}
}  // namespace

QString Paths::home() { return fromEnvironment("HOME", QDir::homePath()); }
QString Paths::dataHome() { return fromEnvironment("XDG_DATA_HOME", home() + QStringLiteral("/.local/share")); }
QString Paths::configHome() { return fromEnvironment("XDG_CONFIG_HOME", home() + QStringLiteral("/.config")); }
QString Paths::cacheHome() { return fromEnvironment("XDG_CACHE_HOME", home() + QStringLiteral("/.cache")); }
QString Paths::runtimeDirectory() { return fromEnvironment("XDG_RUNTIME_DIR", temporary()); }
// Read from no variable: always home()/Documents.
QString Paths::documents() { return home() + QStringLiteral("/Documents"); }
QString Paths::temporary() { return fromEnvironment("TMPDIR", QStringLiteral("/tmp")); }
QString Paths::settingsDirectory() { return configHome() + QStringLiteral("/Murmelo"); }
