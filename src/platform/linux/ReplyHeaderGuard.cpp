// The header bounds of ReplyHeaderGuard, kept in the relay that the guard's manager reaches as
// its proxy: every byte the relay reads there belongs to the guard's one request.
#include "platform/ReplyHeaderGuard.h"

#include "platform/HttpTransport.h"
#include "platform/Log.h"
#include "platform/linux/ReplyRelay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <optional>
#include <vector>

struct ReplyHeaderGuard::State {
    QPointer<ReplyRelay> relay;  // the guard's own, on the guard's thread
    bool listening = false;
    std::atomic<Outcome> outcome{Outcome::none};
    std::atomic<int> cleanups{0};  // stopped replies whose connections are still being closed
    std::vector<std::function<void()>> whenSettled;

    ~State() {
        if (relay) relay->deleteLater();
    }
};

namespace {
// After a reply is stopped, the network layer may open a new connection and ask again: its
// connections are closed for as long as new ones keep coming, and this long after the last
// (looked at every kSettleTickMilliseconds).
constexpr qint64 kQuietMilliseconds = 1000;
constexpr int kSettleTickMilliseconds = 50;

// One watched reply: its headers' deadline and bound, and once it is stopped, the closing of
// its connections. Lives on the reply's thread and deletes itself when done.
class HeaderWatch : public QObject {
public:
    HeaderWatch(std::shared_ptr<ReplyHeaderGuard::State> state, QNetworkReply* reply, std::chrono::milliseconds deadline)
        : m_state(std::move(state)), m_reply(reply), m_deadlineMilliseconds(deadline.count()) {
        ReplyRelay* relay = m_state->relay;
        relay->startCounting(ReplyHeaderGuard::kMaxHeaderBytes);
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            if (!m_stopped && hasStatus()) headersArrived();
        });
        // An upload that moves shows the exchange alive: the deadline counts from the last bytes
        // that left for the server (what the network layer took may still wait in the tunnel).
        connect(relay, &ReplyRelay::sentOnward, this, [this] {
            if (!m_stopped) m_deadline.start();
        });
        // A reply that ended before its headers (aborted by its caller, say) leaves the network
        // layer reading them all the same: its connections are closed too.
        connect(reply, &QNetworkReply::finished, this, [this] {
            if (m_stopped) return;
            if (hasStatus()) headersArrived();
            else if (atBound()) stop(ReplyHeaderGuard::Outcome::tooLarge);
            else closeAll();
        });
        connect(reply, &QObject::destroyed, this, [this] {
            if (!m_stopped) closeAll();  // gone without a word: its connections go too
        });
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(int(m_deadlineMilliseconds));
        connect(&m_deadline, &QTimer::timeout, this, &HeaderWatch::deadlinePassed);
        m_deadline.start();
        connect(&m_settleTick, &QTimer::timeout, this, &HeaderWatch::lookWhetherSettled);
    }

private:
    bool hasStatus() const { return m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); }
    // The relay gave the network layer all the bound allows and the headers were not among it:
    // nothing more is read, so they never can be.
    bool atBound() const { return m_state->relay && m_state->relay->isAtBudget(); }

    void deadlinePassed() {
        // The network thread may have reported the headers to a reply whose thread has not
        // taken the report yet (a busy machine): it is taken first.
        QPointer<HeaderWatch> self(this);
        if (m_reply) QCoreApplication::sendPostedEvents(m_reply, QEvent::MetaCall);
        if (!self || m_stopped || !m_reply) return;
        stop(atBound() ? ReplyHeaderGuard::Outcome::tooLarge : ReplyHeaderGuard::Outcome::deadlinePassed);
    }

    void lookWhetherSettled() {
        ReplyRelay* relay = m_state->relay;
        const qint64 sinceClose = relay ? relay->millisecondsSinceLastClose() : -1;
        if (m_quiet.elapsed() >= kQuietMilliseconds && (sinceClose < 0 || sinceClose >= kQuietMilliseconds)) settled();
    }

    void headersArrived() {
        if (m_state->relay) m_state->relay->stopCounting();
        finish();
    }

    void closeAll() {
        m_stopped = true;
        m_deadline.stop();
        m_state->cleanups.fetch_add(1);
        m_quiet.start();
        m_settleTick.start(kSettleTickMilliseconds);
        if (m_state->relay) m_state->relay->closeAll();
    }

    void stop(ReplyHeaderGuard::Outcome outcome) {
        m_state->outcome = outcome;
        Log::line(outcome == ReplyHeaderGuard::Outcome::tooLarge
                      ? QStringLiteral("HttpTransport: a reply's headers passed %1 bytes; its connection is closed")
                            .arg(ReplyHeaderGuard::kMaxHeaderBytes)
                      : QStringLiteral("HttpTransport: a reply's headers did not end within %1 ms; its connection is closed")
                            .arg(m_deadlineMilliseconds));
        closeAll();
        // Closed first: the abort alone would leave the network layer reading the headers.
        if (m_reply) m_reply->abort();
    }

    void settled() {
        const std::shared_ptr<ReplyHeaderGuard::State> state = m_state;
        finish();
        if (state->cleanups.fetch_sub(1) != 1) return;
        for (auto& done : std::exchange(state->whenSettled, {})) done();
    }

    void finish() {
        m_deadline.stop();
        m_settleTick.stop();
        if (m_reply) m_reply->disconnect(this);
        if (m_state->relay) m_state->relay->disconnect(this);
        deleteLater();
    }

    std::shared_ptr<ReplyHeaderGuard::State> m_state;
    QPointer<QNetworkReply> m_reply;
    qint64 m_deadlineMilliseconds;
    QTimer m_deadline;
    QElapsedTimer m_quiet;
    QTimer m_settleTick;
    bool m_stopped = false;
};
}  // namespace

ReplyHeaderGuard::ReplyHeaderGuard() : m_state(std::make_shared<State>()) {
    m_state->relay = new ReplyRelay();
    m_state->listening = m_state->relay->listen();
}

ReplyHeaderGuard::~ReplyHeaderGuard() = default;

bool ReplyHeaderGuard::route(QNetworkAccessManager& manager) {
    if (!m_state->listening) return false;
    QNetworkProxy relay(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_state->relay->port());
    relay.setCapabilities(QNetworkProxy::TunnelingCapability | QNetworkProxy::HostNameLookupCapability);
    manager.setProxy(relay);
    return true;
}

void ReplyHeaderGuard::watch(QNetworkReply* reply, std::chrono::milliseconds deadline) {
    m_state->outcome = Outcome::none;
    new HeaderWatch(m_state, reply, deadline);
    // A reply aborted in its body (past its cap, cancelled, timed out) leaves its connection
    // bringing the rest until the network thread closes it, which may come after the next
    // request's count began: the bytes would count against that request's headers. Its
    // connections are closed at once instead, before anything else runs on this thread.
    QObject::connect(reply, &QNetworkReply::finished, m_state->relay, [relay = m_state->relay, reply] {
        if (relay && reply->error() == QNetworkReply::OperationCanceledError) relay->cutAll();
    });
}

ReplyHeaderGuard::Outcome ReplyHeaderGuard::outcome() const { return m_state->outcome.load(); }

void ReplyHeaderGuard::onTraffic(QObject* context, std::function<void(qint64)> sent, std::function<void(qint64)> received) {
    if (!m_state->relay) return;
    QObject::connect(m_state->relay, &ReplyRelay::sentOnward, context, std::move(sent));
    QObject::connect(m_state->relay, &ReplyRelay::receivedFromServer, context, std::move(received));
}

ReplyHeaderGuard::ProxyFailure ReplyHeaderGuard::proxyFailure() const {
    if (m_state->relay && m_state->relay->proxyAnswerTooLarge()) return ProxyFailure::answerTooLarge;
    if (m_state->relay && m_state->relay->proxyNotSocks5()) return ProxyFailure::notSocks5;
    if (proxyRefusal()) return ProxyFailure::tunnelRefused;
    const std::optional<QAbstractSocket::SocketError> failure = m_state->relay ? m_state->relay->onwardFailure() : std::nullopt;
    if (!failure) return ProxyFailure::none;
    switch (*failure) {
    case QAbstractSocket::ProxyNotFoundError: return ProxyFailure::hostNotFound;
    case QAbstractSocket::ProxyAuthenticationRequiredError: return ProxyFailure::credentialsRequired;
    case QAbstractSocket::ProxyConnectionRefusedError: return ProxyFailure::refused;
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyProtocolError: return ProxyFailure::other;
    default: return ProxyFailure::none;  // the server's own failure, told by the network layer
    }
}

std::optional<AppError> ReplyHeaderGuard::proxyError() const {
    switch (proxyFailure()) {
    case ProxyFailure::none: return std::nullopt;
    case ProxyFailure::hostNotFound: return HttpTransport::makeError(HttpTransport::kCannotFindProxyHost);
    case ProxyFailure::credentialsRequired: return HttpTransport::makeError(HttpTransport::kProxyAuthenticationRequired);
    case ProxyFailure::refused:
    case ProxyFailure::other: return HttpTransport::makeError(HttpTransport::kCannotConnectToProxy);
    case ProxyFailure::tunnelRefused:
        if (const std::optional<ProxyStatusLine> refusal = proxyRefusal())
            return HttpTransport::makeProxyRefusal(refusal->status, refusal->reason);
        return HttpTransport::makeError(HttpTransport::kProxyRefusedConnection);
    case ProxyFailure::answerTooLarge: return HttpTransport::makeError(HttpTransport::kProxyAnswerTooLarge);
    case ProxyFailure::notSocks5: return HttpTransport::makeError(HttpTransport::kProxyNotSocks5);
    }
    return std::nullopt;
}

qint64 ReplyHeaderGuard::proxyAnswerBytes() const {
    return m_state->relay ? m_state->relay->proxyAnswerBytes() : 0;
}

std::optional<ProxyStatusLine> ReplyHeaderGuard::proxyRefusal() const {
    return m_state->relay ? m_state->relay->proxyRefusal() : std::nullopt;
}

void ReplyHeaderGuard::settle() {
    while (m_state->cleanups.load() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool ReplyHeaderGuard::isSettled() const { return m_state->cleanups.load() == 0; }

void ReplyHeaderGuard::whenSettled(std::function<void()> done) {
    if (isSettled()) done();
    else m_state->whenSettled.push_back(std::move(done));
}

QString ReplyHeaderGuard::describe(Outcome outcome, std::chrono::milliseconds deadline) {
    switch (outcome) {
    case Outcome::tooLarge:
        return QStringLiteral("the server's reply headers passed %1 MiB").arg(kMaxHeaderBytes >> 20);
    case Outcome::deadlinePassed:
        return QStringLiteral("the server's reply headers did not arrive within %1 seconds")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
    case Outcome::none: break;
    }
    return {};
}
