#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;

const QString kExecutable = QStringLiteral(VELLICOR_BINARY_DIR "/vellicor");

// The vellicor executable in a fresh home of its own.
class VellicorProcess {
public:
    explicit VellicorProcess(const std::function<void(QProcessEnvironment&)>& adjust = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString home = m_home.path();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (adjust) adjust(environment);
        m_process.setProcessEnvironment(environment);
        m_process.start(kExecutable, {});
    }
    ~VellicorProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds);
        }
    }
    QProcess& process() { return m_process; }
    QByteArray output() {
        m_stdout += m_process.readAllStandardOutput();
        return m_stdout;
    }
    bool finishes() {
        return TestEnvironment::waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 30s);
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_stdout;
};

// The preferences window of the process, which start-up shows at its end.
bool hasWindow(qint64 pid) {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(pid)});
    search.waitForFinished(TestEnvironment::kPatienceMilliseconds);
    return search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
}

TEST(VellicorProcess, EachTerminationSignalLeadsToTheOrderlyQuit) {
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        VellicorProcess vellicor;
        ASSERT_TRUE(vellicor.process().waitForStarted(TestEnvironment::kPatienceMilliseconds));
        const qint64 pid = vellicor.process().processId();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return hasWindow(pid); }, 30s)) << vellicor.output().toStdString();
        ::kill(pid_t(pid), number);
        ASSERT_TRUE(vellicor.finishes()) << "signal " << number << "\n"
                                         << vellicor.output().toStdString()
                                         << vellicor.process().readAllStandardError().toStdString();
        EXPECT_EQ(vellicor.process().exitStatus(), QProcess::NormalExit) << "signal " << number;
        EXPECT_EQ(vellicor.process().exitCode(), 0);
        EXPECT_TRUE(vellicor.output().contains("received signal " + QByteArray::number(number)));
    }
}

TEST(VellicorProcess, WithoutADisplayItSaysSoAndExits) {
    const struct {
        const char* display;  // nullptr: unset
        const char* message;
    } cases[] = {{nullptr, "vellicor: no X display"}, {":9999", "vellicor: cannot connect to the X display :9999"}};
    for (const auto& c : cases) {
        VellicorProcess vellicor([&](QProcessEnvironment& environment) {
            if (c.display) environment.insert(QStringLiteral("DISPLAY"), QLatin1String(c.display));
            else environment.remove(QStringLiteral("DISPLAY"));
        });
        ASSERT_TRUE(vellicor.finishes());
        EXPECT_EQ(vellicor.process().exitStatus(), QProcess::NormalExit) << "no crash";
        EXPECT_EQ(vellicor.process().exitCode(), 1);
        const QByteArray errors = vellicor.process().readAllStandardError();
        EXPECT_TRUE(errors.startsWith(c.message)) << errors.toStdString();
        EXPECT_EQ(errors.count('\n'), 1) << "one line";
    }
}

TEST(VellicorProcess, WithoutATrayItStartsAndSaysSo) {
    // Qt's offscreen platform has no status area.
    VellicorProcess vellicor(
        [](QProcessEnvironment& environment) { environment.insert(QStringLiteral("QT_QPA_PLATFORM"), "offscreen"); });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return vellicor.output().contains("no system tray is available"); }, 30s))
        << vellicor.output().toStdString();
    EXPECT_EQ(vellicor.process().state(), QProcess::Running);
    ::kill(pid_t(vellicor.process().processId()), SIGTERM);
    ASSERT_TRUE(vellicor.finishes());
    EXPECT_EQ(vellicor.process().exitCode(), 0);
}

}  // namespace
