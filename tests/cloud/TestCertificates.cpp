/*
 * Generates a trusted authority with a server certificate, and an unrelated authority with its own
 * server certificate, by running the openssl command inside a temporary folder. It then loads the
 * PEM files back as Qt objects. The four generation steps are chained with && so the first failure
 * skips the rest. makeServer needs its authority's .pem and .key to be in that folder already.
 * isValid is true only when every step and every read succeeded.
 */
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>

namespace {
QSslKey readKey(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QSslKey(file.readAll(), QSsl::Ec, QSsl::Pem);
}

QSslCertificate readCertificate(const QString& path) {
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}
}  // namespace

// Created on first use and never deleted, so the temporary folder and its files last until the
// process exits.
const TestCertificates& TestCertificates::shared() {
    static TestCertificates* instance = new TestCertificates();
    return *instance;
}

TestCertificates::TestCertificates() {
    m_valid = m_folder.isValid() && makeAuthority(QStringLiteral("ca")) &&
              makeServer(QStringLiteral("server"), QStringLiteral("ca")) && makeAuthority(QStringLiteral("rogue-ca")) &&
              makeServer(QStringLiteral("rogue-server"), QStringLiteral("rogue-ca"));
    if (!m_valid) return;
    m_authority = readCertificate(m_folder.filePath(QStringLiteral("ca.pem")));
    m_server = readCertificate(m_folder.filePath(QStringLiteral("server.pem")));
    m_serverKey = readKey(m_folder.filePath(QStringLiteral("server.key")));
    m_untrusted = readCertificate(m_folder.filePath(QStringLiteral("rogue-server.pem")));
    m_untrustedKey = readKey(m_folder.filePath(QStringLiteral("rogue-server.key")));
    // Checked again so that files openssl wrote but that do not parse still leave the object
    // invalid.
    m_valid = !m_authority.isNull() && !m_server.isNull() && !m_serverKey.isNull() && !m_untrusted.isNull() &&
              !m_untrustedKey.isNull();
}

QString TestCertificates::authorityFile() const {
    return m_folder.filePath(QStringLiteral("ca.pem"));
}

bool TestCertificates::run(const QStringList& arguments) const {
    QProcess process;
    process.setWorkingDirectory(m_folder.path());
    process.start(QStringLiteral("openssl"), arguments);
    // Returns false when the command cannot start, runs longer than 30 seconds, crashes or exits
    // with a non-zero code.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// -nodes leaves the key unencrypted, so signing and readKey need no passphrase. CA:TRUE with
// keyCertSign allows this authority to sign the server certificates.
bool TestCertificates::makeAuthority(const QString& name) {
    return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=Vellicor test authority " + name,
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

bool TestCertificates::makeServer(const QString& name, const QString& authorityName) {
    QFile extensions(m_folder.filePath(name + ".ext"));
    if (!extensions.open(QIODevice::WriteOnly)) return false;
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:proxied.vellicor.invalid\nbasicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n");
    extensions.close();
    return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + ".key",
                "-out", name + ".csr", "-subj", "/CN=127.0.0.1"}) &&
           run({"x509", "-req", "-in", name + ".csr", "-CA", authorityName + ".pem", "-CAkey", authorityName + ".key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"});
}
