// The running application under a flood of hotkey events: 5,000 Activated/Deactivated pairs of
// the GlobalShortcuts portal, sent as fast as the real xdg-desktop-portal frontend relays them
// from the test backend (about a second), on the harness's Wayland session.
//
// Run inside the test session, from a build with the tests (whose helper programs it drives):
//   tools/build test && cd build/test && ../../tools/with-services bench/hotkeyflood/bench_hotkeyflood
// VELLICOR_FLOOD_EXECUTABLE names another vellicor to measure (an older build, to compare).
//
// Counters, all of one run: rss_before_MiB, the application's resident memory once started and
// idle (the baseline); rss_after_MiB, once it has handled the flood and is idle again;
// rss_growth_MiB and rss_after_vs_before (target: within a few MiB, ratio about 1); peak_rss_MiB;
// notices, the Notify calls that reached the notification service from the start of the flood
// until the application was idle again (target: a handful), and notices_per_1000_presses;
// settle_s, from the first press until the application was idle again.
#include "TestPortal.h"
#include "WaylandSession.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {
constexpr int kPairs = 5000;
const QString kBackend = QStringLiteral("org.freedesktop.impl.portal.desktop.vellicortest");

// A line of /proc/<pid>/status in KiB (VmRSS, VmHWM).
double statusKiB(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').first().toDouble();
    return 0;
}

// User and system time of the process so far, in clock ticks.
qint64 cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// Until the process used no processor time for a whole second (the flood handled, the
// work it started done); false after `patience`.
bool waitUntilIdle(qint64 pid, std::chrono::seconds patience = std::chrono::seconds(300)) {
    QElapsedTimer timer;
    timer.start();
    qint64 last = cpuTicks(pid);
    while (timer.elapsed() < std::chrono::milliseconds(patience).count()) {
        QThread::msleep(1000);
        QCoreApplication::processEvents();
        const qint64 now = cpuTicks(pid);
        if (now < 0) return false;
        if (now - last <= 1) return true;  // a tick is 10 ms: timers only
        last = now;
    }
    return false;
}

// Counts the Notify calls on the session bus, as the notification service receives them.
class NotifyCounter {
public:
    ~NotifyCounter() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool start() {
        m_process.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"), QStringLiteral("--monitor"),
                         QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',member='Notify'")});
        // It says so once it has become a monitor: its name is then lost.
        return TestEnvironment::waitUntil([&] { return read().contains("NameLost"); });
    }
    int count() {
        read();
        return int(m_output.count("member=Notify"));
    }

private:
    const QByteArray& read() {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    QProcess m_process;
    QByteArray m_output;
};

void FloodOfPortalPresses(benchmark::State& state) {
    if (!WaylandSession::isRunning() || !TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS") ||
        !TestEnvironment::hasService("PULSE_SERVER")) {
        state.SkipWithError("needs the session bus, the sound server and sway: run inside tools/with-services");
        return;
    }
    for (auto _ : state) {
        TestPortal portal;
        NotifyCounter notices;
        if (!portal.start() || !notices.start()) {
            state.SkipWithError("the portal frontend or dbus-monitor did not start");
            return;
        }
        QTemporaryDir home;
        TestEnvironment::writeFile(home.path() + QStringLiteral("/.config/Murmelo/com.brambleway.murmelo.json"),
                                   QJsonDocument(QJsonObject{{QStringLiteral("AutoPaste"), false},
                                                             {QStringLiteral("CopyToClipboard"), false},
                                                             {QStringLiteral("TranscriptionEngine"), 1},
                                                             {QStringLiteral("SelectedShortcutIndex"), 3}})
                                       .toJson());
        QProcessEnvironment environment = WaylandSession::environment();
        TestEnvironment::pointHomeAt(environment, home.path());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        const QString executable = qEnvironmentVariable("VELLICOR_FLOOD_EXECUTABLE", QStringLiteral(VELLICOR_EXECUTABLE));
        app.start(executable, {});
        QByteArray output;
        const bool bound = TestEnvironment::waitUntil([&] {
            output += app.readAll();
            return output.contains("the desktop bound the hotkey") || app.state() == QProcess::NotRunning;
        }) && output.contains("the desktop bound the hotkey");
        const qint64 pid = app.processId();
        if (!bound || !waitUntilIdle(pid)) {
            state.SkipWithError("the application did not bind its hotkey or never became idle");
            return;
        }
        const QString id = portal.boundShortcut().first;
        const double before = statusKiB(pid, "VmRSS:");
        const int noticesBefore = notices.count();

        QElapsedTimer settle;
        settle.start();
        QDBusConnection bus = QDBusConnection::sessionBus();
        for (int i = 0; i < kPairs; ++i) {
            for (const char* method : {"Activate", "Deactivate"}) {
                QDBusMessage call = QDBusMessage::createMethodCall(kBackend, QStringLiteral("/org/vellicor/TestPortal"),
                                                                   QStringLiteral("org.vellicor.TestPortal"),
                                                                   QString::fromLatin1(method));
                call << id;
                bus.call(call, QDBus::NoBlock);
            }
        }
        // Answered after every call before it: the backend has sent all the signals.
        portal.controlNumber(QStringLiteral("BindCount"));
        const bool idle = waitUntilIdle(pid);
        const double settleSeconds = double(settle.elapsed()) / 1000;
        const double after = statusKiB(pid, "VmRSS:");
        const double peak = statusKiB(pid, "VmHWM:");
        const int sent = notices.count() - noticesBefore;
        app.terminate();
        if (!app.waitForFinished(int(TestEnvironment::kPatience.count()))) app.kill();
        if (!idle) {
            state.SkipWithError("the application was still busy long after the flood");
            return;
        }
        state.SetIterationTime(settleSeconds);
        state.counters["rss_before_MiB"] = before / 1024;
        state.counters["rss_after_MiB"] = after / 1024;
        state.counters["rss_growth_MiB"] = (after - before) / 1024;
        state.counters["rss_after_vs_before"] = after / before;
        state.counters["peak_rss_MiB"] = peak / 1024;
        state.counters["notices"] = sent;
        state.counters["notices_per_1000_presses"] = 1000.0 * sent / kPairs;
        state.counters["settle_s"] = settleSeconds;
    }
}
BENCHMARK(FloodOfPortalPresses)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
