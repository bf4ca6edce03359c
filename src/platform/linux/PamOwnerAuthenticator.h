#pragma once

#include "platform/OwnerAuthenticator.h"

// Device-owner authentication with the user's own login password, checked by the system's
// PAM stack. The service "vellicor" is used when it is installed (an install as root puts it
// in /etc/pam.d; it includes the distribution's common authentication); otherwise the
// system's "login" service, which every PAM system has and which checks the same login
// password, so an install without root works too. Not PAM's "other" fallback: outside
// Debian it usually denies everything. Our own small dialog asks for the password, the
// check runs on a worker thread, and a wrong password may be retried twice.
//
// Chosen over a polkit "auth_self" action because it needs no polkit agent in the session
// (tray-only desktops and bare window managers have none) and works the same under every
// desktop; pam_unix checks the user's own password without privileges through its helper.
class PamOwnerAuthenticator : public OwnerAuthenticator {
public:
    static constexpr const char* kService = "vellicor";
    static constexpr const char* kLoginService = "login";
    static constexpr int kAttempts = 3;

    // `service` is the preferred PAM service name; a test may point it at its own stack.
    explicit PamOwnerAuthenticator(QString service = QString::fromLatin1(kService));

    // The service a check uses now: the preferred one when installed, else the login
    // service; empty when neither is installed.
    QString serviceInUse() const;

    std::optional<Failure> cannotEvaluateReason() const override;
    void evaluate(const QString& reason, QWidget* parent, Completion completion) override;

    static QString cancelledText();
    static QString rejectedText();

private:
    QString m_service;
};
