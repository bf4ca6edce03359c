#pragma once

#include "platform/HttpTransport.h"

#include <QList>
#include <QSslCertificate>
#include <QThread>

class QtHttpEngine;

// HttpTransport over QNetworkAccessManager, which lives on a network thread of its own
// (the counterpart of a shared URL session with a background delegate queue).
//
// Test peers: certificate authorities added here, or read from the PEM file named by
// VELLICOR_TEST_CA_FILE, are trusted in addition to the system's, and only for loopback
// hosts (127.0.0.1, ::1, localhost). A provider's real host never trusts them.
class QtHttpTransport : public HttpTransport {
public:
    QtHttpTransport();
    ~QtHttpTransport() override;

    // Ends the worker thread; requests made afterwards are never answered.
    void stop();

    std::shared_ptr<HttpTask> dataTask(HttpRequest request, Completion completion) override;

    static constexpr const char* kTestCertificateAuthorityVariable = "VELLICOR_TEST_CA_FILE";
    static void setTestCertificateAuthorities(const QList<QSslCertificate>& authorities);
    static QList<QSslCertificate> testCertificateAuthorities();
    // Caps every request's time-out, so that tests of a slow peer stay fast (0 removes the cap).
    static void setTimeoutCapForTesting(int milliseconds);
    static int effectiveTimeout(int requestedMilliseconds);

private:
    QThread m_thread;
    QtHttpEngine* m_engine = nullptr;
};
