// Requests that run at once through the HTTPS transport, against the loopback TLS peer: the
// bound on one reply's headers never counts, stops or closes another connection, and the
// next request to a server reuses the connection of the last one.
#include "CloudPeerTest.h"

#include "platform/ReplyHeaderGuard.h"
#include "platform/WebSocketConnection.h"
#include "platform/linux/QtHttpTransport.h"
#include "support/PeakMemory.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <iostream>

namespace {
class HttpConnectionsTest : public CloudPeerTest {
protected:
    void SetUp() override {
        CloudPeerTest::SetUp();
        server->setHandler([this](const RecordedRequest& request) { return routes.value(request.target, ScriptedReply::json(404, "{}")); });
    }

    struct Flight {
        std::shared_ptr<HttpTask> task;
        std::shared_ptr<Delivered<HttpResponse>> delivered = std::make_shared<Delivered<HttpResponse>>();
    };
    Flight start(const QByteArray& path) {
        Flight flight;
        HttpRequest request{"GET", QUrl(QStringLiteral("https://") + server->authority() + QString::fromLatin1(path)), {}, {}, {}, 60000};
        request.maxResponseBytes = 16 << 20;
        flight.task = transport.dataTask(request, flight.delivered->callback());
        flight.task->resume();
        return flight;
    }
    HttpResponse outcome(const Flight& flight) {
        EXPECT_TRUE(flight.delivered->wait());
        return flight.delivered->count() ? flight.delivered->value() : HttpResponse{};
    }
    void expectWhole(const Flight& flight, const QByteArray& body, const char* what) {
        const HttpResponse response = outcome(flight);
        EXPECT_FALSE(response.error) << what << ": " << (response.error ? response.error->description.toStdString() : "");
        EXPECT_EQ(response.statusCode, 200) << what;
        EXPECT_EQ(response.body.size(), body.size()) << what;
        EXPECT_TRUE(response.body == body) << what << ": the body differs";
    }
    bool arrived(const QByteArray& path) const {
        const QList<RecordedRequest>& requests = server->requests();
        return std::any_of(requests.begin(), requests.end(), [&](const RecordedRequest& r) { return r.target == path; });
    }
    static ScriptedReply filled(qint64 bytes) {
        ScriptedReply reply = ScriptedReply::text(200, {});
        reply.fillerBytes = bytes;
        return reply;
    }

    QHash<QByteArray, ScriptedReply> routes;
    QtHttpTransport transport;
};

// Each row starts its requests together, the later one while the first is on its way.
TEST_F(HttpConnectionsTest, ABoundOnOneReplyNeverCountsStopsOrClosesAnotherConnection) {
    const QByteArray small(64 * 1024, 'a');
    const struct {
        const char* name;
        std::function<void()> run;
    } rows[] = {
        {"two ordinary replies",
         [&] {
             routes["/first"] = ScriptedReply::text(200, small);
             routes["/second"] = filled(small.size());
             for (int round = 0; round < 5; ++round) {
                 const Flight first = start("/first");
                 const Flight second = start("/second");
                 expectWhole(first, small, "the first");
                 expectWhole(second, small, "the second");
             }
         }},
        {"a slow reply beside a large body",
         [&] {
             routes["/large"] = filled(8 << 20);
             routes["/slow"] = ScriptedReply::text(200, "the slow reply").heldBack();
             const Flight large = start("/large");
             const Flight slow = start("/slow");
             expectWhole(large, QByteArray(8 << 20, 'a'), "the large body");
             ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->heldCount() == 1; }));
             server->releaseHeld();
             expectWhole(slow, "the slow reply", "the slow reply");
         }},
        {"a request cancelled beside a running one",
         [&] {
             routes["/running"] = ScriptedReply::text(200, small).heldBack();
             routes["/cancelled"] = ScriptedReply::neverAnswer();
             const Flight running = start("/running");
             const Flight cancelled = start("/cancelled");
             ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->heldCount() == 1 && arrived("/cancelled"); }));
             cancelled.task->cancel();
             EXPECT_TRUE(outcome(cancelled).isCancelled());
             server->releaseHeld();
             expectWhole(running, small, "the running reply");
         }},
        {"a WebSocket opened during a request",
         [&] {
             routes["/during"] = ScriptedReply::text(200, small).heldBack();
             server->setTakesWebSockets(true);
             const Flight during = start("/during");
             ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->heldCount() == 1; }));
             int messages = 0;
             QString failure;
             const auto socket = WebSocketConnection::open(
                 QUrl(QStringLiteral("wss://") + server->authority() + "/live"), {}, 60000,
                 {[&](const QByteArray&) { ++messages; }, [&](const QString& description) { failure = description; }});
             ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->webSockets().hasPendingConnections(); }));
             std::unique_ptr<QWebSocket> peer(server->webSockets().nextPendingConnection());
             // More than a reply's headers may bring, while the request waits for its headers.
             for (int i = 0; i < 3; ++i) peer->sendBinaryMessage(QByteArray(512 * 1024, 'w'));
             EXPECT_TRUE(TestEnvironment::waitUntil([&] { return messages == 3 || !failure.isEmpty(); }));
             server->releaseHeld();
             expectWhole(during, small, "the request");
             peer->sendTextMessage(QStringLiteral("still there"));
             EXPECT_TRUE(TestEnvironment::waitUntil([&] { return messages == 4 || !failure.isEmpty(); }));
             EXPECT_EQ(failure, QString()) << "the WebSocket was cut";
         }},
        {"endless headers beside a legitimate reply",
         [&] {
             routes["/flood"] = ScriptedReply::endlessHeaders();
             routes["/legitimate"] = ScriptedReply::text(200, small);
             // Stopped at its bound in bytes, the flood is told as too large at its time-out.
             QtHttpTransport::setTimeoutCapForTesting(5000);
             ASSERT_TRUE(PeakMemory::reset());
             const long before = PeakMemory::statusKilobytes("VmRSS");
             const int closedBefore = server->endlessHeaders().closed;
             const qint64 writtenBefore = server->endlessHeaders().written;
             const Flight flood = start("/flood");
             const Flight legitimate = start("/legitimate");
             expectWhole(legitimate, small, "the legitimate reply");
             const HttpResponse stopped = outcome(flood);
             ASSERT_TRUE(stopped.error);
             EXPECT_EQ(stopped.error->code, HttpTransport::kBadServerResponse) << stopped.error->description.toStdString();
             EXPECT_TRUE(TestEnvironment::waitUntil([&] { return server->endlessHeaders().closed > closedBefore; }))
                 << "the flood's connection is still read";
             EXPECT_TRUE(logContains(QStringLiteral("HttpTransport: a reply's headers passed 1048576 bytes; its connection is closed")));
             const long grown = PeakMemory::statusKilobytes("VmHWM") - before;
             std::cout << "endless headers: " << server->endlessHeaders().written - writtenBefore
                       << " bytes sent into the connection, peak resident growth " << grown << " kB\n";
             EXPECT_LT(grown, 16 * 1024) << "kB";
             QtHttpTransport::setTimeoutCapForTesting(0);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        routes.clear();
        row.run();
    }
}

TEST_F(HttpConnectionsTest, TheNextRequestToAServerReusesTheConnectionOfTheLast) {
    server->setKeepsConnectionsOpen(true);
    routes["/reply"] = ScriptedReply::json(200, "{\"text\":\"ok\"}");
    for (int i = 0; i < 3; ++i) expectWhole(start("/reply"), "{\"text\":\"ok\"}", "a request in a row");
    EXPECT_EQ(server->encryptedConnections(), 1);
    // Two at once need two; afterwards both are there to be reused.
    const Flight first = start("/reply");
    const Flight second = start("/reply");
    expectWhole(first, "{\"text\":\"ok\"}", "the first at once");
    expectWhole(second, "{\"text\":\"ok\"}", "the second at once");
    expectWhole(start("/reply"), "{\"text\":\"ok\"}", "the request after them");
    EXPECT_LE(server->encryptedConnections(), 2);
    // A request to another server in between leaves the first server's connection open.
    const int before = server->encryptedConnections();
    LoopbackHttpsServer other;
    ASSERT_TRUE(other.listen());
    other.setKeepsConnectionsOpen(true);
    Delivered<HttpResponse> elsewhere;
    transport.dataTask(HttpRequest{"GET", QUrl(QStringLiteral("https://") + other.authority() + "/x"), {}, {}, {}, 60000},
                       elsewhere.callback())
        ->resume();
    ASSERT_TRUE(elsewhere.wait());
    EXPECT_EQ(elsewhere.value().statusCode, 404);
    expectWhole(start("/reply"), "{\"text\":\"ok\"}", "the request after another server's");
    EXPECT_EQ(server->encryptedConnections(), before);
}

// The relay a guard puts between its manager and the servers: a connection from another
// process is closed unanswered, and onward the relay goes through the application's proxy.
TEST_F(HttpConnectionsTest, TheRelayServesOnlyThisProcessAndGoesOnThroughTheApplicationsProxy) {
    ReplyHeaderGuard guard;
    QNetworkAccessManager manager;
    ASSERT_TRUE(guard.route(manager));
    const quint16 relayPort = manager.proxy().port();
    const QByteArray connect = "CONNECT " + server->authority().toLatin1() + " HTTP/1.1\r\n\r\n";

    QTcpSocket own;
    own.connectToHost(QStringLiteral("127.0.0.1"), relayPort);
    own.write(connect);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return own.canReadLine(); }));
    EXPECT_EQ(own.readLine(), "HTTP/1.1 200 Connection established\r\n");

    QProcess other;
    other.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1 && printf '%2' >&3 && head -c 12 <&3")
                                                                      .arg(relayPort)
                                                                      .arg(QString::fromLatin1(connect).replace("\r\n", "\\r\\n"))});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return other.state() == QProcess::NotRunning; }));
    EXPECT_EQ(other.readAllStandardOutput(), QByteArray()) << "another process was answered";
    EXPECT_EQ(server->encryptedConnections() + server->requestCount(), 0);

    QTcpServer userProxy;
    ASSERT_TRUE(userProxy.listen(QHostAddress::LocalHost, 0));
    QByteArray asked;
    QObject::connect(&userProxy, &QTcpServer::newConnection, &userProxy, [&] {
        QTcpSocket* socket = userProxy.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&asked, socket] {
            asked += socket->readAll();
            if (!asked.contains("\r\n\r\n")) return;
            socket->write("HTTP/1.1 503 Service Unavailable\r\n\r\n");
            socket->disconnectFromHost();
        });
    });
    // Loopback addresses never go through a proxy: the host named here is one that never
    // resolves, and only the application's proxy on 127.0.0.1 is reached.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), userProxy.serverPort()));
    Delivered<HttpResponse> delivered;
    transport.dataTask(HttpRequest{"GET", QUrl(QStringLiteral("https://api.example.invalid/v1/models")), {}, {}, {}, 60000},
                       delivered.callback())
        ->resume();
    EXPECT_TRUE(delivered.wait());
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    EXPECT_TRUE(delivered.count() && delivered.value().error);
    EXPECT_TRUE(asked.startsWith("CONNECT api.example.invalid:443 HTTP/1.1\r\n")) << asked.toStdString();
}

// The relay stands in for the application's proxy: when that proxy fails, the request says how,
// as the network layer would have said it without the relay.
TEST_F(HttpConnectionsTest, AProxysOwnFailureIsToldAsItsCause) {
    // A proxy that wants credentials and takes none: every CONNECT is answered 407.
    QTcpServer demanding;
    ASSERT_TRUE(demanding.listen(QHostAddress::LocalHost, 0));
    int asked = 0;
    QObject::connect(&demanding, &QTcpServer::newConnection, &demanding, [&] {
        while (QTcpSocket* socket = demanding.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&asked, socket] {
                if (!socket->peek(8192).contains("\r\n\r\n")) return;
                socket->readAll();
                ++asked;
                socket->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
        }
    });
    QNetworkProxy withCredentials(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), demanding.serverPort());
    withCredentials.setUser(QStringLiteral("someone"));
    withCredentials.setPassword(QStringLiteral("not-this-one"));
    const struct {
        const char* name;
        QNetworkProxy proxy;
        int code;
        const char* description;
    } rows[] = {
        {"credentials required, none given", QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), demanding.serverPort()),
         HttpTransport::kProxyAuthenticationRequired, "The proxy server requires authentication."},
        {"credentials required, wrong ones given", withCredentials, HttpTransport::kProxyAuthenticationRequired,
         "The proxy server requires authentication."},
        {"a proxy name that does not resolve", QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.vellicor.invalid"), 3128),
         HttpTransport::kCannotFindProxyHost, "A proxy server with the specified hostname could not be found."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int askedBefore = asked;
        QNetworkProxy::setApplicationProxy(row.proxy);
        Delivered<HttpResponse> delivered;
        transport.dataTask(HttpRequest{"GET", QUrl(QStringLiteral("https://api.example.invalid/v1/models")), {}, {}, {}, 60000},
                           delivered.callback())
            ->resume();
        const bool answered = delivered.wait();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        ASSERT_TRUE(answered);
        const HttpResponse response = delivered.value();
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->code, row.code);
        EXPECT_EQ(response.error->description.toStdString(), row.description);
        EXPECT_FALSE(response.statusCode);
        if (row.proxy.hostName() == QLatin1String("127.0.0.1")) {
            EXPECT_GT(asked, askedBefore) << "the proxy was never asked";
        }
    }
}
}  // namespace
