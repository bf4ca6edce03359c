#include <QApplication>
#include <cstdio>

#include "app/MurmeloApp.h"
#include "automation/CommandLineActions.h"
#include "platform/DisplayConnection.h"

int main(int argc, char* argv[]) {
    // The automation commands need no display.
    if (CommandLineActions::isCommand(argc, argv)) return CommandLineActions::run(argc, argv);
    // Checked before Qt starts: its X11 platform would abort the process instead.
    if (const std::optional<QString> problem = DisplayConnection::problem()) {
        std::fprintf(stderr, "vellicor: %s\n", problem->toLocal8Bit().constData());
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("The Vellicor"));
    QApplication::setApplicationDisplayName(QStringLiteral("The Vellicor"));
    QApplication::setApplicationVersion(QStringLiteral(VELLICOR_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vellicor"));

    MurmeloApp app;
    app.launch();
    return application.exec();
}
