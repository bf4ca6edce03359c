// Which portal backends the application watches for its sessions: every one the frontend may
// hand the interface to on the desktop's names, whichever of the names picks it.
#include "platform/linux/PortalBackendFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Both are passed to busNames() as the interface to look up. kShortcuts is offered only by kKde,
// and kKeys is offered by all three files below.
const QString kShortcuts = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
const QString kKeys = QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop");

// The files as Debian 12's packages install them (GNOME's and KDE's, trimmed to the point).
const QByteArray kGnome = "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gnome\n"
                          "Interfaces=org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.ScreenCast;\n"
                          "UseIn=gnome\n";
// The UseIn is upper case here, while the GNOME file's is lower case. The Interfaces line also has
// no trailing ';', so both spellings must parse.
const QByteArray kKde = "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kde\n"
                        "Interfaces=org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.GlobalShortcuts\n"
                        "UseIn=KDE\n";
// The bus name has no relation to any desktop name, and UseIn lists two desktops. One file can
// therefore match several names in a desktop list.
const QByteArray kStandIn = "[portal]\nDBusName=org.example.Backend\n"
                            "Interfaces=org.freedesktop.impl.portal.RemoteDesktop;\nUseIn=gnome;unity\n";

// The expected lists put the bus names of matching files first, in file order. Then comes a bus
// name built from each lower-cased desktop name, with any name already present dropped. For
// example, ubuntu:GNOME with kGnome and kKde gives the gnome backend from its file, then
// desktop.ubuntu; desktop.gnome is already listed.
TEST(PortalBackendFiles, EveryBackendTheFrontendMayPickForAnyDesktopNameIsWatched) {
    // Each row gives the colon-separated desktop names, the file contents to install and the
    // interface asked for. The watched list is compared in order.
    const struct Row {
        const char* name;
        QString desktops;
        QList<QByteArray> files;
        QString interface;
        QStringList watched;
    } rows[] = {
        {"Ubuntu: the backend of the second name", QStringLiteral("ubuntu:GNOME"), {kGnome, kKde}, kKeys,
         {QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"), QStringLiteral("org.freedesktop.impl.portal.desktop.ubuntu")}},
        {"a backend not named after its desktop", QStringLiteral("ubuntu:GNOME"), {kStandIn}, kKeys,
         {QStringLiteral("org.example.Backend"), QStringLiteral("org.freedesktop.impl.portal.desktop.ubuntu"),
          QStringLiteral("org.freedesktop.impl.portal.desktop.gnome")}},
        {"two backends for two of the names", QStringLiteral("Unity:GNOME"), {kGnome, kStandIn}, kKeys,
         {QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"), QStringLiteral("org.example.Backend"),
          QStringLiteral("org.freedesktop.impl.portal.desktop.unity")}},
        {"KDE, names compared without case", QStringLiteral("KDE"), {kGnome, kKde}, kShortcuts,
         {QStringLiteral("org.freedesktop.impl.portal.desktop.kde")}},
        {"no backend for the desktop: the frontend falls back to any that offers it", QStringLiteral("sway"),
         {kGnome, kKde}, kShortcuts,
         {QStringLiteral("org.freedesktop.impl.portal.desktop.kde"), QStringLiteral("org.freedesktop.impl.portal.desktop.sway")}},
        {"no files here: each name's own backend", QStringLiteral("ubuntu:GNOME"), {}, kShortcuts,
         {QStringLiteral("org.freedesktop.impl.portal.desktop.ubuntu"), QStringLiteral("org.freedesktop.impl.portal.desktop.gnome")}},
        {"no desktop names, no files", QString(), {}, kShortcuts, {}},
        {"a name that cannot name a bus name", QStringLiteral("X-Cinnamon"), {}, kShortcuts, {}},
        {"files that are not a backend's", QStringLiteral("GNOME"),
         {"DBusName=org.a.b\n", "[portal]\nDBusName=:1.4\nInterfaces=org.freedesktop.impl.portal.RemoteDesktop\n",
          "[portal]\nDBusName=org.a.b\nInterfaces=" + QByteArray(PortalBackendFiles::kMostNames + 1, ';') + "\n",
          "[portal]\nDBusName=org.a.b\nInterfaces=org.freedesktop.impl.portal.RemoteDesktop\nUseIn=gnome\n" +
              QByteArray(PortalBackendFiles::kLargestFile, '#')},
         kKeys, {QStringLiteral("org.freedesktop.impl.portal.desktop.gnome")}},
    };
    // In the last row, four files are refused whole. One has no [portal] group, one names a unique
    // ':' bus name, one lists more than kMostNames interfaces, and one is padded past
    // kLargestFile. Only the derived desktop.gnome is left.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own fresh folder, so no file from an earlier row is read.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        for (qsizetype i = 0; i < row.files.size(); ++i) {
            // The files get numbered .portal names, so their order in the row is the order they
            // are written.
            QFile file(folder.filePath(QStringLiteral("%1.portal").arg(i)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.files.at(i));
        }
        // installed() is given only the temporary folder as its list of places to read.
        const QStringList watched = PortalBackendFiles::busNames(
            row.interface, row.desktops, PortalBackendFiles::installed({folder.path()}));
        // Joining into one string makes order count and prints both whole lists when they differ.
        EXPECT_EQ(watched.join(u' ').toStdString(), row.watched.join(u' ').toStdString());
    }
}

}  // namespace
