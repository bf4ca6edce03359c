/*
 * Launches the built vellicor executable as a child process, each copy in a temporary home of its
 * own, and checks it only from outside: the hand-off to a running copy, the orderly exit on
 * termination signals, the single error line when no X display is reachable, and start-up without
 * a tray. VellicorProcess starts the process in its constructor, keeps the environment it used so
 * a second launch can copy it, gathers standard output across reads, and kills a copy still
 * running when it is destroyed. Windows are found in two ways: with the xdotool command, or
 * through Xlib by reading the process id property of the root window's mapped children. Closing a
 * window is imitated with the client message a window manager sends.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <vector>

#include "support/TestEnvironment.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

// VELLICOR_BINARY_DIR is joined to the literal at compile time, so the path is fixed when the test
// is built.
const QString kExecutable = QStringLiteral(VELLICOR_BINARY_DIR "/vellicor");

// The vellicor executable in a fresh home of its own.
class VellicorProcess {
public:
    // adjust runs last, after the home is redirected and QT_QPA_PLATFORM is removed, so a test can
    // put that variable back or replace the whole environment. The process is already starting
    // when the constructor returns.
    explicit VellicorProcess(const std::function<void(QProcessEnvironment&)>& adjust = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        TestEnvironment::pointHomeAt(environment, m_home.path());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (adjust) adjust(environment);
        // The exact environment is kept so that a later launch can reuse it, home included.
        m_environment = environment;
        m_process.setProcessEnvironment(environment);
        m_process.start(kExecutable, {});
    }
    // A copy still running is killed, and teardown waits at most kPatienceMilliseconds for it to
    // end.
    ~VellicorProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds);
        }
    }
    QProcess& process() { return m_process; }
    const QProcessEnvironment& environment() const { return m_environment; }
    // readAllStandardOutput drains Qt's buffer, so each call appends to m_stdout and returns
    // everything seen so far; this lets a test poll contains() again and again without losing
    // earlier text.
    QByteArray output() {
        m_stdout += m_process.readAllStandardOutput();
        return m_stdout;
    }
    // Polls for up to 30 s and returns false on timeout, leaving any copy still running to the
    // destructor.
    bool finishes() {
        return TestEnvironment::waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 30s);
    }

private:
    // Declared before m_process, so the home exists when the constructor uses its path and is
    // removed only after the process object is gone.
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_stdout;
};

// The preferences window of the process, which start-up shows at its end.
bool hasWindow(qint64 pid) {
    // A non-zero exit or empty output both count as no window; if xdotool cannot start, its output
    // is empty and the answer is false.
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(pid)});
    search.waitForFinished(TestEnvironment::kPatienceMilliseconds);
    return search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
}

// The windows the process shows on the screen: the mapped top-level windows that carry its
// process id (this X server runs no window manager, so they are the root window's children;
// the tray icon sits inside the tray host's window).
std::vector<Window> shownWindows(qint64 pid) {
    std::vector<Window> shown;
    // nullptr opens the display named by DISPLAY; with no display the list stays empty, so pollers
    // just see "no windows yet".
    Display* display = XOpenDisplay(nullptr);
    if (!display) return shown;
    // _NET_WM_PID is the EWMH property in which a client names the process that owns a window.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists only the root's direct children.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            // Windows that are not viewable are skipped, so a closed, unmapped window stops
            // counting.
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // One 32-bit CARDINAL is requested; Xlib hands format-32 items back as C longs, hence
            // the read through unsigned long.
            if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data && items == 1 && format == 32 && qint64(*reinterpret_cast<unsigned long*>(data)) == pid)
                shown.push_back(children[i]);
            // Freed whether or not the window matched.
            if (data) XFree(data);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return shown;
}

// Asks a window to close, as a window manager's close button does.
void askToClose(Window window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // WM_PROTOCOLS carrying WM_DELETE_WINDOW is the ICCCM close request; the client decides what
    // closing means.
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // No event mask and no propagation deliver the event to the client that owns the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);  // flushes
}

// Launching the application again, from its menu entry or as `vellicor`, is how a user
// brings back a copy whose window was closed: that copy shows its window, and stays the only
// one; the new launch exits with status 0.
TEST(VellicorProcess, ASecondLaunchShowsTheRunningCopysWindowAndLeaves) {
    // The test skips rather than fails without a session bus, which the single-instance hand-off
    // and the final check use.
    if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus";
    VellicorProcess first;
    ASSERT_TRUE(first.process().waitForStarted(20000));
    const qint64 pid = first.process().processId();
    // The window must be up before it can be closed; stdout is attached if start-up never shows
    // it.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !shownWindows(pid).empty(); }, 30s))
        << first.output().toStdString();
    for (Window window : shownWindows(pid)) askToClose(window);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shownWindows(pid).empty(); })) << "the window did not close";

    // The lambda overwrites the whole environment with the first copy's, so the second launch
    // shares its home, display and bus, and its own temporary home goes unused.
    VellicorProcess second([&](QProcessEnvironment& environment) { environment = first.environment(); });
    ASSERT_TRUE(second.finishes()) << second.output().toStdString();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    // The window must come back on the first copy's pid, not on a new process.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !shownWindows(pid).empty(); }))
        << "the running copy did not show its window";
    EXPECT_EQ(first.process().state(), QProcess::Running);
    // VELLICOR_INSTANCE_ID is read from the test's own environment, which both children inherited;
    // servicePid must still name the first copy.
    const QString automation = qEnvironmentVariable("VELLICOR_INSTANCE_ID") + QStringLiteral(".Automation");
    EXPECT_EQ(qint64(QDBusConnection::sessionBus().interface()->servicePid(automation).value()), pid)
        << "the running copy no longer answers for the application";

    ::kill(pid_t(pid), SIGTERM);
    // The first copy is ended explicitly so its exit is checked rather than left to the
    // destructor's kill.
    EXPECT_TRUE(first.finishes());
}

// Each signal gets a fresh copy, and the signal is sent only once xdotool sees the window that
// ends start-up; the copy must then exit normally with code 0 and print the signal's number.
TEST(VellicorProcess, EachTerminationSignalLeadsToTheOrderlyQuit) {
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        VellicorProcess vellicor;
        ASSERT_TRUE(vellicor.process().waitForStarted(TestEnvironment::kPatienceMilliseconds));
        const qint64 pid = vellicor.process().processId();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return hasWindow(pid); }, 30s)) << vellicor.output().toStdString();
        ::kill(pid_t(pid), number);
        // On failure both stdout and stderr are shown, since either may explain a hang.
        ASSERT_TRUE(vellicor.finishes()) << "signal " << number << "\n"
                                         << vellicor.output().toStdString()
                                         << vellicor.process().readAllStandardError().toStdString();
        EXPECT_EQ(vellicor.process().exitStatus(), QProcess::NormalExit) << "signal " << number;
        EXPECT_EQ(vellicor.process().exitCode(), 0);
        EXPECT_TRUE(vellicor.output().contains("received signal " + QByteArray::number(number)));
    }
}

// Unset and unreachable displays must each give exit code 1, no crash, and exactly one newline on
// stderr beginning with the case's message.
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

// On the offscreen platform the copy reports the missing tray but keeps running; SIGTERM must
// still end it with code 0.
TEST(VellicorProcess, WithoutATrayItStartsAndSaysSo) {
    // Qt's offscreen platform has no status area.
    VellicorProcess vellicor(
        [](QProcessEnvironment& environment) { environment.insert(QStringLiteral("QT_QPA_PLATFORM"), "offscreen"); });
    // Standard output is polled, because the message is the only sign that start-up got that far.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return vellicor.output().contains("no system tray is available"); }, 30s))
        << vellicor.output().toStdString();
    EXPECT_EQ(vellicor.process().state(), QProcess::Running);
    ::kill(pid_t(vellicor.process().processId()), SIGTERM);
    ASSERT_TRUE(vellicor.finishes());
    EXPECT_EQ(vellicor.process().exitCode(), 0);
}

}  // namespace
