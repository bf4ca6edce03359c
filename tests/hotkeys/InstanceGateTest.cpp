// The single-instance gate with real processes on the session bus of the test session.
#include "hotkeys/HotkeyOwnership.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;

// One started copy and what it said.
class Copy {
public:
    // Standard error is forwarded to the test's own output, while standard output is collected
    // line by line. Only complete lines are read, so a partial line waits until its newline
    // arrives.
    Copy(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        });
        m_process.start();
    }
    // A copy still running when its object goes out of scope is killed and awaited, so a failed
    // assertion never leaves a helper holding the lock for the next test.
    ~Copy() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds);
        }
    }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // An "owner" line counts only while the process still runs, so a copy that reported ownership
    // and then exited is not taken for the owner.
    bool isOwner() const { return isRunning() && m_lines.contains(QStringLiteral("owner")); }
    bool hasEnded() const { return m_process.state() == QProcess::NotRunning; }
    QStringList lines() const { return m_lines; }
    qint64 pid() const { return m_process.processId(); }
    void kill() {
        m_process.kill();
        m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds);
    }

private:
    QProcess m_process;
    QStringList m_lines;
};

class InstanceGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a session bus the whole suite is skipped. The lock-only case then builds its own
        // busless environment from a normal one.
        if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus";
        environment = QProcessEnvironment::systemEnvironment();
        // A name of this test process's own, so that copies of parallel tests never meet.
        applicationId = QStringLiteral("com.brambleway.murmelo.test.p%1").arg(getpid());
    }
    // Each copy gets the per-process application id as its only argument, and the helper passes it
    // to the gate.
    std::unique_ptr<Copy> start(const QString& program = QStringLiteral(VELLICOR_INSTANCE_HELPER)) {
        return std::make_unique<Copy>(program, QStringList{applicationId}, environment);
    }
    // A copy of the helper whose executable is dated `age` seconds ago: an older build.
    QString buildDated(const QString& name, int age) {
        // The copy goes into a temporary folder that is removed along with the fixture. Its
        // modification time is moved back by age seconds, and owner execute permission is added so
        // the copy can be started.
        const QString path = builds.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(QFile::copy(QStringLiteral(VELLICOR_INSTANCE_HELPER), path));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime));
        file.close();
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        return path;
    }

    // A copy started while another runs quits at its gate; the first one stays untouched.
    void expectSecondCopyQuits() {
        // The second copy must end on its own with exactly the single line "quit", and the first
        // must still be running as owner.
        std::unique_ptr<Copy> first = start();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return first->isOwner(); }));
        std::unique_ptr<Copy> second = start();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return second->hasEnded(); }));
        EXPECT_EQ(second->lines(), QStringList{QStringLiteral("quit")});
        EXPECT_TRUE(first->isOwner());
    }

    QProcessEnvironment environment;
    QString applicationId;
    QTemporaryDir builds;
};

TEST_F(InstanceGateTest, TwoCopiesStartedTogetherLeaveExactlyOne) {
    // The race is repeated 20 times because either copy may win. The loser has either been refused
    // at the gate ("quit") or has passed it and then been told by the other copy to give way
    // ("yield").
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::unique_ptr<Copy> first = start();
        std::unique_ptr<Copy> second = start();
        const bool settled = TestEnvironment::waitUntil(
            [&] { return (first->isOwner() && second->hasEnded()) || (second->isOwner() && first->hasEnded()); });
        ASSERT_TRUE(settled) << "first: " << first->lines().join(',').toStdString()
                             << " second: " << second->lines().join(',').toStdString();
        // Nobody was killed: the copy that lost left by itself.
        Copy& loser = first->hasEnded() ? *first : *second;
        EXPECT_TRUE(loser.lines().contains(QStringLiteral("quit")) || loser.lines().contains(QStringLiteral("yield")))
            << loser.lines().join(',').toStdString();
    }
}

TEST_F(InstanceGateTest, ASecondCopyOfTheSameBuildQuitsAndLeavesTheFirst) { expectSecondCopyQuits(); }

TEST_F(InstanceGateTest, ANewerBuildReplacesARunningOlderOne) {
    // The older build is dated 3600 s back. The newer copy must become owner, and the older one
    // must end on its own.
    std::unique_ptr<Copy> older = start(buildDated(QStringLiteral("older"), 3600));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return older->isOwner(); }));
    std::unique_ptr<Copy> newer = start(buildDated(QStringLiteral("newer"), 0));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return newer->isOwner(); })) << newer->lines().join(',').toStdString();
    EXPECT_TRUE(older->hasEnded());
}

TEST_F(InstanceGateTest, AnOlderBuildStartedWhileANewerRunsEnds) {
    std::unique_ptr<Copy> newer = start(buildDated(QStringLiteral("newer"), 0));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return newer->isOwner(); }));
    std::unique_ptr<Copy> older = start(buildDated(QStringLiteral("older"), 3600));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return older->hasEnded(); }));
    EXPECT_FALSE(older->lines().contains(QStringLiteral("owner")));
    EXPECT_TRUE(newer->isOwner());
}

TEST_F(InstanceGateTest, WithoutASessionBusTheLockAloneDecides) {
    // The bus address is removed, and the runtime folder points at an empty temporary folder, so
    // no bus can be reached and only the file lock separates the two copies.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), builds.path());  // holds no bus socket
    expectSecondCopyQuits();
}

TEST(HotkeyOwnershipProcessTest, TheLockGoesWithTheOwnerNotWithItsChildren) {
    // In this mode the helper prints "child <pid>" before "owner", so once it is owner the first
    // line holds the child's process id. mid(6) skips the six characters of "child ".
    Copy owner(QStringLiteral(VELLICOR_INSTANCE_HELPER), {QStringLiteral("--hold-lock-and-spawn")},
               QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return owner.isOwner(); }));
    const QString childLine = owner.lines().value(0);
    ASSERT_TRUE(childLine.startsWith(QStringLiteral("child "))) << childLine.toStdString();
    const pid_t child = pid_t(childLine.mid(6).toLongLong());

    HotkeyOwnership ownership;
    // This process opens its own descriptor, so it competes like another copy and must lose while
    // the helper lives.
    EXPECT_FALSE(ownership.acquire());
    owner.kill();  // SIGKILL: no chance to release anything
    // Acquiring succeeds only after the helper is killed and awaited. kill with signal 0 then
    // confirms that the child still exists, and the child is killed afterwards.
    EXPECT_TRUE(ownership.acquire()) << "the child process still runs but holds no lock";
    EXPECT_EQ(::kill(child, 0), 0);
    ::kill(child, SIGKILL);
}
}  // namespace
