#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The desktop portal's frontend hands each of its interfaces to a backend it chooses from the
// backends' .portal files: the one whose UseIn names any element of XDG_CURRENT_DESKTOP
// ("ubuntu:GNOME" picks a backend for "GNOME" too), or, where none does, any backend that offers
// the interface (xdg-desktop-portal 1.16). The sessions made through the frontend live in that
// backend, and end with it.
namespace PortalBackendFiles {

// A .portal file holds a few short lines; nothing larger is read.
inline constexpr qint64 kLargestFile = 64 * 1024;
// No real folder holds more than a few dozen backends, nor a file more than a few dozen names.
inline constexpr int kMostFiles = 256;
inline constexpr int kMostNames = 128;

struct Backend {
    QString busName;        // DBusName
    QStringList interfaces; // Interfaces: org.freedesktop.impl.portal.…
    QStringList useIn;      // UseIn: the desktop names it serves, as written
};

// One .portal file, read as the frontend reads it (a key file with a [portal] group); nothing
// for bytes that are not one, or that name no valid bus name, or too much.
std::optional<Backend> read(const QByteArray& bytes);

// The folders the frontend reads the files from: XDG_DESKTOP_PORTAL_DIR where set, otherwise
// xdg-desktop-portal/portals in each system data folder.
QStringList folders();

// The bus names of every backend the frontend may give `interface` (org.freedesktop.impl.portal.…)
// to on the desktop `desktopNames` (XDG_CURRENT_DESKTOP), as declared in `backends`; and, for a
// frontend whose files are not where this process looks, the backend named after each desktop
// name (….desktop.kde on KDE, ….desktop.gnome on GNOME).
QStringList busNames(const QString& interface, const QString& desktopNames, const QList<Backend>& backends);

// The backends declared in `folders`' .portal files, each file checked as read() does.
QList<Backend> installed(const QStringList& folders);

}  // namespace PortalBackendFiles
