// One start of the application's keyring: reads a key through the platform's store, as a page
// does at launch, and runs until the test that started it ends it. Its argument names the
// start (the application's name, which the keyring library gives KWallet, and the key's service).
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString name = QString::fromLocal8Bit(argv[1]);
    QCoreApplication::setApplicationName(name);
    std::thread([name] { SecretStore::shared().read(SecretItemQuery{name, QStringLiteral("key"), {}}); }).detach();
    return app.exec();
}
