// Opening at login as a freedesktop autostart entry in the test's private config folder.
#include "platform/Paths.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "support/TestEnvironment.h"
#include "ui/preferences/GeneralPageActions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Each test starts and ends with an empty config home. The fixture's item becomes the main app's
// login item, so GeneralPageActions reads and writes through it.
class LaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(Paths::configHome()).removeRecursively();
        LoginItem::setMainAppForTesting(&item);
    }
    void TearDown() override {
        LoginItem::setMainAppForTesting(nullptr);
        // The owner gets read, write and execute on the folder so the removal below can descend
        // into it.
        QFile::setPermissions(Paths::configHome(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(Paths::configHome()).removeRecursively();
    }
    // Returns an empty string when the entry is missing or cannot be opened.
    static QString entryText() {
        QFile file(XdgAutostartLoginItem::entryPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The space in the program path makes the Exec line need quoting, which the first test checks.
    XdgAutostartLoginItem item{QStringLiteral("/opt/The Vellicor/bin/vellicor")};
};

TEST_F(LaunchAtLoginTest, TurningItOnWritesTheEntryWithTheRunningBinaryAndOffRemovesIt) {
    // After SetUp's wipe there is no entry, so launching at login reads as off.
    EXPECT_FALSE(GeneralPageActions::readLaunchAtLogin().enabled);
    const GeneralPageActions::LaunchAtLoginState on = GeneralPageActions::setLaunchAtLogin(true);
    EXPECT_TRUE(on.enabled);
    EXPECT_FALSE(on.message);
    // The entry lives at autostart/vellicor.desktop under the test's own config home.
    EXPECT_EQ(XdgAutostartLoginItem::entryPath(), Paths::configHome() + QStringLiteral("/autostart/vellicor.desktop"));
    const QString text = entryText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=The Vellicor\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/The Vellicor/bin/vellicor\"\n"))) << qPrintable(text);
    // Parsing the written entry back gives exactly the one program path, unquoted.
    EXPECT_EQ(XdgAutostartLoginItem::execArguments(text), QStringList{QStringLiteral("/opt/The Vellicor/bin/vellicor")});
    // The launcher's menu actions run other commands: they are not part of starting at login.
    EXPECT_EQ(text.count(QStringLiteral("Exec=")), 1) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("[Desktop Action"))) << qPrintable(text);
    EXPECT_TRUE(GeneralPageActions::readLaunchAtLogin().enabled);

    const GeneralPageActions::LaunchAtLoginState off = GeneralPageActions::setLaunchAtLogin(false);
    EXPECT_FALSE(off.enabled);
    EXPECT_FALSE(off.message);
    EXPECT_FALSE(QFileInfo::exists(XdgAutostartLoginItem::entryPath()));
    // Turning off an entry that does not exist reports no message.
    EXPECT_FALSE(GeneralPageActions::setLaunchAtLogin(false).message);  // already off: no error
}

TEST_F(LaunchAtLoginTest, AnAutostartFolderThatCannotBeWrittenIsReportedAndNothingIsHalfWritten) {
    // A plain file named autostart blocks mkpath from making the folder, so writing the entry must
    // fail.
    ASSERT_TRUE(QDir().mkpath(Paths::configHome()));
    // A file where the folder should be.
    QFile blocker(Paths::configHome() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const GeneralPageActions::LaunchAtLoginState state = GeneralPageActions::setLaunchAtLogin(true);
    EXPECT_FALSE(state.enabled);
    ASSERT_TRUE(state.message);
    // The failure comes back as a message with a fixed prefix, and enabled stays false.
    EXPECT_TRUE(state.message->startsWith(QStringLiteral("Could not change the autostart entry: "))) << qPrintable(*state.message);
    // The blocking file is left as it was, neither replaced nor removed.
    EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}

// The fixture's item is asked directly. An entry counts as enabled only with an Exec line and
// neither Hidden=true nor X-GNOME-Autostart-enabled=false.
TEST_F(LaunchAtLoginTest, HiddenOrForeignEntriesDoNotCountAsEnabled) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(XdgAutostartLoginItem::entryPath()).absolutePath()));
    const struct {
        const char* text;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nExec=vellicor\n", true},
        {"[Desktop Entry]\nExec=vellicor\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=vellicor\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nName=no command\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QFile file(XdgAutostartLoginItem::entryPath());
        // Truncate makes each case replace the previous text rather than append to it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        EXPECT_EQ(item.status() == LoginItem::Status::enabled, c.enabled);
    }
}

// Both entries must pass the desktop's own validator: menus and session managers skip an
// entry it rejects. The installed entry is the source file, copied unchanged.
TEST_F(LaunchAtLoginTest, InstalledAndAutostartEntriesPassTheValidator) {
    // The autostart entry is written first, so both files in the list exist.
    ASSERT_FALSE(GeneralPageActions::setLaunchAtLogin(true).message);
    for (const QString& path : {QStringLiteral(VELLICOR_SOURCE_DIR "/resources/vellicor.desktop"),
                                XdgAutostartLoginItem::entryPath()}) {
        SCOPED_TRACE(path.toStdString());
        QProcess validator;
        // waitForFinished returns false when the tool cannot be started or does not finish within
        // the patience limit, and the message names the package that provides it.
        validator.start(QStringLiteral("desktop-file-validate"), {path});
        ASSERT_TRUE(validator.waitForFinished(TestEnvironment::kPatienceMilliseconds)) << "desktop-file-validate (package desktop-file-utils) is missing";
        // Hints (such as two main categories) are not errors, but they are findings all the same.
        EXPECT_EQ(validator.exitCode(), 0);
        // Standard output and standard error must both be empty, so hints fail the test too.
        EXPECT_EQ(validator.readAllStandardOutput() + validator.readAllStandardError(), QByteArray());
    }
}

// Each path is quoted by execArgument, put into an entry and parsed back, and must come out
// unchanged. The paths hold spaces, quotes, dollar signs, backslashes, percent signs and shell
// characters.
TEST(DesktopEntryExec, ProgramPathsRoundTripThroughTheExecLine) {
    const QString paths[] = {
        QStringLiteral("/usr/bin/vellicor"),
        QStringLiteral("/home/a b/bin/vellicor"),
        QStringLiteral("/tmp/we$ird \"name\"/back\\slash/100%/vellicor"),
        QStringLiteral("/tmp/semi;colon&amp|pipe`tick`/vellicor"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const std::optional<QString> argument = XdgAutostartLoginItem::execArgument(path);
        ASSERT_TRUE(argument);
        const QString entry = QStringLiteral("[Desktop Entry]\nExec=") + *argument + QStringLiteral("\n");
        EXPECT_EQ(XdgAutostartLoginItem::execArguments(entry), QStringList{path});
    }
    // A path with nothing to escape is written as it is, without quotes.
    EXPECT_EQ(*XdgAutostartLoginItem::execArgument(QStringLiteral("/usr/bin/vellicor")), QStringLiteral("/usr/bin/vellicor"));
    // A line break would start a new key of the entry.
    EXPECT_FALSE(XdgAutostartLoginItem::execArgument(QStringLiteral("/tmp/a\nHidden=true")));
    // The %U field code is dropped, while the quoted argument keeps its space.
    EXPECT_EQ(XdgAutostartLoginItem::execArguments(QStringLiteral("[Desktop Entry]\nExec=vellicor %U --x \"a b\"\n")),
              (QStringList{QStringLiteral("vellicor"), QStringLiteral("--x"), QStringLiteral("a b")}));
    // An unclosed quote gives no arguments at all rather than a partial list.
    EXPECT_TRUE(XdgAutostartLoginItem::execArguments(QStringLiteral("[Desktop Entry]\nExec=\"unclosed\n")).isEmpty());
}

}  // namespace
