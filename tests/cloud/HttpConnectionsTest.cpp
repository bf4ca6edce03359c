// Requests that run at once through the HTTPS transport, against the loopback TLS peer: the
// bound on one reply's headers never counts, stops or closes another connection, and the
// next request to a server reuses the connection of the last one.
#include "CloudPeerTest.h"

#include "platform/ReplyHeaderGuard.h"
#include "platform/WebSocketConnection.h"
#include "platform/linux/QtHttpTransport.h"
#include "support/AnsweringProxy.h"
#include "support/PeakMemory.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <iostream>

namespace {
// Requests go through one real transport to the loopback TLS peer, whose replies are chosen per
// path from `routes`.
class HttpConnectionsTest : public CloudPeerTest {
protected:
    void SetUp() override {
        CloudPeerTest::SetUp();
        // Any target not present in `routes` is answered 404 with "{}"; the handler reads `routes`
        // at request time, so a row may set routes just before starting its requests.
        server->setHandler([this](const RecordedRequest& request) { return routes.value(request.target, ScriptedReply::json(404, "{}")); });
    }

    // The Delivered is shared so every copy of a Flight, including one returned from start, sees
    // the same delivery.
    struct Flight {
        std::shared_ptr<HttpTask> task;
        std::shared_ptr<Delivered<HttpResponse>> delivered = std::make_shared<Delivered<HttpResponse>>();
    };
    Flight start(const QByteArray& path) {
        Flight flight;
        // 16 << 20 is 16 MiB, above the 8 MiB body of the largest row, so the response size bound
        // never cuts a reply these tests expect whole.
        HttpRequest request{"GET", QUrl(QStringLiteral("https://") + server->authority() + QString::fromLatin1(path)), {}, {}, {}, 60000};
        request.maxResponseBytes = 16 << 20;
        flight.task = transport.dataTask(request, flight.delivered->callback());
        flight.task->resume();
        return flight;
    }
    // Returns an empty response when nothing was delivered, so the caller's checks fail instead of
    // reading a missing value.
    HttpResponse outcome(const Flight& flight) {
        EXPECT_TRUE(flight.delivered->wait());
        return flight.delivered->count() ? flight.delivered->value() : HttpResponse{};
    }
    // The size is checked on its own and the bytes compared without printing them, so a mismatch
    // in a megabyte body reports its length rather than dumping its content.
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
    // A 200 reply whose body is made from `bytes` filler bytes; the rows compare such bodies with
    // runs of 'a' of the same length.
    static ScriptedReply filled(qint64 bytes) {
        ScriptedReply reply = ScriptedReply::text(200, {});
        reply.fillerBytes = bytes;
        return reply;
    }

    // A request to a host that resolves nowhere, through `proxy` as the application's proxy.
    HttpResponse throughProxy(const QNetworkProxy& proxy) {
        // The proxy is set for the whole application and reset to NoProxy before any EXPECT runs,
        // so later requests never go through it even when this one failed.
        QNetworkProxy::setApplicationProxy(proxy);
        Delivered<HttpResponse> delivered;
        transport.dataTask(HttpRequest{"GET", kUnresolvable, {}, {}, {}, 60000}, delivered.callback())->resume();
        const bool answered = delivered.wait();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        EXPECT_TRUE(answered);
        return answered ? delivered.value() : HttpResponse{};
    }
    // A proxy failure has to surface as a transport error with no HTTP status at all.
    static void expectFailure(const HttpResponse& response, int code, const std::string& description) {
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->code, code);
        EXPECT_EQ(response.error->description.toStdString(), description);
        EXPECT_FALSE(response.statusCode);
    }

    // The .invalid domain never resolves, so any answer to a request for it can only come from a
    // proxy.
    const QUrl kUnresolvable{QStringLiteral("https://api.example.invalid/v1/models")};
    QHash<QByteArray, ScriptedReply> routes;
    QtHttpTransport transport;
};

// Each row starts its requests together, the later one while the first is on its way.
TEST_F(HttpConnectionsTest, ABoundOnOneReplyNeverCountsStopsOrClosesAnotherConnection) {
    // Each small body is 64 KiB of 'a'.
    const QByteArray small(64 * 1024, 'a');
    const struct {
        const char* name;
        std::function<void()> run;
    } rows[] = {
        {"two ordinary replies",
         [&] {
             routes["/first"] = ScriptedReply::text(200, small);
             routes["/second"] = filled(small.size());
             // Five rounds, each starting the second request while the first is still running.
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
             // heldBack keeps the reply at the server until releaseHeld, so the large body is
             // transferred while the slow request is still waiting.
             routes["/slow"] = ScriptedReply::text(200, "the slow reply").heldBack();
             const Flight large = start("/large");
             const Flight slow = start("/slow");
             expectWhole(large, QByteArray(8 << 20, 'a'), "the large body");
             // Releases only once the slow request is being held, so it was outstanding for the
             // whole large transfer.
             ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->heldCount() == 1; }));
             server->releaseHeld();
             expectWhole(slow, "the slow reply", "the slow reply");
         }},
        {"a request cancelled beside a running one",
         [&] {
             routes["/running"] = ScriptedReply::text(200, small).heldBack();
             // The cancelled request gets no answer at all, so only the cancel can end it.
             routes["/cancelled"] = ScriptedReply::neverAnswer();
             const Flight running = start("/running");
             const Flight cancelled = start("/cancelled");
             // Cancelling after both requests reached the server makes it act on a connection in
             // use while the other is held.
             ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->heldCount() == 1 && arrived("/cancelled"); }));
             cancelled.task->cancel();
             // The cancelled request is reported as cancelled, and the held one then still
             // completes in full.
             EXPECT_TRUE(outcome(cancelled).isCancelled());
             server->releaseHeld();
             expectWhole(running, small, "the running reply");
         }},
        {"a WebSocket opened during a request",
         [&] {
             routes["/during"] = ScriptedReply::text(200, small).heldBack();
             // Lets the peer accept WebSocket upgrades on the same port as the held request.
             server->setTakesWebSockets(true);
             const Flight during = start("/during");
             ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->heldCount() == 1; }));
             int messages = 0;
             QString failure;
             // Counts binary and text messages alike and records the first failure description.
             const auto socket = WebSocketConnection::open(
                 QUrl(QStringLiteral("wss://") + server->authority() + "/live"), {}, 60000,
                 {[&](const QByteArray&) { ++messages; }, [&](const QString& description) { failure = description; }});
             ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->webSockets().hasPendingConnections(); }));
             std::unique_ptr<QWebSocket> peer(server->webSockets().nextPendingConnection());
             // More than a reply's headers may bring, while the request waits for its headers.
             for (int i = 0; i < 3; ++i) peer->sendBinaryMessage(QByteArray(512 * 1024, 'w'));
             // Three 512 KiB messages make 1.5 MiB, more than the 1048576-byte header bound in the
             // log line checked below, all arriving while the request still waits for its headers.
             EXPECT_TRUE(TestEnvironment::waitUntil([&] { return messages == 3 || !failure.isEmpty(); }));
             server->releaseHeld();
             expectWhole(during, small, "the request");
             // A fourth message after the request completed shows the WebSocket was neither
             // counted against the bound nor closed.
             peer->sendTextMessage(QStringLiteral("still there"));
             EXPECT_TRUE(TestEnvironment::waitUntil([&] { return messages == 4 || !failure.isEmpty(); }));
             EXPECT_EQ(failure, QString()) << "the WebSocket was cut";
         }},
        {"endless headers beside a legitimate reply",
         [&] {
             // The flood's headers never end, while the legitimate reply on another connection
             // must still arrive whole.
             routes["/flood"] = ScriptedReply::endlessHeaders();
             routes["/legitimate"] = ScriptedReply::text(200, small);
             // Stopped at its bound in bytes, the flood is told as too large at its time-out.
             QtHttpTransport::setTimeoutCapForTesting(5000);
             // Peak resident memory is reset and the current resident size taken as the baseline,
             // so VmHWM minus it gives the growth while the flood runs.
             ASSERT_TRUE(PeakMemory::reset());
             const long before = PeakMemory::statusKilobytes("VmRSS");
             // The flood counters are cumulative on the server, so their values before this row
             // are kept.
             const int closedBefore = server->endlessHeaders().closed;
             const qint64 writtenBefore = server->endlessHeaders().written;
             const Flight flood = start("/flood");
             const Flight legitimate = start("/legitimate");
             expectWhole(legitimate, small, "the legitimate reply");
             const HttpResponse stopped = outcome(flood);
             ASSERT_TRUE(stopped.error);
             // The flood ends as a bad server response.
             EXPECT_EQ(stopped.error->code, HttpTransport::kBadServerResponse) << stopped.error->description.toStdString();
             // The transport must also close the flood's connection, not merely stop reading from
             // it.
             EXPECT_TRUE(TestEnvironment::waitUntil([&] { return server->endlessHeaders().closed > closedBefore; }))
                 << "the flood's connection is still read";
             EXPECT_TRUE(logContains(QStringLiteral("HttpTransport: a reply's headers passed 1048576 bytes; its connection is closed")));
             // The growth must stay below 16 * 1024 kB (16 MiB) despite the endless stream of
             // header bytes.
             const long grown = PeakMemory::statusKilobytes("VmHWM") - before;
             std::cout << "endless headers: " << server->endlessHeaders().written - writtenBefore
                       << " bytes sent into the connection, peak resident growth " << grown << " kB\n";
             EXPECT_LT(grown, 16 * 1024) << "kB";
             // Sets the time-out cap back to 0 before the next row.
             QtHttpTransport::setTimeoutCapForTesting(0);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Routes are cleared per row, so a path left over from an earlier row answers 404.
        routes.clear();
        row.run();
    }
}

// With connections kept open at the server, three requests in sequence must share one TLS
// connection.
TEST_F(HttpConnectionsTest, TheNextRequestToAServerReusesTheConnectionOfTheLast) {
    server->setKeepsConnectionsOpen(true);
    routes["/reply"] = ScriptedReply::json(200, "{\"text\":\"ok\"}");
    for (int i = 0; i < 3; ++i) expectWhole(start("/reply"), "{\"text\":\"ok\"}", "a request in a row");
    EXPECT_EQ(server->encryptedConnections(), 1);
    // Two at once need two; afterwards both are there to be reused.
    const Flight first = start("/reply");
    // The second starts while the first is still running and so needs a connection of its own.
    const Flight second = start("/reply");
    expectWhole(first, "{\"text\":\"ok\"}", "the first at once");
    expectWhole(second, "{\"text\":\"ok\"}", "the second at once");
    expectWhole(start("/reply"), "{\"text\":\"ok\"}", "the request after them");
    // The request after them reuses one of the two, so no third connection is opened.
    EXPECT_LE(server->encryptedConnections(), 2);
    // A request to another server in between leaves the first server's connection open.
    const int before = server->encryptedConnections();
    // A second loopback server, reached by the same transport while the first one's connections
    // are idle.
    LoopbackHttpsServer other;
    ASSERT_TRUE(other.listen());
    other.setKeepsConnectionsOpen(true);
    Delivered<HttpResponse> elsewhere;
    transport.dataTask(HttpRequest{"GET", QUrl(QStringLiteral("https://") + other.authority() + "/x"), {}, {}, {}, 60000},
                       elsewhere.callback())
        ->resume();
    ASSERT_TRUE(elsewhere.wait());
    // Nothing routes "/x" at the other server; the test expects it to answer 404.
    EXPECT_EQ(elsewhere.value().statusCode, 404);
    expectWhole(start("/reply"), "{\"text\":\"ok\"}", "the request after another server's");
    // The count is unchanged: the request to the first server after the other one reused an open
    // connection.
    EXPECT_EQ(server->encryptedConnections(), before);
}

// The relay a guard puts between its manager and the servers: a connection from another
// process is closed unanswered, and onward the relay goes through the application's proxy.
TEST_F(HttpConnectionsTest, TheRelayServesOnlyThisProcessAndGoesOnThroughTheApplicationsProxy) {
    // route puts the guard's relay between the manager and the servers; the relay's port is read
    // back from the proxy the manager was given.
    ReplyHeaderGuard guard;
    QNetworkAccessManager manager;
    ASSERT_TRUE(guard.route(manager));
    const quint16 relayPort = manager.proxy().port();
    // A bare CONNECT for the loopback server, sent the same way by this process and by a child
    // process.
    const QByteArray connect = "CONNECT " + server->authority().toLatin1() + " HTTP/1.1\r\n\r\n";

    QTcpSocket own;
    own.connectToHost(QStringLiteral("127.0.0.1"), relayPort);
    own.write(connect);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return own.canReadLine(); }));
    // From this process the relay answers at once that the tunnel is established.
    EXPECT_EQ(own.readLine(), "HTTP/1.1 200 Connection established\r\n");

    // The child process opens the relay port through bash's /dev/tcp, writes the CONNECT, and
    // prints at most 12 bytes of any answer.
    QProcess other;
    other.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1 && printf '%2' >&3 && head -c 12 <&3")
                                                                      .arg(relayPort)
                                                                      .arg(QString::fromLatin1(connect).replace("\r\n", "\\r\\n"))});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return other.state() == QProcess::NotRunning; }));
    // The child printed nothing: its connection was closed with no answer.
    EXPECT_EQ(other.readAllStandardOutput(), QByteArray()) << "another process was answered";
    // Neither tunnel made the server see a TLS connection or request: the child's was closed and
    // this process never started TLS on its own.
    EXPECT_EQ(server->encryptedConnections() + server->requestCount(), 0);

    QTcpServer userProxy;
    ASSERT_TRUE(userProxy.listen(QHostAddress::LocalHost, 0));
    QByteArray asked;
    // The proxy collects what it is asked, answers 503 once a whole head has arrived, and
    // disconnects.
    QObject::connect(&userProxy, &QTcpServer::newConnection, &userProxy, [&] {
        QTcpSocket* socket = userProxy.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&asked, socket] {
            asked += socket->readAll();
            // A head may arrive over several reads, so nothing is answered before its blank line.
            if (!asked.contains("\r\n\r\n")) return;
            socket->write("HTTP/1.1 503 Service Unavailable\r\n\r\n");
            socket->disconnectFromHost();
        });
    });
    // Loopback addresses never go through a proxy: the host named here is one that never
    // resolves, and only the application's proxy on 127.0.0.1 is reached.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), userProxy.serverPort()));
    Delivered<HttpResponse> delivered;
    // The request names the unresolvable host, so only a proxy can carry it anywhere.
    transport.dataTask(HttpRequest{"GET", QUrl(QStringLiteral("https://api.example.invalid/v1/models")), {}, {}, {}, 60000},
                       delivered.callback())
        ->resume();
    EXPECT_TRUE(delivered.wait());
    // The proxy is reset before the checks, so a failed check cannot leave it in place.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    EXPECT_TRUE(delivered.count() && delivered.value().error);
    // The relay went on through the application's proxy with the host name unresolved and port
    // 443.
    EXPECT_TRUE(asked.startsWith("CONNECT api.example.invalid:443 HTTP/1.1\r\n")) << asked.toStdString();
}

// The relay stands in for the application's proxy: when that proxy fails, the request says how,
// as the network layer would have said it without the relay; a proxy that refuses the tunnel
// is named with the status it answered.
TEST_F(HttpConnectionsTest, AProxysOwnFailureIsToldAsItsCause) {
    // Each responder built here sends a status line with an empty body and closes the connection.
    auto closing = [](const QByteArray& statusLine) {
        return [statusLine](const QByteArray&) { return statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"; };
    };
    // Wants credentials, and takes none: every CONNECT is answered 407.
    AnsweringProxy demanding([](const QByteArray&) {
        return QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                          "Content-Length: 0\r\nConnection: close\r\n\r\n");
    });
    // Takes the credentials on the same connection, then blocks the host (a filtering proxy).
    AnsweringProxy filteringAfterLogin([](const QByteArray& head) {
        // The first 407 has a 12-byte body and no Connection: close, so the client can send its
        // credentials on the same connection and be answered 403 there.
        if (!head.contains("Proxy-Authorization: Basic "))
            return QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                              "Content-Length: 12\r\n\r\nlog in first");
        return QByteArray("HTTP/1.1 403 Blocked By Policy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    AnsweringProxy forbidding(closing("HTTP/1.1 403 Forbidden"));
    // Answers credentials it does not take with 401, not 407 (as tinyproxy does).
    AnsweringProxy unauthorizing([](const QByteArray& head) {
        // Without credentials it answers 407 and keeps the connection; credentials it does not
        // take are answered 401.
        if (!head.contains("Proxy-Authorization: Basic "))
            return QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                              "Content-Length: 0\r\n\r\n");
        return QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    AnsweringProxy notAllowing(closing("HTTP/1.1 405 Method Not Allowed"));
    AnsweringProxy notFinding(closing("HTTP/1.1 404 Not Found"));
    AnsweringProxy badGateway(closing("HTTP/1.1 502 Bad Gateway"));
    AnsweringProxy unavailable(closing("HTTP/1.1 503 Service Unavailable"));
    // An HTTP/1.0 status line with a status but no reason phrase.
    AnsweringProxy terse(closing("HTTP/1.0 403"));
    // Control and non-ASCII bytes in the reason: the expected description drops \x01 and \xff and
    // shows the tab as a space, giving "451 Unavailable For Legal Reasons".
    AnsweringProxy noisy(closing("HTTP/1.1 451 Unavailable\x01 For\tLegal\xff Reasons"));
    for (AnsweringProxy* proxy : {&demanding, &filteringAfterLogin, &forbidding, &unauthorizing, &notAllowing, &notFinding, &badGateway,
                                  &unavailable, &terse, &noisy})
        ASSERT_TRUE(proxy->listen(QHostAddress::LocalHost, 0));
    // The port was just freed, so connecting there is expected to be refused.
    QTcpServer closedPort;  // listened on once, so its port is free and nothing answers there
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost, 0));
    const quint16 nobodyThere = closedPort.serverPort();
    closedPort.close();

    // An HTTP proxy on loopback at the given proxy's port, with credentials only when a row gives
    // them.
    auto at = [](const AnsweringProxy& proxy, const QString& user = {}, const QString& password = {}) {
        return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort(), user, password);
    };
    const struct {
        const char* name;
        QNetworkProxy proxy;
        const AnsweringProxy* asked;
        int code;
        const char* description;
    } rows[] = {
        {"credentials required, none given", at(demanding), &demanding, HttpTransport::kProxyAuthenticationRequired,
         "The proxy server requires authentication."},
        {"credentials required, wrong ones given", at(demanding, "someone", "not-this-one"), &demanding,
         HttpTransport::kProxyAuthenticationRequired, "The proxy server requires authentication."},
        {"wrong credentials answered with 401", at(unauthorizing, "someone", "not-this-one"), &unauthorizing,
         HttpTransport::kProxyRefusedConnection, "The proxy server refused the connection (401 Unauthorized)."},
        {"a proxy name that does not resolve", QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.vellicor.invalid"), 3128),
         nullptr, HttpTransport::kCannotFindProxyHost, "A proxy server with the specified hostname could not be found."},
        {"no proxy at that port", QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), nobodyThere), nullptr,
         HttpTransport::kCannotConnectToProxy, "Could not connect to the proxy server."},
        {"403: the host blocked", at(forbidding), &forbidding, HttpTransport::kProxyRefusedConnection,
         "The proxy server refused the connection (403 Forbidden)."},
        {"403 once the credentials were taken on the same connection", at(filteringAfterLogin, "someone", "right"),
         &filteringAfterLogin, HttpTransport::kProxyRefusedConnection,
         "The proxy server refused the connection (403 Blocked By Policy)."},
        {"405", at(notAllowing), &notAllowing, HttpTransport::kProxyRefusedConnection,
         "The proxy server refused the connection (405 Method Not Allowed)."},
        {"404", at(notFinding), &notFinding, HttpTransport::kProxyRefusedConnection,
         "The proxy server refused the connection (404 Not Found)."},
        {"502", at(badGateway), &badGateway, HttpTransport::kProxyRefusedConnection,
         "The proxy server refused the connection (502 Bad Gateway)."},
        {"503", at(unavailable), &unavailable, HttpTransport::kProxyRefusedConnection,
         "The proxy server refused the connection (503 Service Unavailable)."},
        {"a status without a reason phrase", at(terse), &terse, HttpTransport::kProxyRefusedConnection,
         "The proxy server refused the connection (403)."},
        {"a reason phrase with control and non-ASCII bytes", at(noisy), &noisy, HttpTransport::kProxyRefusedConnection,
         "The proxy server refused the connection (451 Unavailable For Legal Reasons)."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The proxy's counter before the row, so the row proves it reached that proxy and not
        // another.
        const int askedBefore = row.asked ? row.asked->asked() : 0;
        // Wrong credentials still answered 407 are told as needing authentication; only a 401 or
        // another refusal is told as a refusal with its status.
        expectFailure(throughProxy(row.proxy), row.code, row.description);
        if (row.asked) {
            EXPECT_GT(row.asked->asked(), askedBefore) << "the proxy was never asked";
        }
    }
    // The filtering proxy was asked at least twice: once without credentials and once with them.
    EXPECT_GE(filteringAfterLogin.asked(), 2) << "the credentials were never sent";
}

// A proxy whose answer to the tunnel request never ends (its status line, its headers, or a
// refusal's body): the network layer is given no more of it than of a server's reply headers,
// the request fails saying so, and the proxy's connection is closed.
TEST_F(HttpConnectionsTest, AProxysAnswerWithoutEndIsCutAtTheBoundAndFailsTheRequest) {
    // The description expected when the proxy's answer passes the bound before its head ends.
    const QByteArray tooLarge = "The proxy server's answer to the tunnel request was larger than allowed.";
    // A 407 that announces a body of a thousand billion bytes, so its body never ends.
    const QByteArray demand =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
        "Content-Length: 1000000000000\r\n\r\n";
    const struct {
        const char* name;
        QByteArray head;
        int code;
        QByteArray description;
    } rows[] = {
        {"a status line without end", "HTTP/1.1 200 ", HttpTransport::kProxyAnswerTooLarge, tooLarge},
        {"a header without end after success", "HTTP/1.1 200 Connection established\r\nX-Filler: ",
         HttpTransport::kProxyAnswerTooLarge, tooLarge},
        // The network layer stops reading these soon after their status: what it read stays within the bound.
        {"a body without end asking for credentials", demand, HttpTransport::kProxyAuthenticationRequired,
         "The proxy server requires authentication."},
        {"a body without end refusing", "HTTP/1.1 403 Forbidden\r\nContent-Length: 1000000000000\r\n\r\n",
         HttpTransport::kProxyRefusedConnection, "The proxy server refused the connection (403 Forbidden)."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each proxy answers the tunnel request with the row's head and then keeps sending 64 KiB
        // runs of 'x'.
        AnsweringProxy proxy([&row](const QByteArray&) { return row.head; });
        proxy.floodWith(QByteArray(64 * 1024, 'x'));
        ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost, 0));
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));

        // What the network layer was given of the answer, as the guard's relay counts it.
        {
            ReplyHeaderGuard guard;
            QNetworkAccessManager manager;
            ASSERT_TRUE(guard.route(manager));
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(kUnresolvable)));
            guard.watch(reply.get(), std::chrono::seconds(60));
            // (Waiting stops at twice the bound, should the answer go on past it.)
            TestEnvironment::waitUntil(
                [&] { return reply->isFinished() || guard.proxyAnswerBytes() > 2 * ReplyHeaderGuard::kMaxHeaderBytes; });
            const bool finished = reply->isFinished();
            // Whatever the row, the relay gave the network layer no more than kMaxHeaderBytes of
            // the proxy's answer.
            EXPECT_LE(guard.proxyAnswerBytes(), ReplyHeaderGuard::kMaxHeaderBytes);
            ASSERT_TRUE(finished) << guard.proxyAnswerBytes() << " bytes of the answer given to the network layer";
            // A head that never ends is cut exactly at the bound and recorded as an answer that
            // was too large.
            if (row.code == HttpTransport::kProxyAnswerTooLarge) {
                EXPECT_EQ(guard.proxyFailure(), ReplyHeaderGuard::ProxyFailure::answerTooLarge);
                EXPECT_EQ(guard.proxyAnswerBytes(), ReplyHeaderGuard::kMaxHeaderBytes);
            }
        }
        // After the guard is gone, the proxy must see its connection closed.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return proxy.openConnections() == 0; })) << "the proxy's connection stays open";

        // throughProxy sets the same proxy again for the request through the transport.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        // Through the transport, each row fails with its own code and description.
        expectFailure(throughProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort())),
                      row.code, row.description.toStdString());
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return proxy.openConnections() == 0; })) << "the proxy's connection stays open";
    }
}

// A SOCKS5 proxy's refusal is told with its reason; a server it could not find or reach is
// told as the server's own failure; a port that answers in another protocol is no SOCKS5 proxy.
TEST_F(HttpConnectionsTest, ASocks5ProxysRefusalIsToldWithItsReason) {
    // Each row is the reply byte the refusing SOCKS5 proxy sends; bytes 1 to 3 are told as
    // refusals with their reason, 4 as a host that cannot be found, 5 as a server that cannot be
    // reached.
    const struct {
        quint8 reply;
        int code;
        const char* description;
    } rows[] = {
        {2, HttpTransport::kProxyRefusedConnection, "The proxy server refused the connection (connection not allowed by ruleset)."},
        {1, HttpTransport::kProxyRefusedConnection, "The proxy server refused the connection (general SOCKS server failure)."},
        {3, HttpTransport::kProxyRefusedConnection, "The proxy server refused the connection (network unreachable)."},
        {4, HttpTransport::kCannotFindHost, "A server with the specified hostname could not be found."},
        {5, HttpTransport::kCannotConnect, "Could not connect to the server."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply);
        RefusingSocksProxy proxy(row.reply);
        ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost, 0));
        expectFailure(throughProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxy.serverPort())),
                      row.code, row.description);
        // The transport asks each refusing proxy exactly once, without retrying.
        EXPECT_EQ(proxy.asked(), 1);
    }

    SCOPED_TRACE("an HTTP server's port");
    // A port that answers only in HTTP, so the SOCKS5 greeting gets no SOCKS5 reply.
    HttpOnlyPort httpOnly;
    ASSERT_TRUE(httpOnly.listen(QHostAddress::LocalHost, 0));
    expectFailure(throughProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), httpOnly.serverPort())),
                  HttpTransport::kProxyNotSocks5, "The proxy server did not answer as a SOCKS5 proxy.");
    // It was asked at least once before the request failed as not a SOCKS5 proxy.
    EXPECT_GE(httpOnly.asked(), 1);
}
}  // namespace
