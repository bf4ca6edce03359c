// Uploads through the HTTPS transport: over a slow uplink (the loopback TLS peer behind a
// forwarder that passes the client's bytes on at a fixed rate) the request's time-out counts
// from the last bytes that left for the server, not from what the network layer took, and a
// file that changes while it is sent fails as such; a body goes again, whole, when the server
// closes a kept connection as the upload starts.
#include "CloudPeerTest.h"
#include "RateLimitedForwarder.h"

#include "platform/linux/QtHttpTransport.h"

#include <QFile>

namespace {
class HttpUploadTest : public CloudPeerTest {
protected:
    QtHttpTransport transport;
};

// Each row's upload takes more than twice its time-out to pass the uplink.
TEST_F(HttpUploadTest, AnUploadTimesOutOnlyOnceNothingLeavesForTheServerForItsIdleTime) {
    constexpr int kTimeoutMilliseconds = 2000;
    constexpr qint64 kBytesPerSecond = 200 * 1000;
    constexpr qint64 kBodyBytes = 800 * 1000;  // 4 s at that rate
    server->setKeepsBodies(false);
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
    const QUrl file = writeFile(QStringLiteral("slow-upload.bin"), kBodyBytes);
    const struct {
        const char* name;
        bool fromFile;
        qint64 stallAfter;  // -1: the uplink keeps flowing
    } rows[] = {
        {"a file that keeps flowing", true, -1},
        {"a body in memory that keeps flowing", false, -1},
        {"a file whose uplink stalls", true, 200 * 1000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RateLimitedForwarder uplink(server->port(), kBytesPerSecond);
        ASSERT_TRUE(uplink.listen());
        uplink.stallAfter(row.stallAfter);
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(QStringLiteral("https://%1/upload").arg(uplink.authority()));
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
