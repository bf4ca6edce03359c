// The main() of every test binary: a private temporary home (so no test touches the
// real one), the Qt platform chosen by the test's registration, then a QApplication.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vellicor-test-XXXXXX"));
    if (!home.isValid()) return 2;
    TestEnvironment::usePrivateHome(home.path());
    // Every test process is its own "application" on the shared session bus, so that the
    // single-instance gate of one test never sees another test as a running copy.
    if (!qEnvironmentVariableIsSet("VELLICOR_INSTANCE_ID"))
        qputenv("VELLICOR_INSTANCE_ID", "com.brambleway.murmelo.test-" + QByteArray::number(QCoreApplication::applicationPid()));

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        const QByteArray platform = qgetenv("VELLICOR_TEST_QPA");
        qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
