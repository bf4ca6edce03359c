// Runs one owner authentication through the real dialog and PAM stack and prints its
// outcome: "accepted", or the failure kind and text. Arguments: the PAM service, then the
// passwords to type, one per attempt ("-" cancels the dialog instead).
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
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString service = QString::fromLocal8Bit(argv[1]);
    QStringList attempts;
    for (int i = 2; i < argc; ++i) attempts << QString::fromLocal8Bit(argv[i]);

    PamOwnerAuthenticator authenticator(service);
    if (const auto reason = authenticator.cannotEvaluateReason()) {
        std::printf("cannotEvaluate:%s\n", qPrintable(reason->description));
        return 0;
    }
    authenticator.evaluate(QStringLiteral("View or change your Gemini API key"), nullptr,
                           [](const std::optional<OwnerAuthenticator::Failure>& failure) {
                               if (failure)
                                   std::printf("%s:%s\n", kindName(failure->kind), qPrintable(failure->description));
                               else
                                   std::printf("accepted\n");
                               std::fflush(stdout);
                               QCoreApplication::exit(0);
                           });
    // Types each attempt into the dialog once it takes input again.
    auto* driver = new QTimer(&app);
    QObject::connect(driver, &QTimer::timeout, [&attempts] {
        auto* dialog = qApp->findChild<QDialog*>();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("OwnerPasswordDialog") && widget->isVisible())
                dialog = static_cast<QDialog*>(widget);
        if (!dialog) return;
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("password"));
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
    return app.exec();
}
