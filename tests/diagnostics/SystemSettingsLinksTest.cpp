// The desktop settings tools: found on the search path, preferred for the running desktop,
// started directly with their fixed arguments, and absent where nothing is installed.
#include "platform/SystemSettingsLinks.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {
using Pane = SystemSettingsLinks::Pane;
using namespace std::chrono_literals;

// A stand-in tool that writes the arguments it was started with into `log`.
void installTool(const QTemporaryDir& dir, const QString& name, const QString& log) {
    const QString path = dir.filePath(name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.toUtf8() + "'\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
}  // namespace

TEST(SystemSettingsLinksTest, NothingInstalledMeansNoPane) {
    QTemporaryDir empty;
    std::unique_ptr<SystemSettingsLinks> links(createPlatformSystemSettingsLinks({empty.path()}, QStringLiteral("GNOME")));
    for (Pane pane : {Pane::sound, Pane::keyboard}) {
        EXPECT_FALSE(links->isAvailable(pane));
        EXPECT_FALSE(links->open(pane));
    }
}

TEST(SystemSettingsLinksTest, PicksTheRunningDesktopsToolAndStartsItWithoutAShell) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("args.txt"));
    installTool(dir, QStringLiteral("gnome-control-center"), log);
    installTool(dir, QStringLiteral("pavucontrol"), log);

    struct Row {
        const char* desktop;
        Pane pane;
        std::optional<SystemSettingsLinks::Command> expected;
    } rows[] = {
        {"GNOME", Pane::sound, SystemSettingsLinks::Command{dir.filePath("gnome-control-center"), {"sound"}}},
        {"ubuntu:GNOME", Pane::keyboard, SystemSettingsLinks::Command{dir.filePath("gnome-control-center"), {"keyboard"}}},
        // Another desktop's tool is not used; a tool for any desktop is.
        {"KDE", Pane::sound, SystemSettingsLinks::Command{dir.filePath("pavucontrol"), {}}},
        {"KDE", Pane::keyboard, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desktop);
        std::unique_ptr<SystemSettingsLinks> links(
            createPlatformSystemSettingsLinks({dir.path()}, QString::fromLatin1(row.desktop)));
        EXPECT_EQ(links->command(row.pane), row.expected);
    }

    std::unique_ptr<SystemSettingsLinks> gnome(createPlatformSystemSettingsLinks({dir.path()}, QStringLiteral("GNOME")));
    ASSERT_TRUE(gnome->open(Pane::keyboard));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QFile::exists(log) && QFileInfo(log).size() > 0; }));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keyboard\n"));
}
