// One start of the application's key editor against the desktop's keyring, as the application
// makes it (the desktop's names settled before any thread, the real keyring plugin): it saves a
// key and reports on its standard output what the editor says, one line each time that
// changes: "status: <text>" or "error: <text>", then "mask: <mask>" or "mask: none". First it
// says "bus: <its unique name on the session bus>", the sender of its calls to the keyring.
#include "credentials/LockedCredentialEditorModel.h"
#include "platform/KeyringDesktopNames.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <cstdio>

int main(int argc, char** argv) {
    KeyringDesktopNames::settle();
    QCoreApplication app(argc, argv);
    std::printf("bus: %s\n", qPrintable(QDBusConnection::sessionBus().baseService()));
    std::fflush(stdout);
    LockedCredentialEditorModel editor(APICredentialProvider::openAI);
    QString said;
    QObject::connect(&editor, &LockedCredentialEditorModel::changed, [&] {
        const QString now = QStringLiteral("%1: %2\nmask: %3")
                                .arg(editor.statusIsError() ? QStringLiteral("error") : QStringLiteral("status"),
                                     editor.statusMessage().value_or(QString()),
                                     editor.savedMask().value_or(QStringLiteral("none")));
        if (!editor.statusMessage() || now == said) return;
        said = now;
        std::printf("%s\n", qPrintable(now));
        std::fflush(stdout);
    });
    editor.setDraft(QStringLiteral("sk-abcdefghijklmnop1234"));
    editor.saveDraft();
    return app.exec();
}
