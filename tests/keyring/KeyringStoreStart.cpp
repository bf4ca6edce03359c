// One start of the application's keyring: reads a key through the platform's store, as a page
// does at launch, and runs until the test that started it ends it.
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::thread([] {
        SecretStore::shared().read(SecretItemQuery{QStringLiteral("vellicor-store-choice"), QStringLiteral("key"), {}});
    }).detach();
    return app.exec();
}
