/*
 * Sets up and helps tests that run the cloud clients against a loopback HTTPS server. SetUp starts
 * the server, then points the service host base and the transport's trusted authorities at it,
 * installs private settings, moves TMPDIR into a private folder and collects log lines. TearDown
 * removes those overrides, spins briefly so replies still in flight can finish, and only then
 * destroys the server. The helpers write test files, check the collected log, cap time-outs for
 * unanswered replies and settle the shared network thread.
 */
#include "CloudPeerTest.h"

#include "TestCertificates.h"
#include "engines/cloud/CloudServiceHosts.h"
#include "platform/HttpTransport.h"
#include "platform/Log.h"
#include "platform/linux/QtHttpTransport.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <algorithm>

void CloudPeerTest::SetUp() {
    // An ASSERT failure in SetUp ends the test before its body runs.
    ASSERT_TRUE(TestCertificates::shared().isValid()) << "the openssl command could not make test certificates";
    ASSERT_TRUE(m_folder.isValid());
    // Code that takes its temporary folder from TMPDIR now writes inside this test's own folder.
    qputenv("TMPDIR", m_folder.path().toUtf8());
    server = std::make_unique<LoopbackHttpsServer>();
    ASSERT_TRUE(server->listen());
    CloudServiceHosts::setTestBaseForTesting(server->authority());
    QtHttpTransport::setTestCertificateAuthorities({TestCertificates::shared().authority()});
    // Reset here and again in TearDown, so a cap set by capTimeoutFor in one test never carries
    // into the next.
    QtHttpTransport::setTimeoutCapForTesting(0);
    Defaults::setStandardForTesting(&standard);
    Defaults::setAppGroupForTesting(&suite);
    Log::setSinkForTesting([this](const QString& line) {
        QMutexLocker locker(&m_logMutex);
        m_log.append(line);
    });
}

void CloudPeerTest::TearDown() {
    Log::setSinkForTesting(nullptr);
    Defaults::setStandardForTesting(nullptr);
    Defaults::setAppGroupForTesting(nullptr);
    CloudServiceHosts::setTestBaseForTesting(QString());
    QtHttpTransport::setTimeoutCapForTesting(0);
    // Let replies still on their way finish before the server goes.
    TestEnvironment::spin(std::chrono::milliseconds(20));
    server.reset();
}

void CloudPeerTest::capTimeoutFor(const QList<ScriptedReply>& replies) {
    // A single hanging reply in the list is enough: the cap becomes 2000 for the whole request;
    // with no hang it is 0 (no cap).
    const bool unanswered = std::any_of(replies.begin(), replies.end(), [](const ScriptedReply& reply) {
        return reply.action == ScriptedReply::Action::hang;
    });
    QtHttpTransport::setTimeoutCapForTesting(unanswered ? 2000 : 0);
}

bool CloudPeerTest::settleNetworkThread() {
    // Plain HTTP is refused before any connection: the answer comes from the network thread
    // without a request to the peer.
    Delivered<HttpResponse> probe;
    // Port 9 over plain HTTP gets its answer from the network thread itself, so wait() sees that
    // thread deliver and settle() waits for it to go idle.
    HttpTransport::shared().dataTask(HttpRequest{"GET", QUrl(QStringLiteral("http://127.0.0.1:9/")), {}, {}, {}, 60000},
                                     probe.callback())
        ->resume();
    return probe.wait() && probe.settle();
}

QUrl CloudPeerTest::writeFile(const QString& name, qint64 size) {
    QByteArray pattern(4096, '\0');
    // Byte i is i*7+3 wrapped into a char, so byte 0 is 3, byte 1 is 10 and byte 37 (262) becomes
    // 6.
    for (int i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 7 + 3);
    QFile file(m_folder.filePath(name));
    // An empty QUrl means the file could not be opened; the results of the writes are not checked.
    if (!file.open(QIODevice::WriteOnly)) return {};
    for (qint64 written = 0; written < size;) {
        // The last chunk can be short: a size of 10000 is written as 4096, 4096 and 1808 bytes.
        const qint64 chunk = std::min<qint64>(pattern.size(), size - written);
        file.write(pattern.constData(), chunk);
        written += chunk;
    }
    return QUrl::fromLocalFile(file.fileName());
}

QUrl CloudPeerTest::writeBytes(const QString& name, const QByteArray& bytes) {
    QFile file(m_folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bytes);
    return QUrl::fromLocalFile(file.fileName());
}

QStringList CloudPeerTest::logLines() const {
    // Returns a copy taken under the lock, because the sink may append from another thread.
    QMutexLocker locker(&m_logMutex);
    return m_log;
}

void CloudPeerTest::expectLogFreeOf(const QStringList& secrets) const {
    // Every line is checked against every secret, and each match is reported as its own failure.
    for (const QString& line : logLines())
        for (const QString& secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << "a log line holds a secret text: " << secret.toStdString();
}
