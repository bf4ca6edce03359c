#pragma once

#include "platform/OwnerAuthenticator.h"

// Device-owner authentication with the user's own login password, checked by the system's
// PAM stack through the service "vellicor" (installed with the application; it includes
// the distribution's common authentication). Our own small dialog asks for the password,
// the check runs on a worker thread, and a wrong password may be retried twice.
//
// Chosen over a polkit "auth_self" action because it needs no polkit agent in the session
// (tray-only desktops and bare window managers have none) and works the same under every
// desktop; pam_unix checks the user's own password without privileges through its helper.
class PamOwnerAuthenticator : public OwnerAuthenticator {
public:
    static constexpr const char* kService = "vellicor";
    static constexpr int kAttempts = 3;

    // `service` is the PAM service name; a test may point it at its own stack.
    explicit PamOwnerAuthenticator(QString service = QString::fromLatin1(kService));

    std::optional<Failure> cannotEvaluateReason() const override;
    void evaluate(const QString& reason, QWidget* parent, Completion completion) override;

    static QString cancelledText();
    static QString rejectedText();

private:
    QString m_service;
};
