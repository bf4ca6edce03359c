// The HTTPS transport against a real loopback TLS server: what goes on the wire, and
// every way an exchange can fail.
#include "CloudPeerTest.h"
#include "TestCertificates.h"

#include "engines/cloud/CloudServiceHosts.h"
#include "platform/ReplyHeaderGuard.h"
#include "platform/linux/QtHttpTransport.h"
#include "support/PeakMemory.h"

#include <iostream>
#include <tuple>

namespace {
// Each test drives one QtHttpTransport against the fixture's loopback TLS server, which answers
// with replies queued by enqueue or produced by a handler, and records every request it receives
// for the test to inspect.
class HttpTransportTest : public CloudPeerTest {
protected:
    // The task runs once resume is called. If the wait fails, a failure is recorded and an empty
    // HttpResponse comes back, so the checks that follow fail instead of reading a value that
    // never arrived.
    HttpResponse exchange(HttpRequest request) {
        Delivered<HttpResponse> delivered;
        transport.dataTask(std::move(request), delivered.callback())->resume();
        EXPECT_TRUE(delivered.wait());
        return delivered.count() ? delivered.value() : HttpResponse{};
    }
    // The path carries its leading slash and any query, as in "/v1/things?x=1", and is appended to
    // the server's host and port.
    QUrl url(const QString& path) const { return QUrl(QStringLiteral("https://") + server->authority() + path); }

    // One transport serves every exchange in a test, so a failed exchange must leave it usable for
    // the next one, as the untrusted-server test checks.
    QtHttpTransport transport;
};

TEST_F(HttpTransportTest, SendsMethodHeadersAndBodyAndReadsTheWholeReply) {
    // The header is sent in mixed case and read back below in lower case, so the response's header
    // lookup must ignore case.
    server->enqueue({ScriptedReply::Action::respond, 201, {{"X-Goog-Upload-URL", "https://example/upload"}}, "done", 0});
    HttpRequest request;
    request.method = "POST";
    request.url = url(QStringLiteral("/v1/things?x=1"));
    request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", "k-123"}};
    request.body = "{\"a\":1}";
    const HttpResponse response = exchange(request);

    ASSERT_FALSE(response.error);
    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.body, "done");
    EXPECT_EQ(response.header("x-goog-upload-url"), QByteArray("https://example/upload"));
    ASSERT_EQ(server->requestCount(), 1);
    const RecordedRequest sent = server->requests().first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/things?x=1");
    EXPECT_EQ(sent.header("x-goog-api-key"), "k-123");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.body, "{\"a\":1}");
}

// The cap is 1024 bytes. A body of exactly 1024 is kept, 4 MiB is dropped, and a 500 with 2048
// bytes is dropped too, so the cap also binds error replies. The status survives in every case.
TEST_F(HttpTransportTest, DropsABodyPastTheRequestsLimitButKeepsItsStatus) {
    HttpRequest request;
    request.url = url(QStringLiteral("/big"));
    request.maxResponseBytes = 1024;
    for (const auto& [status, size, tooLarge] : {std::tuple{200, 1024, false}, std::tuple{200, 4 << 20, true},
                                                 std::tuple{500, 2048, true}}) {
        server->enqueue(ScriptedReply::text(status, QByteArray(size, 'x')));
        const HttpResponse response = exchange(request);
        EXPECT_FALSE(response.error) << size;
        EXPECT_EQ(response.statusCode, status);
        EXPECT_EQ(response.bodyTooLarge, tooLarge) << size;
        // A body flagged too large comes back empty, not cut to the cap.
        EXPECT_EQ(response.body.size(), tooLarge ? 0 : size);
    }
}

TEST_F(HttpTransportTest, InflatesACompressedBodyAndCountsItsCompressedAndInflatedBytesAgainstTheCap) {
    // 1 MiB, counted against both the compressed bytes received and the inflated bytes produced.
    constexpr qint64 kCap = 1 << 20;
    const QByteArray text = QByteArray("a compressed reply ").repeated(200);
    // The text is the 19-byte phrase repeated 200 times, 3800 bytes, gzipped whole. Cutting it in
    // half leaves a stream that ends early.
    const QByteArray whole = ScriptedReply::gzip(text);
    const auto compressed = [](int status, const QByteArray& body) {
        return ScriptedReply{ScriptedReply::Action::respond, status, {{"Content-Encoding", "gzip"}}, body, 0};
    };
    using Framing = ScriptedReply::Framing;
    // Each case pairs a scripted reply with the status the exchange must report, the inflated body
    // size and whether the body is flagged too large.
    const struct {
        const char* name;
        ScriptedReply reply;
        std::optional<int> status;  // none: the exchange fails with kUnknown
        qint64 bodySize;
        bool tooLarge;
    } cases[] = {
        {"within the cap", compressed(200, whole), 200, text.size(), false},
        {"exactly at the cap", ScriptedReply::gzippedJSON(200, {}, kCap, {}, Framing::chunked), 200, kCap, false},
        {"one byte past the cap, with Content-Length", ScriptedReply::gzippedJSON(200, {}, kCap + 1, {}, Framing::contentLength),
         200, 0, true},
        {"one byte past the cap, chunked", ScriptedReply::gzippedJSON(200, {}, kCap + 1, {}, Framing::chunked), 200, 0, true},
        {"64 MiB from 64 KiB, with Content-Length", ScriptedReply::gzippedJSON(200, {}, 64 << 20, {}, Framing::contentLength),
         200, 0, true},
        {"64 MiB from 64 KiB, chunked", ScriptedReply::gzippedJSON(200, {}, 64 << 20, {}, Framing::chunked), 200, 0, true},
        // Endless bodies that inflate to nothing end where their compressed bytes pass the cap.
        {"endless empty members, with Content-Length", ScriptedReply::endlessEmptyGzipMembers(Framing::contentLength), 200,
         0, true},
        {"endless empty members, chunked", ScriptedReply::endlessEmptyGzipMembers(Framing::chunked), 200, 0, true},
        {"a header whose file name never ends, with Content-Length", ScriptedReply::endlessGzipFileName(Framing::contentLength),
         200, 0, true},
        {"a header whose file name never ends, chunked", ScriptedReply::endlessGzipFileName(Framing::chunked), 200, 0, true},
        {"an error status's body", compressed(503, whole), 503, text.size(), false},
        {"a 200 that fails its check", ScriptedReply::gzippedJSONFailingItsCheck(200, text), std::nullopt, 0, false},
        {"a 200 that stops short", compressed(200, whole.left(whole.size() / 2)), std::nullopt, 0, false},
        {"a 200 that is not compressed at all", compressed(200, text), std::nullopt, 0, false},
        {"a 500 that fails its check is still read", ScriptedReply::gzippedJSONFailingItsCheck(500, text), 500, 0, false},
    };
    // Each case gets a fresh request with the same cap. The server keeps its requests across
    // cases, so the last recorded one is this case's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->enqueue(c.reply);
        HttpRequest request;
        request.url = url(QStringLiteral("/compressed"));
        request.maxResponseBytes = kCap;
        const HttpResponse response = exchange(request);
        // Asked for by name, so that the transport inflates it, not Qt.
        EXPECT_EQ(server->requests().last().header("Accept-Encoding"), "gzip");
        // The status is optional, so a case with none expects the exchange to report no status at
        // all.
        EXPECT_EQ(response.statusCode, c.status);
        // A body that fails its check, stops short or is not gzip at all turns a 200 into an
        // error. The 500 case shows that an error status's body is still read.
        if (!c.status) {
            ASSERT_TRUE(response.error);
            EXPECT_EQ(response.error->code, HttpTransport::kUnknown);
            continue;
        }
        EXPECT_FALSE(response.error);
        EXPECT_EQ(response.bodyTooLarge, c.tooLarge);
        EXPECT_EQ(response.body.size(), c.bodySize);
        // Only the bodies inflated from the repeated text are compared byte for byte. The
        // generated JSON bodies are checked by size alone.
        if (c.bodySize == text.size()) {
            EXPECT_EQ(response.body, text);
        }
    }
}

TEST_F(HttpTransportTest, StreamsABodyFromAFileAndReportsAnUnreadableOne) {
    const QUrl file = writeFile(QStringLiteral("upload.bin"), 300000);
    HttpRequest request;
    request.method = "POST";
    request.url = url(QStringLiteral("/upload"));
    request.bodyFilePath = file.toLocalFile();
    request.headers = {{"Content-Length", "300000"}};
    // Nothing is queued, so the server answers 404. This part checks only that the file's 300000
    // bytes arrived whole.
    EXPECT_EQ(exchange(request).statusCode, 404);
    ASSERT_EQ(server->requestCount(), 1);
    QFile original(file.toLocalFile());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(server->requests().first().body, original.readAll());
    // Sent without a type of our own choosing: none is invented.
    EXPECT_FALSE(server->requests().first().hasHeader("Content-Type"));

    // A file that cannot be opened fails with kFileUnreadable before anything is sent, so the
    // server's count stays at one.
    request.bodyFilePath = folder() + QStringLiteral("/missing.bin");
    const HttpResponse missing = exchange(request);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code, HttpTransport::kFileUnreadable);
    EXPECT_EQ(server->requestCount(), 1);
}

TEST_F(HttpTransportTest, ReportsEachTransportFailureAsItsOwnError) {
    const struct {
        const char* name;
        ScriptedReply reply;
        int code;
    } cases[] = {
        {"dropped connection", ScriptedReply::dropConnection(), HttpTransport::kConnectionLost},
        {"no answer within the time-out", ScriptedReply::neverAnswer(), HttpTransport::kTimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capTimeoutFor({c.reply});
        // A handler, not a queue, answers every request alike, so any further attempt on a new
        // connection meets the same failure.
        server->setHandler([reply = c.reply](const RecordedRequest&) { return reply; });
        const HttpResponse response = exchange(HttpRequest{"GET", url(QStringLiteral("/x")), {}, {}, {}, 60000});
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->code, c.code);
        // A failure below HTTP leaves the response with no status.
        EXPECT_FALSE(response.statusCode);
    }
}

// A peer whose reply headers never end, as fast as the connection takes them or a line at a
// time: the request fails once they pass their bound in bytes or in time, and its connection
// is closed, which the network layer, left to itself, would go on reading after the reply
// ended. Meanwhile the process holds little.
TEST_F(HttpTransportTest, StopsAReplyWhoseHeadersNeverEndAndClosesItsConnection) {
    const struct {
        const char* name;
        ScriptedReply reply;
        int code;
    } cases[] = {
        {"a flood of header lines", ScriptedReply::endlessHeaders(), HttpTransport::kBadServerResponse},
        {"a header line every 50 ms", ScriptedReply::endlessHeaders(50), HttpTransport::kTimedOut},
    };
    // The slow case sends a line every 50 ms and would not end by itself. This cap makes its 60000
    // ms request time out after 3 s instead.
    QtHttpTransport::setTimeoutCapForTesting(3000);  // the bound in time of the slow one
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The peak-resident mark is reset, and the current resident size taken, so that the growth
        // measured below belongs to this case alone.
        ASSERT_TRUE(PeakMemory::reset());
        const long before = PeakMemory::statusKilobytes("VmRSS");
        // The server's counters run across cases, so each case measures against their values
        // before it.
        const int closedBefore = server->endlessHeaders().closed;
        const qint64 writtenBefore = server->endlessHeaders().written;
        // Every request gets it: the network layer asks again on a new connection when one drops.
        server->setHandler([reply = c.reply](const RecordedRequest&) { return reply; });
        const HttpResponse response = exchange(HttpRequest{"GET", url(QStringLiteral("/headers")), {}, {}, {}, 60000});
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->code, c.code);
        EXPECT_FALSE(response.statusCode);
        // The server must see its side closed. A request that failed while its connection was
        // still being read would leave these bytes flowing.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return server->endlessHeaders().closed > closedBefore; }))
            << "the headers are still being read, " << server->endlessHeaders().written - writtenBefore << " bytes so far";
        const long grown = PeakMemory::statusKilobytes("VmHWM") - before;
        std::cout << c.name << ": " << server->endlessHeaders().written - writtenBefore << " header bytes sent, peak resident growth "
                  << grown << " kB\n";
        // 16 * 1024 kB is 16 MiB of peak growth.
        EXPECT_LT(grown, 16 * 1024) << "kB";
    }
    QtHttpTransport::setTimeoutCapForTesting(0);
}

TEST_F(HttpTransportTest, RefusesAnUntrustedServerAndRecoversForTheNextOne) {
    LoopbackHttpsServer impostor(false);
    ASSERT_TRUE(impostor.listen());
    HttpRequest request{"GET", QUrl(QStringLiteral("https://") + impostor.authority() + "/v1/models"),
                        {{"Authorization", "Bearer secret-key"}}, {}, {}, 60000};
    const HttpResponse refused = exchange(request);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, HttpTransport::kSecureConnectionFailed);
    EXPECT_EQ(impostor.requestCount(), 0) << "nothing, and no key, may reach an unverified server";

    server->enqueue(ScriptedReply::json(200, "{}"));
    // The same transport then succeeds against the trusted server.
    EXPECT_EQ(exchange(HttpRequest{"GET", url(QStringLiteral("/ok")), {}, {}, {}, 60000}).statusCode, 200);
}

TEST_F(HttpTransportTest, NeverFollowsARedirectAndRefusesPlainHttp) {
    // The Location points to a loopback port that nothing is expected to serve. The 302 itself
    // must come back, with no second request made.
    server->enqueue({ScriptedReply::Action::respond, 302, {{"Location", "https://127.0.0.1:1/elsewhere"}}, {}, 0});
    const HttpResponse redirected = exchange(HttpRequest{"GET", url(QStringLiteral("/v1/models")), {{"x-goog-api-key", "k"}}, {}, {}, 60000});
    EXPECT_EQ(redirected.statusCode, 302);
    EXPECT_EQ(server->requestCount(), 1);

    // Plain http is refused with kBadURL before any connection, so the count stays at one.
    const HttpResponse plain = exchange(HttpRequest{"GET", QUrl(QStringLiteral("http://") + server->authority() + "/x"), {}, {}, {}, 60000});
    ASSERT_TRUE(plain.error);
    EXPECT_EQ(plain.error->code, HttpTransport::kBadURL);
    EXPECT_EQ(server->requestCount(), 1);
}

TEST_F(HttpTransportTest, CancelStopsARequestBeforeOrDuringTheExchangeAndCompletesOnce) {
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::neverAnswer(); });
    // Cancelling before resume must send nothing. Cancelling after the request arrived must stop
    // it in flight. Either way the callback runs once, with a cancelled response.
    for (bool startFirst : {false, true}) {
        SCOPED_TRACE(startFirst ? "in flight" : "before it starts");
        Delivered<HttpResponse> delivered;
        auto task = transport.dataTask(HttpRequest{"GET", url(QStringLiteral("/slow")), {}, {}, {}, 60000}, delivered.callback());
        const int before = server->requestCount();
        if (startFirst) {
            task->resume();
            // The wait ensures the cancel reaches an exchange the server has already received.
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() > before; }));
            task->cancel();
        } else {
            task->cancel();
            task->resume();
        }
        ASSERT_TRUE(delivered.wait());
        EXPECT_TRUE(delivered.value().isCancelled());
        // A cancel after delivery must not run the callback again.
        task->cancel();
        EXPECT_TRUE(delivered.settle());  // the second cancel has been handled
        EXPECT_EQ(delivered.count(), 1);
        if (!startFirst) {
            EXPECT_EQ(server->requestCount(), before);
        }
    }
}

TEST_F(HttpTransportTest, EnvironmentOverridesReachOnlyALoopbackPeer) {
    // The in-process overrides are cleared so that only the environment variables decide the hosts
    // and trust.
    CloudServiceHosts::setTestBaseForTesting(QString());
    QtHttpTransport::setTestCertificateAuthorities({});
    // A base that is not loopback is ignored, so the Gemini host stays its real one.
    qputenv(CloudServiceHosts::kTestBaseVariable, "api.example.com:443");
    EXPECT_EQ(CloudServiceHosts::gemini(), QString::fromLatin1(CloudServiceHosts::kGeminiHost));
    // A loopback base is taken for every service host, and the test authority file lets the
    // transport trust that server's certificate.
    qputenv(CloudServiceHosts::kTestBaseVariable, server->authority().toUtf8());
    qputenv(QtHttpTransport::kTestCertificateAuthorityVariable, TestCertificates::shared().authorityFile().toUtf8());
    EXPECT_EQ(CloudServiceHosts::openAI(), server->authority());

    server->enqueue(ScriptedReply::json(200, "{}"));
    const QUrl models = CloudServiceHosts::httpsURL(CloudServiceHosts::meta(), QStringLiteral("/v1/models"));
    EXPECT_EQ(exchange(HttpRequest{"GET", models, {}, {}, {}, 60000}).statusCode, 200);
    // With both variables gone, the hosts return to their real names.
    qunsetenv(CloudServiceHosts::kTestBaseVariable);
    qunsetenv(QtHttpTransport::kTestCertificateAuthorityVariable);
    EXPECT_EQ(CloudServiceHosts::meta(), QString::fromLatin1(CloudServiceHosts::kMetaHost));
}
}  // namespace
