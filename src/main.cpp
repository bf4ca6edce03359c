#include <QApplication>
#include <QDBusMessage>
#include <QMetaType>
#include <cstdio>

#include "app/MurmeloApp.h"
#include "automation/CommandLineActions.h"
#include "platform/DisplayConnection.h"

int main(int argc, char* argv[]) {
    // Qt keeps the types it registers at run time in a table made on first use, and tears
    // its statics down in the reverse order at exit. Made here, before the D-Bus thread
    // starts, the table outlives that thread, which can still be handling a message from
    // the bus while a short command exits (it printed "invalid type" warnings then).
    qRegisterMetaType<QDBusMessage>();
    // The automation commands need no display.
    if (CommandLineActions::isCommand(argc, argv)) return CommandLineActions::run(argc, argv);
    // Checked before Qt starts: its X11 platform would abort the process instead.
    if (const std::optional<QString> problem = DisplayConnection::problem()) {
        std::fprintf(stderr, "vellicor: %s\n", problem->toLocal8Bit().constData());
        return 1;
    }
    // The Whisper engine splits its work over threads of its own and asks BLAS for one
    // thread; set before any thread exists, so that OpenBLAS, once loaded, starts no pool
    // of idle threads either.
    if (qEnvironmentVariableIsEmpty("OPENBLAS_NUM_THREADS")) qputenv("OPENBLAS_NUM_THREADS", "1");
    QApplication application(argc, argv);
    // Qt has taken its own options (-platform, -display, -style, ...) out of the list: what
    // is left is not understood.
    if (const QStringList rest = QApplication::arguments().mid(1); !rest.isEmpty())
        return CommandLineActions::usageError(QStringLiteral("unknown option %1").arg(rest.constFirst()));
    QApplication::setApplicationName(QStringLiteral("The Vellicor"));
    QApplication::setApplicationDisplayName(QStringLiteral("The Vellicor"));
    QApplication::setApplicationVersion(QStringLiteral(VELLICOR_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vellicor"));

    MurmeloApp app;
    app.launch();
    return application.exec();
}
