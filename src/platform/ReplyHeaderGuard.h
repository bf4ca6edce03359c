#pragma once

#include "platform/AppError.h"
#include "platform/ProxyStatusLine.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// Bounds the headers of an HTTP reply, in time and in bytes. The network layer (Qt 6.4) reads
// and keeps every header line before it reports that the headers arrived, counts them against
// nothing, and goes on reading them after the reply was aborted (again on a new connection
// when the first one drops): a peer that never ends its headers could make the process hold
// gigabytes. A guard carries the connections of one network access manager through a relay of
// its own (route()), so it knows them for certain, and no other request's: the relay stops
// reading a watched reply's connections at kMaxHeaderBytes until the headers arrive.
//
// The bound is judged by what the network layer was given, never by how soon it says so: the
// relay waits at the bound for the headers' report, however late it comes (the network layer
// reports them from another thread, after it read them). Headers within the bound are reported
// in the end; headers without end never are, since nothing more is read. A reply that reaches
// its deadline (or its caller's time-out) with the bound reached and no headers failed as too
// large; the guard then closes its manager's connections and aborts the reply, and it keeps
// closing the connections its manager opens anew from then on.
//
// One request at a time per guard: a guard counts every connection of its manager as the
// watched reply's. Call route() before the manager sends anything, then watch() each
// request's reply as it starts; a redirect followed as a request of its own is watched with a
// deadline of its own.
class ReplyHeaderGuard {
public:
    enum class Outcome { none, deadlinePassed, tooLarge };

    // What the process may read of a reply's connections before the reply has its headers, the
    // TLS layer's bytes included, and the start of the body the network layer reads before it
    // reports the headers: far above any real reply's headers (a few KiB), far below what hurts.
    static constexpr qint64 kMaxHeaderBytes = 1024 * 1024;

    // Opens the guard's relay on the calling thread, whose event loop carries its bytes.
    ReplyHeaderGuard();
    ~ReplyHeaderGuard();
    ReplyHeaderGuard(const ReplyHeaderGuard&) = delete;
    ReplyHeaderGuard& operator=(const ReplyHeaderGuard&) = delete;

    // Sends every request of `manager` through the guard's relay. False when the relay
    // could not listen; the manager is then left as it was and must not be used.
    bool route(QNetworkAccessManager& manager);
    // Watches `reply`, sent by the routed manager, until its headers have arrived or it
    // finished; the deadline counts from now, or from the last bytes of the request that left
    // for the server. Call on the guard's thread, which must run its event loop meanwhile.
    void watch(QNetworkReply* reply, std::chrono::milliseconds deadline);
    // Why the last watched reply was stopped, if it was. A reply that ended otherwise (its
    // caller's time-out, say) with the bound reached and no headers is tooLarge too.
    Outcome outcome() const;

    // What the relay moves, until `context` goes: `sent` with each count of bytes that left
    // for a server (taken by the system for sending, not merely by the network layer),
    // `received` with each count that came from one. Runs on the guard's thread.
    void onTraffic(QObject* context, std::function<void(qint64)> sent, std::function<void(qint64)> received);
    // How the application's proxy failed the last watched request, when it did.
    // tunnelRefused: the proxy answered the tunnel request with a status it names.
    // answerTooLarge: its answers before a tunnel opened passed kMaxHeaderBytes.
    // notSocks5: a SOCKS5 proxy's port answered in another protocol.
    enum class ProxyFailure { none, hostNotFound, credentialsRequired, refused, other, tunnelRefused, answerTooLarge, notSocks5 };
    ProxyFailure proxyFailure() const;
    // That failure as HttpTransport tells it (its kind, and a refusal's status and reason), for
    // every request that goes through the application's proxy; none when it did not fail.
    std::optional<AppError> proxyError() const;
    // Bytes of the application's proxy's answers the network layer was given before a tunnel
    // opened, for the last watched request: never more than kMaxHeaderBytes.
    qint64 proxyAnswerBytes() const;
    // The status and reason phrase of a tunnelRefused failure.
    std::optional<ProxyStatusLine> proxyRefusal() const;
    // Turns the calling thread's event loop until the connections of a stopped reply are closed
    // for good (at once when none was stopped); for a caller whose thread stops turning it next.
    void settle();
    // Whether the connections of a stopped reply are closed for good (true when none was
    // stopped); `done` runs once they are, at once when they are already.
    bool isSettled() const;
    void whenSettled(std::function<void()> done);

    // A clear sentence for an outcome other than none, for error messages.
    static QString describe(Outcome outcome, std::chrono::milliseconds deadline);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
