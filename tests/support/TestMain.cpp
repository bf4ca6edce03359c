// The main() of every test binary: a private temporary home (so no test touches the
// real one), the Qt platform chosen by the test's registration, then a QApplication.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>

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
    if (platform.startsWith("xvfb:")) {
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
