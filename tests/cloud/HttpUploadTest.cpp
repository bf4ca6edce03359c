// Uploads through the HTTPS transport over a slow uplink (the loopback TLS peer behind a
// forwarder that passes the client's bytes on at a fixed rate): the request's time-out counts
// from the last bytes that left for the server, not from what the network layer took.
#include "CloudPeerTest.h"
#include "RateLimitedForwarder.h"

#include "platform/linux/QtHttpTransport.h"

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
}  // namespace
