#pragma once

#include "platform/ProxyStatusLine.h"
#include "platform/ReplyHeaderGuard.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <algorithm>
#include <optional>

class RelayTunnel;

// A tunnelling proxy on 127.0.0.1 that one QNetworkAccessManager reaches by HTTP CONNECT, so
// that every connection the manager opens passes through here and is known to be that
// manager's: the network layer shows neither its connections nor the bytes it reads. The
// relay only passes bytes (TLS stays end to end between the network layer and the server),
// holds at most a few of its pieces per direction, and takes connections from this process
// only. Onward it goes the way the manager would have gone: directly, or through the proxy
// Qt's proxy configuration gives for the address (by default the one the environment names;
// through a tap that bounds the proxy's answers before a tunnel opens and keeps an HTTP proxy's
// status, so that a refusal is told with it).
//
// What the relay moves is the request's true progress: bytes count as sent once they left for
// the server (or the application's proxy), not when the network layer handed them to the tunnel.
//
// Lives on the thread that made it, which must run its event loop.
class ReplyRelay : public QObject {
    Q_OBJECT
public:
    // The most the relay reads from one side before the other has taken it.
    static constexpr qint64 kPieceBytes = 64 * 1024;
    // What the network layer is given of the application's proxy's answers before a tunnel
    // opens (status lines, headers and bodies, on all of a request's connections): as much as
    // of a server's reply headers. Qt reads such an answer without a bound of its own.
    static constexpr qint64 kMaxProxyAnswerBytes = ReplyHeaderGuard::kMaxHeaderBytes;

    explicit ReplyRelay(QObject* parent = nullptr);
    ~ReplyRelay() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }

    // From now on the bytes read from the servers are counted, and reading stops once they
    // reach `budget`, until stopCounting().
    void startCounting(qint64 budget);
    void stopCounting();
    // Counting reached its budget: nothing more is read from the servers.
    bool isAtBudget() const { return m_counting && m_counted >= m_budget; }

    // Why the last onward connection failed before its tunnel opened (the application's proxy
    // not found, wanting credentials, ...), since startCounting(); none when none failed.
    std::optional<QAbstractSocket::SocketError> onwardFailure() const { return m_onwardFailure; }
    // The status the application's HTTP proxy refused the last onward tunnel with (any but
    // success and 407), since startCounting(); none when it refused none.
    std::optional<ProxyStatusLine> proxyRefusal() const { return m_proxyRefusal; }
    // The proxy's answers went on past kMaxProxyAnswerBytes before a tunnel opened, since
    // startCounting(): that connection was closed.
    bool proxyAnswerTooLarge() const { return m_proxyAnswerTooLarge; }
    // Bytes of the proxy's answers given to the network layer before a tunnel opened, since
    // startCounting().
    qint64 proxyAnswerBytes() const { return m_proxyAnswerBytes; }
    // The application's SOCKS5 proxy answered in another protocol, since startCounting().
    bool proxyNotSocks5() const { return m_proxyNotSocks5; }

    // Closes every tunnel at once, and from now on every new connection as it comes.
    void closeAll();
    // Closes every tunnel at once; new connections are taken as before.
    void cutAll();
    // Time since the relay last closed a connection (valid once it closed one).
    qint64 millisecondsSinceLastClose() const { return m_lastClose.isValid() ? m_lastClose.elapsed() : -1; }

    // For the tunnels.
    qint64 allowance() const;
    void count(qint64 bytes) { m_counted += bytes; }
    void forget(RelayTunnel* tunnel);
    void noteOnwardFailure(QAbstractSocket::SocketError error, std::optional<ProxyStatusLine> refusal = std::nullopt) {
        m_onwardFailure = error;
        m_proxyRefusal = std::move(refusal);
    }
    qint64 proxyAnswerRoom() const { return std::max<qint64>(0, kMaxProxyAnswerBytes - m_proxyAnswerBytes); }
    void countProxyAnswer(qint64 bytes) { m_proxyAnswerBytes += bytes; }
    void noteProxyAnswerTooLarge() { m_proxyAnswerTooLarge = true; }
    void noteProxyNotSocks5() { m_proxyNotSocks5 = true; }

signals:
    // Bytes that left towards a server (taken by the system for sending), and bytes that came
    // from one; each as it happens.
    void sentOnward(qint64 bytes);
    void receivedFromServer(qint64 bytes);

private:
    void accept();

    QTcpServer m_server;
    QList<QPointer<RelayTunnel>> m_tunnels;
    bool m_counting = false;
    qint64 m_budget = 0;
    qint64 m_counted = 0;
    bool m_refusing = false;
    QElapsedTimer m_lastClose;
    std::optional<QAbstractSocket::SocketError> m_onwardFailure;
    std::optional<ProxyStatusLine> m_proxyRefusal;
    qint64 m_proxyAnswerBytes = 0;
    bool m_proxyAnswerTooLarge = false;
    bool m_proxyNotSocks5 = false;
};
