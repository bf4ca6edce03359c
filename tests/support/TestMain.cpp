// The main() of every test binary: a private temporary home (so no test touches the
// real one), the Qt platform chosen by the test's registration, then a QApplication.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>

#include "support/PrivateMutter.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"
#include "ui/controls/WheelScrollPolicy.h"

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vellicor-test-XXXXXX"));
    if (!home.isValid()) return 2;
    TestEnvironment::usePrivateHome(home.path());
    // Every test process is its own "application" on the shared session bus, so that the
    // single-instance gate of one test never sees another test as a running copy.
    if (!qEnvironmentVariableIsSet("VELLICOR_INSTANCE_ID"))
        qputenv("VELLICOR_INSTANCE_ID", "com.brambleway.murmelo.test-" + QByteArray::number(QCoreApplication::applicationPid()));

    // "xvfb:<screen>": a test that needs a screen of its own size gets an X server of its own.
    const QByteArray platform = qgetenv("VELLICOR_TEST_QPA");
    std::optional<PrivateXServer> ownServer;
    std::optional<PrivateMutter> mutter;
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || qstrcmp(argv[i], "--gtest_list_tests") == 0;
    if (platform == "mutter" || platform == "gnome-shell") {
        // "mutter": a GNOME session of the binary's own, the tests' windows on its Xwayland as
        // the application's are on GNOME; "gnome-shell": the same with GNOME Shell and the tests'
        // extension that reads every new clipboard. Without the compositor installed the tests
        // see no session (VELLICOR_TEST_MUTTER_BUS unset) and skip.
        const auto session = platform == "mutter" ? PrivateMutter::Session::mutter : PrivateMutter::Session::gnomeShell;
        if (!listing && PrivateMutter::installed(session)) {
            mutter.emplace(session);
            if (!mutter->isRunning()) {
                QFile log(QString::fromLocal8Bit(mutter->logPath()));
                const QByteArray end = log.open(QIODevice::ReadOnly) ? log.readAll().right(4000) : QByteArray();
                std::fprintf(stderr, "%s did not start; its log ends:\n%s\n", platform.constData(), end.constData());
                return 2;
            }
            if (session == PrivateMutter::Session::gnomeShell)
                qputenv("VELLICOR_TEST_SHELL_REPORT", mutter->shellReportPath());
            qputenv("DISPLAY", mutter->display());
            qputenv("XAUTHORITY", mutter->xauthority());
            qputenv("WAYLAND_DISPLAY", mutter->waylandDisplay());
            qputenv("XDG_SESSION_TYPE", "wayland");
            qputenv("XDG_CURRENT_DESKTOP", "GNOME");
            qputenv("VELLICOR_TEST_MUTTER_BUS", mutter->busAddress());
            qputenv("VELLICOR_TEST_MUTTER_LOG", mutter->logPath());
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else {
            qunsetenv("VELLICOR_TEST_MUTTER_BUS");
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    } else if (platform.startsWith("xvfb:")) {
        ownServer.emplace(platform.mid(5));
        if (ownServer->display().isEmpty()) {
            std::fprintf(stderr, "Xvfb (screen %s) did not start\n", platform.mid(5).constData());
            return 2;
        }
        qputenv("DISPLAY", ownServer->display());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        if (platform.isEmpty() || platform == "offscreen") {
            // A desktop-sized screen like the harness's X server, not the plugin's 800 × 600:
            // windows are fitted to their screen.
            QFile screens(home.filePath(QStringLiteral("offscreen.json")));
            if (!screens.open(QIODevice::WriteOnly) ||
                screens.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1280, "height": 800,
                                  "logicalDpi": 96, "logicalBpi": 96, "dpr": 1.0}]})") < 0)
                return 2;
            screens.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
        } else {
            qputenv("QT_QPA_PLATFORM", platform);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        WheelScrollPolicy::install();  // as the application does at start-up
        result = RUN_ALL_TESTS();
    }  // the application leaves the display before its server stops
    return result;
}
