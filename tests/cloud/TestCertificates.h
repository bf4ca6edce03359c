#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// A throwaway certificate authority and a server certificate for 127.0.0.1/localhost (and
// kProxiedHost, a name that resolves nowhere, for a peer reached through a proxy),
// made with the openssl command into a temporary folder, plus a second, untrusted pair
// for TLS failures. Made once per test process.
class TestCertificates {
public:
    static const TestCertificates& shared();
    static constexpr const char* kProxiedHost = "proxied.vellicor.invalid";

    bool isValid() const { return m_valid; }
    QString authorityFile() const;     // PEM of the trusted authority
    QSslCertificate authority() const { return m_authority; }
    QSslCertificate serverCertificate() const { return m_server; }
    QSslKey serverKey() const { return m_serverKey; }
    QSslCertificate untrustedServerCertificate() const { return m_untrusted; }
    QSslKey untrustedServerKey() const { return m_untrustedKey; }

private:
    TestCertificates();
    bool run(const QStringList& arguments) const;
    bool makeAuthority(const QString& name);
    bool makeServer(const QString& name, const QString& authorityName);

    QTemporaryDir m_folder;
    bool m_valid = false;
    QSslCertificate m_authority;
    QSslCertificate m_server;
    QSslKey m_serverKey;
    QSslCertificate m_untrusted;
    QSslKey m_untrustedKey;
};
