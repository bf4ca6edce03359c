#include <QApplication>
#include <QDBusMessage>
#include <QMetaType>
#include <cstdio>

#include "app/ApplicationRun.h"
#include "app/MurmeloApp.h"
#include "automation/AutomationArguments.h"
#include "automation/CommandLineActions.h"
#include "platform/DisplayConnection.h"
#include "platform/KeyringDesktopNames.h"
#include "platform/ProxyEnvironment.h"

int main(int argc, char* argv[]) {
    ProxyEnvironment::settle();  // before any thread reads the environment
    // Qt keeps the types it registers at run time in a table made on first use, and tears
    // its statics down in the reverse order at exit. Made here, before the D-Bus thread
    // starts, the table outlives that thread, which can still be handling a message from
    // the bus while a short command exits (it printed "invalid type" warnings then).
    qRegisterMetaType<QDBusMessage>();
    // The automation commands need no display.
    if (CommandLineActions::isCommand(argc, argv)) return CommandLineActions::run(argc, argv);
    // A misuse is one with or without a display: decided before the display is looked for.
    QList<QByteArray> words;
    for (int i = 1; i < argc; ++i) words.append(QByteArray(argv[i]));
    const AutomationArguments::ApplicationArguments arguments = AutomationArguments::parseApplicationArguments(words);
    if (arguments.problem) return CommandLineActions::usageError(*arguments.problem);
    DisplayConnection::chooseWindowSystem();
    // Checked before Qt starts: its X11 platform would abort the process instead.
    if (const std::optional<QString> problem = DisplayConnection::problem()) {
        std::fprintf(stderr, "vellicor: %s\n", problem->toLocal8Bit().constData());
        return 1;
    }
    // The Whisper engine splits its work over threads of its own and asks BLAS for one
    // thread; set before any thread exists, so that OpenBLAS, once loaded, starts no pool
    // of idle threads either.
    if (qEnvironmentVariableIsEmpty("OPENBLAS_NUM_THREADS")) qputenv("OPENBLAS_NUM_THREADS", "1");
    // The names that lead the keyring library to the chosen store, also before any thread.
    KeyringDesktopNames::settle();
    int qtArgc = 1 + int(arguments.wordsForQt);  // the program's name, then Qt's words
    return ApplicationRun::run(qtArgc, argv, [](QApplication& application) -> int {
        // Qt has taken its own options out of the list. One its platform does not know (-display
        // with another platform than X11) is left, and not understood.
        if (const QStringList rest = QApplication::arguments().mid(1); !rest.isEmpty())
            return CommandLineActions::usageError(QStringLiteral("unknown option %1").arg(rest.constFirst()));
        QApplication::setApplicationName(QStringLiteral("The Vellicor"));
        QApplication::setApplicationDisplayName(QStringLiteral("The Vellicor"));
        QApplication::setApplicationVersion(QStringLiteral(VELLICOR_VERSION));
        QApplication::setDesktopFileName(QStringLiteral("vellicor"));
        MurmeloApp app;
        app.launch();
        return application.exec();
    });
}
