// Runs one owner authentication through the real dialog and PAM stack and prints its
// outcome. Arguments: the PAM service, then the passwords to type, one per attempt ("-"
// cancels the dialog instead); prints "accepted", or the failure kind and text.
// With "--editor" in place of the service, a Gemini key editor unlocks through the
// application's own authenticator instead; prints "unlocked" or "locked:" and its status.
// Standard error gets how often the event loop ran while a check was in progress.
#include "credentials/LockedCredentialEditorModel.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/linux/PamOwnerAuthenticator.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {
const char* kindName(OwnerAuthenticator::Failure::Kind kind) {
    switch (kind) {
    case OwnerAuthenticator::Failure::Kind::notAvailable: return "notAvailable";
    case OwnerAuthenticator::Failure::Kind::failed: return "failed";
    case OwnerAuthenticator::Failure::Kind::cancelled: return "cancelled";
    }
    return "?";
}

void answer(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
    QCoreApplication::exit(0);
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Log::useStandardError();  // standard output is the outcome
    app.setQuitOnLastWindowClosed(false);  // the editor answers after its dialog closed
    if (argc < 2) return 2;
    const QString service = QString::fromLocal8Bit(argv[1]);
    QStringList attempts;
    for (int i = 2; i < argc; ++i) attempts << QString::fromLocal8Bit(argv[i]);

    PamOwnerAuthenticator authenticator(service);
    LockedCredentialEditorModel editor(APICredentialProvider::gemini);
    if (service == QStringLiteral("--editor")) {
        QObject::connect(&editor, &LockedCredentialEditorModel::changed, [&editor] {
            if (editor.isUnlocked()) answer(QStringLiteral("unlocked"));
            else if (editor.statusIsError() && editor.statusMessage())
                answer(QStringLiteral("locked:") + *editor.statusMessage());
        });
        QTimer::singleShot(0, &editor, &LockedCredentialEditorModel::unlock);
    } else if (const auto reason = authenticator.cannotEvaluateReason()) {
        std::printf("cannotEvaluate:%s\n", qPrintable(reason->description));
        return 0;
    } else {
        authenticator.evaluate(QStringLiteral("View or change your Gemini API key"), nullptr,
                               [](const std::optional<OwnerAuthenticator::Failure>& failure) {
                                   answer(failure ? QStringLiteral("%1:%2").arg(QString::fromLatin1(kindName(failure->kind)),
                                                                                failure->description)
                                                  : QStringLiteral("accepted"));
                               });
    }
    // Types each attempt into the dialog once it takes input again.
    int ticksWhileChecking = 0;
    auto* driver = new QTimer(&app);
    QObject::connect(driver, &QTimer::timeout, [&attempts, &ticksWhileChecking] {
        QDialog* dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("OwnerPasswordDialog") && widget->isVisible())
                dialog = static_cast<QDialog*>(widget);
        if (!dialog) return;
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("password"));
        if (field && !field->isEnabled()) ++ticksWhileChecking;
        if (!field || !field->isEnabled() || attempts.isEmpty()) return;
        const QString next = attempts.takeFirst();
        if (next == QStringLiteral("-")) {
            dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
            return;
        }
        field->setText(next);
        dialog->findChild<QPushButton*>(QStringLiteral("unlock"))->click();
    });
    driver->start(20);
    QTimer::singleShot(30000, [] {
        std::printf("timeout\n");
        QCoreApplication::exit(3);
    });
    const int status = app.exec();
    std::fprintf(stderr, "ticks while checking: %d\n", ticksWhileChecking);
    return status;
}
