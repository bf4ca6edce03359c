/*
 * Runs one QtHttpEngine on a thread of its own and makes tasks bound to it, while static,
 * mutex-guarded state supplies extra certificate authorities and an optional time-out cap for
 * tests. Authorities set in code come first; otherwise the PEM file named by the environment
 * variable is loaded, and loaded again only when the path changes.
 */
#include "platform/linux/QtHttpTransport.h"

#include "platform/linux/QtHttpEngine.h"
#include "platform/linux/QtHttpTask.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>

namespace {
QMutex g_trustMutex;
QList<QSslCertificate> g_testAuthorities;
bool g_testAuthoritiesSet = false;
QString g_loadedAuthorityFile;
QList<QSslCertificate> g_fileAuthorities;
std::atomic<int> g_timeoutCap{0};
}  // namespace

QtHttpTransport::QtHttpTransport() {
    m_thread.setObjectName(QStringLiteral("HttpTransport"));
    m_engine = new QtHttpEngine();
    m_engine->moveToThread(&m_thread);
    // The engine is deleted on its own thread once that thread's event loop ends.
    QObject::connect(&m_thread, &QThread::finished, m_engine, &QObject::deleteLater);
    m_thread.start();
}

QtHttpTransport::~QtHttpTransport() {
    stop();
}

void QtHttpTransport::stop() {
    m_thread.quit();
    m_thread.wait();
}

std::shared_ptr<HttpTask> QtHttpTransport::dataTask(HttpRequest request, Completion completion) {
    return std::make_shared<QtHttpTask>(m_engine, std::move(request), std::move(completion));
}

void QtHttpTransport::setTestCertificateAuthorities(const QList<QSslCertificate>& authorities) {
    QMutexLocker locker(&g_trustMutex);
    g_testAuthorities = authorities;
    // An empty list clears the override, so the environment file is consulted again.
    g_testAuthoritiesSet = !authorities.isEmpty();
}

QList<QSslCertificate> QtHttpTransport::testCertificateAuthorities() {
    QMutexLocker locker(&g_trustMutex);
    if (g_testAuthoritiesSet) return g_testAuthorities;
    const QString path = qEnvironmentVariable(kTestCertificateAuthorityVariable);
    if (path.isEmpty()) return {};
    if (path != g_loadedAuthorityFile) {
        g_loadedAuthorityFile = path;
        g_fileAuthorities = QSslCertificate::fromPath(path, QSsl::Pem);
    }
    return g_fileAuthorities;
}

void QtHttpTransport::setTimeoutCapForTesting(int milliseconds) {
    g_timeoutCap.store(milliseconds);
}

int QtHttpTransport::effectiveTimeout(int requestedMilliseconds) {
    const int cap = g_timeoutCap.load();
    // With a cap of 2000, a request asking 30000 gets 2000 and one asking 500 keeps 500; a cap of
    // zero or less leaves every request as asked.
    return cap > 0 ? std::min(cap, requestedMilliseconds) : requestedMilliseconds;
}

// One transport, never destroyed; its network thread stops when the application object goes
// away, before Qt's own globals do.
HttpTransport* createPlatformHttpTransport() {
    static QtHttpTransport* const transport = [] {
        // Stops the thread when the application object is destroyed; the transport itself is never
        // deleted.
        qAddPostRoutine([] { transport->stop(); });
        return new QtHttpTransport();
    }();
    return transport;
}
