/*
 * Picks the host each cloud client sends to: the provider's production host, unless a test
 * authority is set in process or in the environment and that authority is a loopback address. It
 * also builds https URLs and checks that a URL belongs to a given host. The in-process override is
 * shared across threads and guarded by g_mutex.
 */
#include "engines/cloud/CloudServiceHosts.h"

#include <QHostAddress>
#include <QMutex>

namespace {
QMutex g_mutex;
QString g_testBase;

bool isLoopbackAuthority(const QString& authority) {
    const QUrl url(QStringLiteral("https://") + authority);
    if (!url.isValid() || !url.path().isEmpty() || !url.userInfo().isEmpty() || url.host().isEmpty()) return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(url.host());
    // Any name other than localhost fails here, because QHostAddress of a name is null.
    return !address.isNull() && address.isLoopback();
}

QString hostOr(const char* productionHost) {
    QString base;
    {
        // Only the copy is made under the lock, so the environment read below runs without holding
        // the mutex.
        QMutexLocker locker(&g_mutex);
        base = g_testBase;
    }
    // The in-process override wins over the environment variable. The variable is read on every
    // call, so a change to it takes effect at once.
    if (base.isEmpty()) base = qEnvironmentVariable(CloudServiceHosts::kTestBaseVariable);
    if (!base.isEmpty() && isLoopbackAuthority(base)) return base;
    return QString::fromLatin1(productionHost);
}
}  // namespace

QString CloudServiceHosts::gemini() { return hostOr(kGeminiHost); }
QString CloudServiceHosts::openAI() { return hostOr(kOpenAIHost); }
QString CloudServiceHosts::meta() { return hostOr(kMetaHost); }

QUrl CloudServiceHosts::httpsURL(const QString& host, const QString& path) {
    const QUrl url(QStringLiteral("https://") + host + path, QUrl::StrictMode);
    // A host and path that do not form a valid strict URL, or that leave no host, give an empty
    // QUrl that callers test with isValid().
    if (!url.isValid() || url.host().isEmpty()) return QUrl();
    return url;
}

bool CloudServiceHosts::isOnHost(const QUrl& url, const QString& host) {
    const QUrl expected(QStringLiteral("https://") + host);
    return url.isValid() && url.scheme() == QLatin1String("https") &&
           url.host().compare(expected.host(), Qt::CaseInsensitive) == 0 && url.port(443) == expected.port(443) &&
           url.userInfo().isEmpty();
}

void CloudServiceHosts::setTestBaseForTesting(const QString& authority) {
    QMutexLocker locker(&g_mutex);
    g_testBase = authority;
}
