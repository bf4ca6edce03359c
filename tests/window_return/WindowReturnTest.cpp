// The preferences window of the running copy comes back to the user from every state a window
// manager leaves it in (minimized, behind another window, on another workspace), through each
// way the user asks for it from outside the application: launching it again and `vellicor open`.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <vector>

#include "support/OpenboxWindowManager.h"
#include "support/TestEnvironment.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

const QString kExecutable = QStringLiteral(VELLICOR_BINARY_DIR "/vellicor");

// What the window manager published about the windows, read on a connection of the test's own.
class Screen {
public:
    Screen() : m_display(XOpenDisplay(nullptr)) {}
    ~Screen() {
        if (m_display) XCloseDisplay(m_display);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool isOpen() const { return m_display != nullptr; }
    Window root() const { return DefaultRootWindow(m_display); }

    std::vector<unsigned long> property(Window window, const char* name, Atom type) const {
        std::vector<unsigned long> values;
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, atom(name), 0, 4096, False, type, &actual, &format, &count, &remaining,
                               &data) == Success &&
            data && format == 32)
            values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        if (data) XFree(data);
        return values;
    }
    unsigned long first(Window window, const char* name, Atom type, unsigned long otherwise) const {
        const std::vector<unsigned long> values = property(window, name, type);
        return values.empty() ? otherwise : values.front();
    }

    // The window the window manager manages for the process, or 0.
    Window clientOf(qint64 pid) const {
        for (unsigned long client : property(root(), "_NET_CLIENT_LIST", XA_WINDOW))
            if (first(client, "_NET_WM_PID", XA_CARDINAL, 0) == static_cast<unsigned long>(pid)) return client;
        return 0;
    }
    bool viewable(Window window) const {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }
    bool iconic(Window window) const {
        const bool hidden = std::ranges::count(property(window, "_NET_WM_STATE", XA_ATOM), atom("_NET_WM_STATE_HIDDEN")) > 0;
        return first(window, "WM_STATE", atom("WM_STATE"), WithdrawnState) == IconicState || hidden;
    }
    unsigned long currentDesktop() const { return first(root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL, 0); }
    unsigned long desktops() const { return first(root(), "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL, 1); }
    Window active() const { return first(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, 0); }
    // Whether `upper` lies above `lower` in the window manager's stacking order.
    bool above(Window upper, Window lower) const {
        const std::vector<unsigned long> order = property(root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);  // bottom first
        const auto at = [&](Window window) { return std::find(order.begin(), order.end(), window) - order.begin(); };
        return at(upper) < qsizetype(order.size()) && at(upper) > at(lower);
    }
    // In view and in front: mapped in the normal state, on the workspace shown, above `other`
    // (when given) and with the focus.
    bool presents(Window window, Window other = 0) const {
        const unsigned long desktop = first(window, "_NET_WM_DESKTOP", XA_CARDINAL, 0);
        return viewable(window) && first(window, "WM_STATE", atom("WM_STATE"), WithdrawnState) == NormalState &&
               !iconic(window) && (desktop == currentDesktop() || desktop == 0xFFFFFFFFul) && active() == window &&
               (other == 0 || above(window, other));
    }

private:
    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }
    Display* m_display;
};

bool xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(TestEnvironment::kPatienceMilliseconds) && process.exitCode() == 0;
}

class WindowReturnTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus";
        ASSERT_TRUE(screen.isOpen());
        ASSERT_TRUE(windowManager.waitUntilManaging()) << "openbox did not start";
        environment = QProcessEnvironment::systemEnvironment();
        TestEnvironment::pointHomeAt(environment, home.path());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    void TearDown() override {
        if (running.state() == QProcess::NotRunning) return;
        ::kill(pid_t(running.processId()), SIGTERM);
        if (!running.waitForFinished(TestEnvironment::kPatienceMilliseconds)) running.kill();
        running.waitForFinished(TestEnvironment::kPatienceMilliseconds);
    }
    // Runs the executable with `arguments` beside the running copy; true when it exits with 0.
    bool launch(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(kExecutable, arguments);
        const bool ended = TestEnvironment::waitUntil([&] { return process.state() == QProcess::NotRunning; });
        if (!ended) process.kill();
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    OpenboxWindowManager windowManager;
    Screen screen;
    QTemporaryDir home;
    QProcessEnvironment environment;
    QProcess running;
};

TEST_F(WindowReturnTest, TheWindowComesBackFromEveryStateThroughEachWay) {
    running.setProcessEnvironment(environment);
    running.start(kExecutable, {});
    ASSERT_TRUE(running.waitForStarted(TestEnvironment::kPatienceMilliseconds));
    Window window = 0;
    // Start-up ends by showing the window.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (window = screen.clientOf(running.processId())) && screen.presents(window); },
                                           60s))
        << running.readAllStandardOutput().toStdString();
    ASSERT_GE(screen.desktops(), 2ul) << "one workspace only";

    // Another application's window, the size of the screen.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another application"));
    other.resize(1200, 760);
    const struct {
        const char* name;
        std::function<bool()> leave;  // leaves the window in that state; true once it is so
        bool covered;
    } states[] = {
        {"minimized",
         [&] {
             // As the title bar's button does: a WM_CHANGE_STATE request to become iconic.
             return xdotool({QStringLiteral("windowminimize"), QString::number(window)}) &&
                    TestEnvironment::waitUntil([&] { return screen.iconic(window) && !screen.viewable(window); });
         },
         false},
        {"behind another window",
         [&] {
             other.show();
             const Window cover = other.winId();
             return TestEnvironment::waitUntil([&] { return screen.viewable(cover); }) &&
                    xdotool({QStringLiteral("windowactivate"), QString::number(cover)}) &&
                    TestEnvironment::waitUntil([&] { return screen.presents(cover, window); });
         },
         true},
        {"on another workspace",
         [&] {
             const unsigned long next = (screen.currentDesktop() + 1) % screen.desktops();
             return xdotool({QStringLiteral("set_desktop"), QString::number(next)}) &&
                    TestEnvironment::waitUntil([&] { return screen.currentDesktop() == next && !screen.viewable(window); });
         },
         false},
    };
    const struct {
        const char* name;
        QStringList arguments;
    } ways[] = {{"a second launch", {}}, {"vellicor open", {QStringLiteral("open")}}};
    for (const auto& way : ways) {
        for (const auto& state : states) {
            SCOPED_TRACE(std::string(state.name) + ", then " + way.name);
            ASSERT_TRUE(state.leave()) << "the window manager did not take the window there";
            ASSERT_TRUE(launch(way.arguments));
            EXPECT_TRUE(TestEnvironment::waitUntil([&] { return screen.presents(window, state.covered ? Window(other.winId()) : 0); }))
                << "viewable " << screen.viewable(window) << ", iconic " << screen.iconic(window) << ", active "
                << (screen.active() == window);
            other.hide();
        }
    }
    EXPECT_EQ(running.state(), QProcess::Running);
}

}  // namespace
