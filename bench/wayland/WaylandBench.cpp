// The Wayland paths of the hotkey and the paste, each measured beside its X11 counterpart in
// the same run, one sample of each in turn, so that both see the same load on the machine.
//
// Run inside the test session (Xvfb, session bus, sway headless with Xwayland), from a build
// with the tests, whose helper programs it drives (`tools/build bench` leaves it out):
//   tools/build test && cd build/test && ../../tools/with-services bench/wayland/bench_wayland
// or, in a build folder of its own:
//   cmake -S . -B build/benchwl -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLICOR_BUILD_TESTS=ON
//         -DVELLICOR_BUILD_BENCH=ON && cmake --build build/benchwl --target bench_wayland
//   cd build/benchwl && ../../tools/with-services bench/wayland/bench_wayland
//
// HotkeyToCallback: until the hotkey callback (the one that starts a recording) runs.
//   x11_*: from an XTest press of Space, Control and Alt already down, on the harness's
//   Xvfb (the passive grab of the X11 backend). wayland_*: from sending Activate to the
//   portal's test backend, which signals the real xdg-desktop-portal frontend, which signals
//   the shortcut session of the desktop backend (Activated); the call is not waited for.
// PasteToText: from ClipboardManager::pasteText returning until the text is in the window.
//   x11_*: the X11 backends (Qt's clipboard, XTest, the X11 focused window) pasting into the
//   paste_target text field on Xvfb. wayland_*: data control, a virtual keyboard and the
//   foreign-toplevel focus on sway, pasting into foot (Ctrl+Shift+V), whose program writes
//   what arrives into a file. *_call_ms: how long pasteText itself took.
//
// ClipboardSnapshotStall: how long the snapshot before a paste holds the main thread when the
//   clipboard's owner never answers (10 types), beside an owner that answers (its baseline).
//   Target: stalled_owner_longest_ms ≤ 2,000 plus one answering snapshot, whatever the count
//   of types.
//
// Counters: median and 95th percentile in ms of each side, and `wayland_vs_x11`, the ratio
// of the medians. Target: wayland_vs_x11 ≤ 2. `dbus_roundtrip_ms`: one call to the portal's
// test backend and its reply (the Deactivate between two presses), the floor of the portal
// path, which takes three trips through the bus (call, the backend's signal, the frontend's).
#include "TestPortal.h"
#include "WaylandSession.h"

#include "HotkeyTestDoubles.h"
#include "delivery/ClipboardManager.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/KeySynthesizer.h"
#include "platform/linux/DataControlPasteboard.h"
#include "platform/linux/DesktopGlobalHotkeys.h"
#include "platform/linux/ForeignToplevelFocusedWindow.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/WaylandConnection.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Xlib's macros clash with other headers: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {
constexpr quint32 kSpace = 49;
constexpr quint32 kControlAlt = CarbonModifier::control | CarbonModifier::option;

double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[size_t(fraction * double(samples.size() - 1))];
}

double milliseconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

struct Samples {
    std::vector<double> x11, wayland;

    // Which side goes first: by turns, so that neither always follows the other's clean-up,
    // or X11 always, so that one Wayland sample never directly follows another.
    enum class Order { byTurns, x11First };

    // One sample of each side (negative: it never came). False, with the reason, when one failed.
    bool takeBoth(benchmark::State& state, Order order, const std::function<double()>& onX11,
                  const std::function<double()>& onWayland, const char* what) {
        const bool x11First = order == Order::x11First || x11.size() % 2 == 0;
        const double first = x11First ? onX11() : onWayland();
        const double second = x11First ? onWayland() : onX11();
        const double x11Sample = x11First ? first : second, waylandSample = x11First ? second : first;
        if (x11Sample < 0 || waylandSample < 0) {
            const std::string reason = std::string(what) + " never came on " + (x11Sample < 0 ? "X11" : "Wayland");
            state.SkipWithError(reason.c_str());
            return false;
        }
        x11.push_back(x11Sample);
        wayland.push_back(waylandSample);
        return true;
    }
};

void report(benchmark::State& state, const Samples& samples) {
    const double x11 = percentile(samples.x11, 0.5);
    const double wayland = percentile(samples.wayland, 0.5);
    state.counters["x11_median_ms"] = x11;
    state.counters["x11_p95_ms"] = percentile(samples.x11, 0.95);
    state.counters["wayland_median_ms"] = wayland;
    state.counters["wayland_p95_ms"] = percentile(samples.wayland, 0.95);
    state.counters["wayland_vs_x11"] = wayland / std::max(x11, 1e-6);
}

// Both sessions of the harness, or a reason to skip.
bool sessionsRunning(benchmark::State& state) {
    if (!TestEnvironment::hasService("DISPLAY") || !TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS") ||
        !WaylandSession::isRunning()) {
        state.SkipWithError("needs the X server, the session bus and sway: run inside tools/with-services");
        return false;
    }
    return true;
}

// Runs the event loop, sleeping until each event, until `done` holds; false after the
// patience ran out. The loop wakes for the heartbeat at least, to see the deadline.
bool waitForEvents(const bool& done) {
    QTimer heartbeat;
    heartbeat.start(1000);
    QDeadlineTimer deadline(TestEnvironment::kPatience);
    while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done;
}

// Runs the event loop and checks `arrived` after each turn, every few microseconds: for a
// text that reaches a file or a pipe of another process, which wakes nothing here. Each turn
// ends as the loop's would before it sleeps (the Wayland connection sends what is queued then).
bool poll(const std::function<bool()>& arrived) {
    QTimer turn;
    turn.start(0);
    QDeadlineTimer deadline(TestEnvironment::kPatience);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (arrived()) return true;
        QThread::usleep(50);
    }
    return false;
}

// Key events through XTest from a connection of our own, on the core keyboard the passive
// grab watches.
class XKeys {
public:
    XKeys() : m_display(XOpenDisplay(nullptr)) {}
    ~XKeys() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }
    // `wait`: until the server has handled it; otherwise only sent.
    void key(const char* name, bool press, bool wait = true) {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XStringToKeysym(name)), press, CurrentTime);
        if (wait) XSync(m_display, False);
        else XFlush(m_display);
    }

private:
    Display* m_display;
};

const QString kBackend = QStringLiteral("org.freedesktop.impl.portal.desktop.vellicortest");
}  // namespace

// Counts the portal's Deactivated signals, as the application receives them: a release is
// through before the next press is timed.
class DeactivationCounter : public QObject {
    Q_OBJECT
public:
    DeactivationCounter() {
        QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/portal/desktop"),
                                              QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                              QStringLiteral("Deactivated"), this, SLOT(received(QDBusMessage)));
    }
    int count = 0;

public slots:
    void received(const QDBusMessage&) { ++count; }
};

namespace {

void HotkeyToCallback(benchmark::State& state) {
    if (!sessionsRunning(state)) return;
    ScopedStandardDefaults defaults;  // a refused bind is remembered there: not in any home
    TestPortal portal;
    XKeys keys;
    if (!portal.start() || !keys.isOpen()) {
        state.SkipWithError("the portal frontend or the X connection did not start");
        return;
    }
    bool fired = false;
    HotkeyManager x11(GlobalHotkeys::create(), KeyEventMonitor::create());
    FakeKeyEventMonitorState noMonitor;
    noMonitor.available = false;  // none exists on Wayland
    HotkeyManager wayland(
        std::make_unique<DesktopGlobalHotkeys>(QDBusConnection::sessionBus(), QStringLiteral("/usr/bin/vellicor")),
        std::make_unique<FakeKeyEventMonitor>(noMonitor));
    x11.onTrigger = wayland.onTrigger = [&fired] { fired = true; };
    x11.registerCarbonHotKey(kSpace, kControlAlt);
    wayland.registerCarbonHotKey(kSpace, kControlAlt);
    using State = GlobalHotkeys::DesktopBinding::State;
    if (!x11.registrationSucceeded() ||
        !TestEnvironment::waitUntil([&] { return wayland.desktopBinding().state == State::bound; })) {
        state.SkipWithError("a hotkey was not bound");
        return;
    }
    const QString id = portal.boundShortcut().first;
    DeactivationCounter releases;
    std::vector<double> roundTrips;

    auto pressOnX11 = [&] {
        keys.key("Control_L", true);
        keys.key("Alt_L", true);
        fired = false;
        QElapsedTimer timer;
        timer.start();
        keys.key("space", true, false);
        const bool ran = waitForEvents(fired);
        const double elapsed = milliseconds(timer);
        keys.key("space", false);
        keys.key("Alt_L", false);
        keys.key("Control_L", false);
        return ran ? elapsed : -1;
    };
    auto activateOnPortal = [&] {
        QDBusMessage activate = QDBusMessage::createMethodCall(kBackend, QStringLiteral("/org/vellicor/TestPortal"),
                                                               QStringLiteral("org.vellicor.TestPortal"),
                                                               QStringLiteral("Activate"));
        activate << id;
        fired = false;
        QElapsedTimer timer;
        timer.start();
        QDBusConnection::sessionBus().call(activate, QDBus::NoBlock);
        const bool ran = waitForEvents(fired);
        const double elapsed = milliseconds(timer);
        const int before = releases.count;
        timer.start();
        portal.control(QStringLiteral("Deactivate"), {id});
        roundTrips.push_back(milliseconds(timer));
        return ran && TestEnvironment::waitUntil([&] { return releases.count > before; }) ? elapsed : -1;
    };

    Samples samples;
    for (auto _ : state)
        if (!samples.takeBoth(state, Samples::Order::byTurns, pressOnX11, activateOnPortal, "the hotkey callback")) break;
    x11.unregister();
    wayland.unregister();
    report(state, samples);
    state.counters["dbus_roundtrip_ms"] = percentile(roundTrips, 0.5);
}
BENCHMARK(HotkeyToCallback)->Iterations(200)->Unit(benchmark::kMillisecond);

// The paste_target text field on the X server: its text as it reports every change.
class X11TextField {
public:
    ~X11TextField() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool start() {
        m_process.start(QStringLiteral(PASTE_TARGET_PATH), QStringList());
        return TestEnvironment::waitUntil([&] { return read() || m_process.state() == QProcess::NotRunning; }) &&
               m_ready;
    }
    const QString& text() {
        read();
        return m_text;
    }

private:
    // True once the field has the focus ("READY").
    bool read() {
        m_pending += m_process.readAllStandardOutput();
        for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0; m_pending.remove(0, end + 1)) {
            const QByteArray line = m_pending.left(end);
            if (line == "READY") m_ready = true;
            else if (line.startsWith("TEXT ")) m_text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        }
        return m_ready;
    }
    QProcess m_process;
    QByteArray m_pending;
    QString m_text;
    bool m_ready = false;
};

void PasteToText(benchmark::State& state) {
    if (!sessionsRunning(state)) return;
    X11TextField field;
    // This process runs on X11: the default backends are the X11 ones.
    ClipboardManager x11;

    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(WaylandSession::waylandDisplay());
    SessionKeyboard keyboard;
    PasteWindow foot;
    if (!field.start() || !connection || !keyboard.start() || !foot.start(PasteWindow::Kind::foot, keyboard)) {
        state.SkipWithError("a paste window or the compositor did not start");
        return;
    }
    {
        using Selection = DataControlPasteboard::Selection;
        DataControlPasteboard clipboard(*connection, Selection::clipboard), primary(*connection, Selection::primary);
        std::unique_ptr<KeySynthesizer> keys(createVirtualKeyboardKeySynthesizer(*connection));
        ForeignToplevelFocusedWindow focus(*connection);
        ClipboardManager wayland(&clipboard, keys.get(), &primary, &focus);
        // As a dictation does when it starts.
        x11.preparePaste();
        wayland.preparePaste();

        // The time pasteText took, and from its return until `arrived` holds; none when it failed.
        std::vector<double> x11Calls, waylandCalls;
        int count = 0;
        auto paste = [&](ClipboardManager& manager, const std::function<bool(const QString&)>& arrived,
                         std::vector<double>& calls) {
            const QString text = QStringLiteral(" paste%1;").arg(++count);
            QElapsedTimer timer;
            timer.start();
            if (!manager.pasteText(text, false)) return -1.0;
            calls.push_back(milliseconds(timer));
            timer.start();
            return poll([&] { return arrived(text); }) ? milliseconds(timer) : -1.0;
        };
        auto onX11 = [&] {
            return paste(x11, [&](const QString& text) { return field.text().endsWith(text); }, x11Calls);
        };
        auto onWayland = [&] {
            return paste(wayland, [&](const QString& text) { return foot.received().endsWith(text); }, waylandCalls);
        };

        // A Wayland paste within a fraction of a millisecond of the previous one reaching foot
        // is lost: foot never asks for that clipboard offer, though the compositor holds it (a
        // later offer pastes again). The X11 paste between two of them leaves foot that time.
        Samples samples;
        for (auto _ : state)
            if (!samples.takeBoth(state, Samples::Order::x11First, onX11, onWayland, "the pasted text")) break;
        report(state, samples);
        state.counters["x11_call_ms"] = percentile(x11Calls, 0.5);
        state.counters["wayland_call_ms"] = percentile(waylandCalls, 0.5);
    }  // the backends go before their connection
}
BENCHMARK(PasteToText)->Iterations(100)->Unit(benchmark::kMillisecond);

// The snapshot before a paste reads another application's clipboard on the main thread: how
// long it holds the thread when the owner never answers (10 types offered), beside the same
// snapshot of an owner that answers at once, by turns. Each sample starts its own owner, and
// counts only once that owner was asked: a snapshot that never reached it measured nothing.
void ClipboardSnapshotStall(benchmark::State& state) {
    if (!sessionsRunning(state)) return;
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(WaylandSession::waylandDisplay());
    if (!connection) {
        state.SkipWithError("the compositor did not answer");
        return;
    }
    // The rows before left this process owning the X server's clipboard (the X11 pastes): the
    // backend takes the contents of this process's own windows from the toolkit, without
    // asking the compositor, as where the toolkit runs through the compositor's Xwayland they
    // are the same. Here the X server is another one.
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    DataControlPasteboard clipboard(*connection, DataControlPasteboard::Selection::clipboard);
    auto snapshot = [&](const QStringList& arguments) {
        ClipboardOwner owner;
        if (!owner.start(arguments)) return -1.0;
        QElapsedTimer timer;
        timer.start();
        const std::vector<PasteboardItem> items = clipboard.items();
        const double elapsed = milliseconds(timer);
        benchmark::DoNotOptimize(items);
        return TestEnvironment::waitUntil([&] { return !owner.reads().isEmpty(); }) ? elapsed : -1.0;
    };
    const QStringList types{QStringLiteral("--types"), QStringLiteral("10")};
    Samples samples;  // x11: the answering owner, wayland: the stalled one
    for (auto _ : state)
        if (!samples.takeBoth(state, Samples::Order::byTurns, [&] { return snapshot(types); },
                              [&] { return snapshot(types + QStringList{QStringLiteral("--stall")}); },
                              "a snapshot that reached its owner"))
            break;
    state.counters["answering_owner_median_ms"] = percentile(samples.x11, 0.5);
    state.counters["stalled_owner_longest_ms"] = percentile(samples.wayland, 1.0);
    state.counters["stalled_vs_answering"] =
        percentile(samples.wayland, 1.0) / std::max(percentile(samples.x11, 0.5), 1e-6);
}
BENCHMARK(ClipboardSnapshotStall)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The X11 paste needs this process's own clipboard on the harness's X server. WAYLAND_DISPLAY
    // stays unset: the X11 rows use the X11 backends, the Wayland ones get their display passed.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "WaylandBench.moc"
