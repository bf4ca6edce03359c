// Uploads through the HTTPS transport: over a slow uplink (the loopback TLS peer behind a
// forwarder that passes the client's bytes on at a fixed rate, directly or as the application's
// proxy) the request's time-out counts from the last bytes that left for the server or the
// proxy, not from what the network layer took, and the file is read only a little ahead of
// them; a file that changes while it is sent fails as such; a body goes again, whole, when the
// server closes a kept connection as the upload starts.
#include "CloudPeerTest.h"
#include "RateLimitedForwarder.h"
#include "TestCertificates.h"

#include "platform/linux/QtHttpTransport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <iostream>
#include <optional>

#include <unistd.h>

namespace {
class HttpUploadTest : public CloudPeerTest {
protected:
    void TearDown() override {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        if (m_trusting) QSslConfiguration::setDefaultConfiguration(*m_trusting);
        CloudPeerTest::TearDown();
    }

    // The address of `path` on the peer behind `uplink`. A loopback address never goes through
    // a proxy: behind a proxy the peer is named by a host that resolves nowhere (only the proxy
    // is asked for it), which its certificate names and the test trusts.
    QUrl addressBehind(RateLimitedForwarder& uplink, RateLimitedForwarder::Front front, const QString& path) {
        uplink.standAs(front);
        if (front == RateLimitedForwarder::Front::plain) return QUrl(QStringLiteral("https://%1%2").arg(uplink.authority(), path));
        if (!m_trusting) {
            m_trusting = QSslConfiguration::defaultConfiguration();
            QSslConfiguration trusting = *m_trusting;
            trusting.addCaCertificate(TestCertificates::shared().authority());
            QSslConfiguration::setDefaultConfiguration(trusting);
        }
        QNetworkProxy::setApplicationProxy(QNetworkProxy(front == RateLimitedForwarder::Front::httpProxy ? QNetworkProxy::HttpProxy
                                                                                                         : QNetworkProxy::Socks5Proxy,
                                                         QStringLiteral("127.0.0.1"), uplink.port()));
        return QUrl(QStringLiteral("https://%1%2").arg(QLatin1String(TestCertificates::kProxiedHost), path));
    }

    QtHttpTransport transport;

private:
    std::optional<QSslConfiguration> m_trusting;  // the default before the test trusted its authority
};

// How far this process has read the file at `path`, by its open descriptor; -1 when it is not open.
qint64 readPosition(const QString& path) {
    const QByteArray target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char link[4096];
        const ssize_t length = ::readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), link, sizeof link);
        if (length <= 0 || QByteArray(link, length) != target) continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("pos:")) return line.mid(4).trimmed().toLongLong();
    }
    return -1;
}

// Each row's upload takes twice its time-out to pass the uplink: directly, or
// through the application's proxy (HTTP or SOCKS5) at the uplink's pace.
TEST_F(HttpUploadTest, AnUploadTimesOutOnlyOnceNothingLeavesForTheServerForItsIdleTime) {
    using Front = RateLimitedForwarder::Front;
    constexpr int kTimeoutMilliseconds = 3000;  // room for a busy machine to leave a turn or two late
    constexpr qint64 kBytesPerSecond = 200 * 1000;
    constexpr qint64 kBodyBytes = 1200 * 1000;  // 6 s at that rate
    server->setKeepsBodies(false);
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
    const QUrl file = writeFile(QStringLiteral("slow-upload.bin"), kBodyBytes);
    const struct {
        const char* name;
        bool fromFile;
        qint64 stallAfter;  // -1: the uplink keeps flowing
        Front front = Front::plain;
    } rows[] = {
        {"a file that keeps flowing", true, -1},
        {"a body in memory that keeps flowing", false, -1},
        {"a file whose uplink stalls", true, 200 * 1000},
        {"a file that keeps flowing through an HTTP proxy", true, -1, Front::httpProxy},
        {"a body in memory that keeps flowing through an HTTP proxy", false, -1, Front::httpProxy},
        {"a file whose uplink stalls behind an HTTP proxy", true, 200 * 1000, Front::httpProxy},
        {"a file that keeps flowing through a SOCKS5 proxy", true, -1, Front::socks5Proxy},
        {"a file whose uplink stalls behind a SOCKS5 proxy", true, 200 * 1000, Front::socks5Proxy},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RateLimitedForwarder uplink(server->port(), kBytesPerSecond);
        ASSERT_TRUE(uplink.listen());
        uplink.stallAfter(row.stallAfter);
        HttpRequest request;
        request.method = "POST";
        request.url = addressBehind(uplink, row.front, QStringLiteral("/upload"));
        request.timeoutMilliseconds = kTimeoutMilliseconds;
        if (row.fromFile) request.bodyFilePath = file.toLocalFile();
        else request.body = QByteArray(kBodyBytes, 'u');
        const int before = server->requestCount();

        Delivered<HttpResponse> delivered;
        transport.dataTask(request, delivered.callback())->resume();
        ASSERT_TRUE(delivered.wait());
        const HttpResponse response = delivered.value();
        if (row.stallAfter < 0) {
            EXPECT_FALSE(response.error) << response.error->description.toStdString() << " after "
                                         << uplink.passedOn() << " bytes passed the uplink";
            EXPECT_EQ(response.statusCode, 200);
            EXPECT_EQ(server->requestCount(), before + 1);
            if (server->requestCount() > before) {
                EXPECT_EQ(server->requests().last().bodySize, kBodyBytes);
            }
        } else {
            ASSERT_TRUE(response.error);
            EXPECT_EQ(response.error->code, HttpTransport::kTimedOut) << response.error->description.toStdString();
            EXPECT_EQ(server->requestCount(), before);
            EXPECT_EQ(uplink.passedOn(), row.stallAfter);
        }
    }
}
// An upload reads its file only a little ahead of what left for the server, however it goes:
// the most read ahead of what passed the uplink, looked at as the upload runs, stays far below
// the file's size.
TEST_F(HttpUploadTest, AnUploadReadsItsFileOnlyALittleAheadOfWhatLeftDirectlyOrThroughAProxy) {
    using Front = RateLimitedForwarder::Front;
    constexpr qint64 kBytesPerSecond = 2 * 1000 * 1000;
    constexpr qint64 kFileBytes = 6 * 1000 * 1000;
    // The body's window, what the relay, the tap and the TLS layer hold, and the uplink's own
    // read-ahead: a fraction of the file.
    constexpr qint64 kMostAhead = 2 * 1024 * 1024;
    server->setKeepsBodies(false);
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
    const struct {
        const char* name;
        Front front;
    } rows[] = {{"directly", Front::plain}, {"through an HTTP proxy", Front::httpProxy}, {"through a SOCKS5 proxy", Front::socks5Proxy}};
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A file of the row's own: the network layer lets the last row's file go only once it
        // deletes that reply, which a busy machine may leave until this row has begun, and the
        // last file's descriptor, read to its end, would then be taken for this one's.
        const QString path = writeFile(QStringLiteral("read-ahead-%1.bin").arg(index++), kFileBytes).toLocalFile();
        RateLimitedForwarder uplink(server->port(), kBytesPerSecond);
        ASSERT_TRUE(uplink.listen());
        HttpRequest request;
        request.method = "POST";
        request.url = addressBehind(uplink, row.front, QStringLiteral("/upload"));
        request.bodyFilePath = path;
        Delivered<HttpResponse> delivered;
        transport.dataTask(request, delivered.callback())->resume();
        qint64 mostAhead = 0;
        const bool answered = TestEnvironment::waitUntil([&] {
            mostAhead = std::max(mostAhead, readPosition(path) - uplink.passedOn());
            return delivered.count() > 0;
        });
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        ASSERT_TRUE(answered);
        const HttpResponse response = delivered.value();
        EXPECT_FALSE(response.error) << response.error->description.toStdString();
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_LT(mostAhead, kMostAhead) << "read " << mostAhead << " bytes ahead of what passed the uplink";
        std::cout << row.name << ": at most " << mostAhead << " bytes read ahead" << std::endl;
    }
}

// The file is changed once its first bytes passed the uplink, long before its end is read.
TEST_F(HttpUploadTest, AFileThatChangesWhileItIsSentFailsAsChanged) {
    constexpr qint64 kBytesPerSecond = 1000 * 1000;
    constexpr qint64 kFileBytes = 4 * 1000 * 1000;
    server->setKeepsBodies(false);
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
    enum class Change { cutShort, grown };
    const struct {
        const char* name;
        bool inForm;  // between a form's bytes in memory, as OpenAI's and Meta's requests send it
        Change change;
    } rows[] = {
        {"a file cut short", false, Change::cutShort},
        {"a form's file cut short", true, Change::cutShort},
        {"a file that grew", false, Change::grown},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = writeFile(QStringLiteral("changing-%1.bin").arg(index++), kFileBytes).toLocalFile();
        RateLimitedForwarder uplink(server->port(), kBytesPerSecond);
        ASSERT_TRUE(uplink.listen());
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(QStringLiteral("https://%1/upload").arg(uplink.authority()));
        request.bodyFilePath = path;
        if (row.inForm) {
            request.body = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
            request.bodyAfterFile = "\r\n--b--\r\n";
        }
        const int before = server->requestCount();

        Delivered<HttpResponse> delivered;
        transport.dataTask(request, delivered.callback())->resume();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return uplink.passedOn() >= 64 * 1024; }));
        QFile file(path);
        if (row.change == Change::cutShort) {
            ASSERT_TRUE(file.resize(kFileBytes / 2));
        } else {
            ASSERT_TRUE(file.open(QIODevice::Append));
            ASSERT_EQ(file.write(QByteArray(1000, 'g')), 1000);
            file.close();
        }
        ASSERT_TRUE(delivered.wait());
        const HttpResponse response = delivered.value();
        ASSERT_TRUE(response.error) << "status " << response.statusCode.value_or(0);
        EXPECT_EQ(response.error->code, HttpTransport::kFileChangedWhileSent)
            << response.error->description.toStdString();
        EXPECT_EQ(response.error->description, QStringLiteral("The file to upload changed while it was sent."));
        EXPECT_EQ(server->requestCount(), before);
    }
}

// A server may let a kept connection go just as a request starts on it. No reply came, so the
// request goes again on a new connection, its body from the start.
TEST_F(HttpUploadTest, ABodyGoesAgainWholeWhenTheServerClosesAKeptConnectionAsTheUploadStarts) {
    constexpr qint64 kBodyBytes = 2 * 1000 * 1000;  // four times what is read ahead of the uplink
    server->setKeepsConnectionsOpen(true);
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
    const QString path = writeFile(QStringLiteral("again.bin"), kBodyBytes).toLocalFile();
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray fileBytes = original.readAll();
    const QByteArray head = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
    const QByteArray tail = "\r\n--b--\r\n";
    const struct {
        const char* name;
        QByteArray before;
        bool fromFile;
        QByteArray after;
    } rows[] = {
        {"a file", {}, true, {}},
        {"a form around a file", head, true, tail},
        {"a body in memory", head + fileBytes + tail, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Delivered<HttpResponse> warm;
        transport.dataTask(HttpRequest{"GET", QUrl(QStringLiteral("https://%1/warm").arg(server->authority())), {}, {}, {}, 60000},
                           warm.callback())
            ->resume();
        ASSERT_TRUE(warm.wait());
        ASSERT_EQ(warm.value().statusCode, 200);
        const int connections = server->encryptedConnections();
        const int closed = server->keptConnectionsClosed();
        server->closeNextKeptConnectionAsItsRequestStarts(64 * 1024);

        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(QStringLiteral("https://%1/upload").arg(server->authority()));
        request.timeoutMilliseconds = 20000;
        request.body = row.before;
        if (row.fromFile) request.bodyFilePath = path;
        request.bodyAfterFile = row.after;
        const int before = server->requestCount();
        Delivered<HttpResponse> delivered;
        transport.dataTask(request, delivered.callback())->resume();
        ASSERT_TRUE(delivered.wait());
        const HttpResponse response = delivered.value();
        EXPECT_FALSE(response.error) << response.error->description.toStdString();
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_EQ(server->keptConnectionsClosed(), closed + 1) << "the upload did not start on the kept connection";
        EXPECT_EQ(server->encryptedConnections(), connections + 1);
        ASSERT_EQ(server->requestCount(), before + 1);
        const RecordedRequest& sent = server->requests().last();
        const QByteArray whole = row.fromFile ? row.before + fileBytes + row.after : row.before;
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.bodySize, whole.size());
        EXPECT_TRUE(sent.body == whole) << "the body differs";
    }
}
}  // namespace
