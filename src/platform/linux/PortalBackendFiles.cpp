#include "platform/linux/PortalBackendFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <glib.h>
#include <memory>

namespace PortalBackendFiles {
namespace {
const char* const kGroup = "portal";

// A well-known bus name as the bus accepts it.
bool isBusName(const QString& name) {
    static const QRegularExpression kName(QStringLiteral(R"(^[A-Za-z_-][A-Za-z0-9_-]*(\.[A-Za-z_-][A-Za-z0-9_-]*)+$)"));
    return name.size() <= 255 && kName.match(name).hasMatch();
}

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

std::optional<QStringList> stringList(GKeyFile* file, const char* key) {
    gsize count = 0;
    gchar** values = g_key_file_get_string_list(file, kGroup, key, &count, nullptr);
    if (!values) return QStringList();
    QStringList list;
    if (count <= gsize(kMostNames))
        for (gsize i = 0; i < count; ++i) list.append(QString::fromUtf8(values[i]));
    g_strfreev(values);
    if (count > gsize(kMostNames)) return std::nullopt;
    return list;
}
}  // namespace

std::optional<Backend> read(const QByteArray& bytes) {
    if (bytes.size() > kLargestFile) return std::nullopt;
    std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), bytes.constData(), gsize(bytes.size()), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    gchar* busName = g_key_file_get_string(file.get(), kGroup, "DBusName", nullptr);
    if (!busName) return std::nullopt;
    Backend backend;
    backend.busName = QString::fromUtf8(busName);
    g_free(busName);
    const std::optional<QStringList> interfaces = stringList(file.get(), "Interfaces");
    const std::optional<QStringList> useIn = stringList(file.get(), "UseIn");
    if (!isBusName(backend.busName) || !interfaces || !useIn) return std::nullopt;
    backend.interfaces = *interfaces;
    backend.useIn = *useIn;
    return backend;
}

QStringList folders() {
    const QString own = qEnvironmentVariable("XDG_DESKTOP_PORTAL_DIR");
    if (!own.isEmpty()) return {own};
    QString dataFolders = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataFolders.isEmpty()) dataFolders = QStringLiteral("/usr/local/share:/usr/share");
    QStringList list;
    for (const QString& folder : dataFolders.split(u':', Qt::SkipEmptyParts))
        list.append(folder + QStringLiteral("/xdg-desktop-portal/portals"));
    return list;
}

QList<Backend> installed(const QStringList& folders) {
    QList<Backend> backends;
    int files = 0;
    for (const QString& folder : folders) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList({QStringLiteral("*.portal")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (++files > kMostFiles) return backends;
            if (entry.size() > kLargestFile) continue;
            QFile file(entry.filePath());
            if (!file.open(QIODevice::ReadOnly)) continue;
            if (std::optional<Backend> backend = read(file.read(kLargestFile + 1))) backends.append(*backend);
        }
    }
    return backends;
}

QStringList busNames(const QString& interface, const QString& desktopNames, const QList<Backend>& backends) {
    const QStringList desktops = desktopNames.toLower().split(u':', Qt::SkipEmptyParts);
    QStringList names;
    const auto add = [&](const QString& name) {
        if (!names.contains(name)) names.append(name);
    };
    // Each backend a desktop name picks: which of them the frontend takes depends on the order of
    // the names and the files, and on the frontend's version.
    for (const Backend& backend : backends) {
        if (!backend.interfaces.contains(interface)) continue;
        for (const QString& desktop : desktops)
            if (backend.useIn.contains(desktop, Qt::CaseInsensitive)) add(backend.busName);
    }
    // None: the frontend falls back to any backend that offers the interface.
    if (names.isEmpty())
        for (const Backend& backend : backends)
            if (backend.interfaces.contains(interface)) add(backend.busName);
    static const QRegularExpression kElement(QStringLiteral("^[a-z_][a-z0-9_]{0,63}$"));
    for (const QString& desktop : desktops)
        if (kElement.match(desktop).hasMatch()) add(QStringLiteral("org.freedesktop.impl.portal.desktop.") + desktop);
    return names;
}

}  // namespace PortalBackendFiles
