/*
 * Authenticates the device owner by the login password. evaluate first checks for a login name and
 * an installed PAM service. Either missing gives a notAvailable failure through MainQueue::async.
 * Otherwise it opens an OwnerPasswordDialog that runs each attempt through PamPasswordCheck::check
 * on a background thread and takes the answer back on the main queue. The dialog reports through
 * finish, at most once. An accepted password gives nullopt, an unavailable stack gives
 * notAvailable, kAttempts rejections give failed, and Cancel gives cancelled.
 */
#include "platform/linux/PamOwnerAuthenticator.h"

#include "platform/MainQueue.h"
#include "platform/linux/PamPasswordCheck.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString notAvailableText(const QString& detail) {
    return QStringLiteral("Owner authentication is not available on this computer: ") + detail;
}

// Asks for the login password and runs each attempt on a worker thread.
class OwnerPasswordDialog : public QDialog {
public:
    OwnerPasswordDialog(QString service, QString user, const QString& reason, QWidget* parent,
                        OwnerAuthenticator::Completion completion)
        : QDialog(parent), m_service(std::move(service)), m_user(std::move(user)), m_completion(std::move(completion)) {
        setObjectName(QStringLiteral("OwnerPasswordDialog"));
        setWindowTitle(QStringLiteral("Authentication Required"));
        // Modal to its parent's window when there is one, else to the whole application;
        // WA_DeleteOnClose lets the dialog free itself once closed, so no caller keeps it.
        setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        setAttribute(Qt::WA_DeleteOnClose);

        auto* reasonLabel = new QLabel(reason, this);
        // Plain text so the reason and, below, the user name are shown as given, never read as
        // markup.
        reasonLabel->setTextFormat(Qt::PlainText);
        reasonLabel->setWordWrap(true);
        QFont bold = reasonLabel->font();
        bold.setBold(true);
        reasonLabel->setFont(bold);
        auto* prompt = new QLabel(QStringLiteral("Enter the login password of “%1”.").arg(m_user), this);
        prompt->setTextFormat(Qt::PlainText);
        prompt->setWordWrap(true);

        m_password = new QLineEdit(this);
        m_password->setObjectName(QStringLiteral("password"));
        m_password->setEchoMode(QLineEdit::Password);
        m_password->setAccessibleName(QStringLiteral("Password"));
        m_password->setMaxLength(1024);

        m_error = new QLabel(this);
        m_error->setObjectName(QStringLiteral("error"));
        m_error->setTextFormat(Qt::PlainText);
        m_error->setWordWrap(true);
        QPalette errorPalette = m_error->palette();
        errorPalette.setColor(QPalette::WindowText, QColor(0xd7, 0x2c, 0x2c));
        m_error->setPalette(errorPalette);
        // Stays hidden until the first attempt shows "Checking…".
        m_error->hide();

        auto* buttons = new QDialogButtonBox(this);
        m_unlock = buttons->addButton(QStringLiteral("Unlock"), QDialogButtonBox::AcceptRole);
        m_unlock->setObjectName(QStringLiteral("unlock"));
        m_unlock->setDefault(true);
        auto* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancel"));
        // Unlock goes to attempt, not accept: the dialog closes only from answered.
        connect(buttons, &QDialogButtonBox::accepted, this, &OwnerPasswordDialog::attempt);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(reasonLabel);
        layout->addWidget(prompt);
        layout->addWidget(m_password);
        layout->addWidget(m_error);
        layout->addWidget(buttons);
        setMinimumWidth(360);
    }

    void reject() override {
        if (m_checking) return;  // the running check answers first
        finish(OwnerAuthenticator::Failure{OwnerAuthenticator::Failure::Kind::cancelled,
                                           PamOwnerAuthenticator::cancelledText()});
        QDialog::reject();
    }

private:
    void attempt() {
        // An empty field, or a second press while a check runs, does nothing.
        if (m_checking || m_password->text().isEmpty()) return;
        m_checking = true;
        // Counted as each attempt starts: with kAttempts 3, answers to attempts 1 and 2 allow a
        // retry, and a rejected third gives m_attempts 3 >= 3, so failed.
        ++m_attempts;
        setInputEnabled(false);
        m_error->setText(QStringLiteral("Checking…"));
        m_error->show();
        // The password is copied to UTF-8 bytes that check wipes once PAM is done; the typed
        // QString is filled with zeros and the field cleared.
        QString typed = m_password->text();
        m_password->clear();
        auto password = std::make_shared<QByteArray>(typed.toUtf8());
        typed.fill(QChar(u'\0'));
        // If the dialog is destroyed while the check runs, self is null and the answer is dropped.
        QPointer<OwnerPasswordDialog> self(this);
        // Service and user are captured by value, so the worker reads no member of the dialog.
        MainQueue::runInBackground([self, service = m_service, user = m_user, password] {
            const PamPasswordCheck::Result result = PamPasswordCheck::check(service, user, *password);
            MainQueue::async([self, result] {
                if (self) self->answered(result);
            });
        });
    }

    void answered(const PamPasswordCheck::Result& result) {
        m_checking = false;
        using Outcome = PamPasswordCheck::Outcome;
        using Kind = OwnerAuthenticator::Failure::Kind;
        if (result.outcome == Outcome::accepted) {
            finish(std::nullopt);
            accept();
            return;
        }
        if (result.outcome == Outcome::unavailable) {
            finish(OwnerAuthenticator::Failure{Kind::notAvailable, notAvailableText(result.message)});
            // The base reject closes the dialog without the override, which would report
            // cancelled.
            QDialog::reject();
            return;
        }
        if (m_attempts >= PamOwnerAuthenticator::kAttempts) {
            finish(OwnerAuthenticator::Failure{Kind::failed, PamOwnerAuthenticator::rejectedText()});
            QDialog::reject();
            return;
        }
        // Rejected with attempts left: input comes back for another try.
        setInputEnabled(true);
        m_error->setText(QStringLiteral("The password was not accepted. Try again."));
        m_password->setFocus();
    }

    void setInputEnabled(bool enabled) {
        m_password->setEnabled(enabled);
        m_unlock->setEnabled(enabled);
    }

    // The completion is moved out and cleared before it runs, so any later finish does nothing.
    void finish(const std::optional<OwnerAuthenticator::Failure>& outcome) {
        if (!m_completion) return;
        auto completion = std::move(m_completion);
        m_completion = nullptr;
        completion(outcome);
    }

    QString m_service;
    QString m_user;
    OwnerAuthenticator::Completion m_completion;
    QLineEdit* m_password;
    QLabel* m_error;
    QPushButton* m_unlock;
    int m_attempts = 0;
    bool m_checking = false;
};

}  // namespace

PamOwnerAuthenticator::PamOwnerAuthenticator(QString service) : m_service(std::move(service)) {}

QString PamOwnerAuthenticator::cancelledText() { return QStringLiteral("Authentication was cancelled."); }

QString PamOwnerAuthenticator::rejectedText() {
    return QStringLiteral("Authentication failed: the password was not accepted.");
}

std::optional<OwnerAuthenticator::Failure> PamOwnerAuthenticator::cannotEvaluateReason() const {
    using Kind = Failure::Kind;
    if (PamPasswordCheck::currentUserName().isEmpty())
        return Failure{Kind::notAvailable, notAvailableText(QStringLiteral("this user has no login name."))};
    // Neither service has a readable file in the PAM directories.
    if (serviceInUse().isEmpty())
        return Failure{Kind::notAvailable,
                       notAvailableText(QStringLiteral("neither the login-password service “%1” nor “%2” is installed.")
                                            .arg(m_service, QString::fromLatin1(kLoginService)))};
    return std::nullopt;
}

QString PamOwnerAuthenticator::serviceInUse() const {
    // Looked up at each check: installing our service later takes effect at once.
    for (const QString& service : {m_service, QString::fromLatin1(kLoginService)})
        if (!PamPasswordCheck::serviceFile(service).isEmpty()) return service;
    return {};
}

void PamOwnerAuthenticator::evaluate(const QString& reason, QWidget* parent, Completion completion) {
    if (auto reasonNot = cannotEvaluateReason()) {
        // The failure goes through MainQueue::async, as the dialog's answers do, and is not called
        // inside evaluate.
        MainQueue::async([completion, failure = *reasonNot] { completion(failure); });
        return;
    }
    auto* dialog = new OwnerPasswordDialog(serviceInUse(), PamPasswordCheck::currentUserName(), reason, parent,
                                           std::move(completion));
    // open() returns at once; the completion carries the outcome.
    dialog->open();
}

// Never destroyed: a dialog may still be answering while the application quits.
OwnerAuthenticator* createPlatformOwnerAuthenticator() { return new PamOwnerAuthenticator(); }
