// The desktop's xdg-open as the opener of web pages and folders: started with the address as
// its one argument, answered from its exit, and left alone when it keeps running.
#include "platform/DesktopOpener.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "support/StandInXdgOpen.h"
#include "support/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;
using Behaviour = StandInXdgOpen::Behaviour;

// The state letter of a process of ours ('Z' for one ended and not reaped) and its session;
// none once it is gone.
struct ProcessState {
    char state = 0;
    qint64 session = 0;
};
std::optional<ProcessState> processState(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    // "pid (name) state ppid pgrp session ...": the name may hold blanks, so count after ')'.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 4 || fields[0].isEmpty()) return std::nullopt;
    return ProcessState{fields[0].at(0), fields[3].toLongLong()};
}

// One call of open(): whether it was answered, and how.
struct Answer {
    int calls = 0;
    bool opened = false;
    DesktopOpener::Completion completion() {
        return [this](bool result) {
            ++calls;
            opened = result;
        };
    }
};

}  // namespace

TEST(DesktopOpener, AnswersFromTheExitStatusOfXdgOpenAndPassesTheAddressAsOneArgument) {
    QTemporaryDir place;
    // A name a shell would act on: given as one argument, it reaches xdg-open unchanged.
    const QString folder = place.filePath(QStringLiteral("Murmelo Watch $(touch pwned); it's"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        const char* what;
        QUrl address;
        QString argument;
    } addresses[] = {
        {"web page", QUrl(QStringLiteral("https://www.brambleway.com/newsletter?source=about page&lang=fr-ä")),
         QStringLiteral("https://www.brambleway.com/newsletter?source=about%20page&lang=fr-%C3%A4")},
        {"mail", QUrl(QStringLiteral("mailto:support@brambleway.com")),
         QStringLiteral("mailto:support@brambleway.com")},
        {"folder", QUrl::fromLocalFile(folder + QLatin1Char('/')), folder},
    };
    const struct {
        Behaviour behaviour;
        const char* name;
        bool opened;
    } stands[] = {
        {Behaviour::succeeds, "exit 0", true},
        {Behaviour::fails, "exit 3", false},
        {Behaviour::crashes, "killed", false},
        {Behaviour::missing, "not installed", false},
    };
    std::unique_ptr<DesktopOpener> opener(createPlatformDesktopOpener(1min));
    for (const auto& stand : stands) {
        StandInXdgOpen xdgOpen(stand.behaviour);
        for (const auto& address : addresses) {
            SCOPED_TRACE(std::string(stand.name) + ", " + address.what);
            Answer answer;
            opener->open(address.address, answer.completion());
            EXPECT_EQ(answer.calls, 0) << "answered before open() returned";
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answer.calls > 0; }, 30s));
            EXPECT_EQ(answer.opened, stand.opened);
            const QList<StandInXdgOpen::Start> starts = xdgOpen.takeStarts();
            if (stand.behaviour == Behaviour::missing) {
                EXPECT_TRUE(starts.isEmpty());
            } else {
                ASSERT_EQ(starts.size(), 1);
                EXPECT_EQ(starts.first().arguments, QStringList{address.argument});
            }
            EXPECT_EQ(answer.calls, 1);
        }
    }
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFile::exists(place.filePath(QStringLiteral("pwned"))));
}

TEST(DesktopOpener, OpensOnlyWebAddressesAndExistingFolders) {
    QTemporaryDir place;
    const QString file = place.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(TestEnvironment::writeFile(file, "x"));
    StandInXdgOpen xdgOpen(Behaviour::succeeds);
    std::unique_ptr<DesktopOpener> opener(createPlatformDesktopOpener(1min));
    const QUrl refused[] = {
        QUrl(QStringLiteral("ftp://www.brambleway.com/file")),
        QUrl(QStringLiteral("javascript:alert(1)")),
        QUrl(QStringLiteral("https:///no-host")),
        QUrl(QStringLiteral("mailto:")),
        QUrl(QStringLiteral("relative/folder")),
        QUrl(),
        QUrl::fromLocalFile(file),
        QUrl::fromLocalFile(place.filePath(QStringLiteral("missing"))),
    };
    for (const QUrl& address : refused) {
        SCOPED_TRACE(address.toString().toStdString());
        Answer answer;
        opener->open(address, answer.completion());
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answer.calls > 0; }, 30s));
        EXPECT_FALSE(answer.opened);
    }
    // A start would have left its record before the one of this accepted folder.
    Answer accepted;
    opener->open(QUrl::fromLocalFile(place.path()), accepted.completion());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return accepted.calls > 0; }, 30s));
    EXPECT_TRUE(accepted.opened);
    const QList<StandInXdgOpen::Start> starts = xdgOpen.starts();
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts.first().arguments, QStringList{place.path()});
}

// Some desktops' xdg-open waits for the program it started: still running after a short
// while, it counts as opened, and it is never stopped, not even when the opener goes away.
// Once it ends it is reaped.
TEST(DesktopOpener, AStartStillRunningCountsAsOpenedAndIsLeftToRunAndReaped) {
    StandInXdgOpen xdgOpen(Behaviour::keepsRunning);
    auto opener = std::unique_ptr<DesktopOpener>(createPlatformDesktopOpener(200ms));
    Answer answer;
    opener->open(QUrl(QStringLiteral("https://www.brambleway.com/vellicor")), answer.completion());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answer.calls > 0; }, 30s));
    EXPECT_TRUE(answer.opened);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return xdgOpen.starts().size() == 1; }, 30s));
    const qint64 pid = xdgOpen.starts().first().pid;
    const std::optional<ProcessState> running = processState(pid);
    ASSERT_TRUE(running.has_value());
    EXPECT_NE(running->state, 'Z');
    // A session of its own: a Ctrl+C in the application's terminal does not reach it.
    EXPECT_EQ(running->session, pid);

    opener.reset();
    xdgOpen.release();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return xdgOpen.ended(pid); }, 30s)) << "it was stopped";
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !processState(pid).has_value(); }, 30s))
        << "left as a zombie: " << processState(pid).value_or(ProcessState{}).state;
    EXPECT_EQ(answer.calls, 1) << "its late exit answered again";
}

// An xdg-open that tries every program it knows for seconds before it gives up, as Debian's
// does on a desktop without a browser: while it runs it is neither a failure nor a success,
// and its failure is reported when it comes, long after a glance would have judged it.
TEST(DesktopOpener, AFailureIsReportedHoweverLateItComesWithinTheWindow) {
    StandInXdgOpen xdgOpen(Behaviour::keepsRunning);
    std::unique_ptr<DesktopOpener> opener(createPlatformDesktopOpener());
    Answer answer;
    opener->open(QUrl(QStringLiteral("https://www.brambleway.com/vellicor")), answer.completion());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return xdgOpen.starts().size() == 1; }));
    const qint64 pid = xdgOpen.starts().first().pid;
    // Longer than Debian's xdg-open took to give up on a folder (3.1 to 3.6 s).
    ASSERT_TRUE(TestEnvironment::waitPast(5s));
    EXPECT_EQ(answer.calls, 0) << "answered while xdg-open still ran";
    EXPECT_TRUE(processState(pid).has_value()) << "it was stopped";

    xdgOpen.release();  // it now exits with status 3
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answer.calls > 0; }));
    EXPECT_FALSE(answer.opened);
    EXPECT_TRUE(xdgOpen.ended(pid)) << "it was stopped";
    EXPECT_EQ(answer.calls, 1);
}

// Debian's own xdg-open on the test desktop, which has neither a browser nor a file manager:
// a web page and a folder (with a space in its path) are both reported as not opened.
TEST(DesktopOpener, TheDesktopsOwnXdgOpenWithNothingToOpenWithAnswersNotOpened) {
    if (!TestEnvironment::hasService("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) << "xdg-utils is not installed";
    QTemporaryDir place;
    const QString folder = place.filePath(QStringLiteral("The Vellicor/Recoverable Recordings"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A window well beyond the application's minute: a machine busy enough to slow the
    // script down must not turn its failure into a success here.
    constexpr std::chrono::minutes window{4};
    std::unique_ptr<DesktopOpener> opener(createPlatformDesktopOpener(window));
    const QUrl addresses[] = {QUrl(QStringLiteral("https://www.brambleway.com/vellicor/manual")), QUrl::fromLocalFile(folder)};
    Answer answers[std::size(addresses)];
    for (std::size_t i = 0; i < std::size(addresses); ++i) opener->open(addresses[i], answers[i].completion());
    for (std::size_t i = 0; i < std::size(addresses); ++i) {
        SCOPED_TRACE(addresses[i].toString().toStdString());
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answers[i].calls > 0; }, window + TestEnvironment::kPatience));
        EXPECT_FALSE(answers[i].opened);
    }
}
