// An application that quits as the real one does, through the same run: it owns the clipboard
// (the text of its first argument), a read of its keyring is waiting (the test's keyring never
// answers), and as the quit comes a page choice is being written on the background pool, into a
// settings file large enough that the write takes a while. It prints "ready" once the read is
// waiting and quits at a line on its standard input.
#include "app/ApplicationRun.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/SecretStore.h"

#include <QApplication>
#include <QClipboard>
#include <QSocketNotifier>
#include <QThreadPool>
#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const QString text = QString::fromLocal8Bit(argv[1]);
    const qint64 page = QByteArray(argv[2]).toLongLong();
    int qtArgc = 1;
    return ApplicationRun::run(qtArgc, argv, [&](QApplication& application) {
        QGuiApplication::clipboard()->setText(text);
        MainQueue::runWaitingOn(MainQueue::Peer::Keyring, [] {
            SecretStore::shared().read(SecretItemQuery{QStringLiteral("vellicor.quit-test"), QStringLiteral("key"), {}});
        });
        Defaults::standard();  // the large file is read now, not as the quit comes
        std::printf("ready\n");
        std::fflush(stdout);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &application, [page] {
            MainQueue::runInBackground([page] { Defaults::standard().set(QStringLiteral("SelectedPreferencesPage"), page); });
            QCoreApplication::quit();
        });
        return application.exec();
    });
}
