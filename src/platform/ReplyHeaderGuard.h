#pragma once

#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

class QNetworkReply;

// Bounds the headers of an HTTP reply, in time and in bytes. The network layer (Qt 6.4) reads
// and keeps every header line before it reports that the headers arrived, counts them against
// nothing, and goes on reading them after the reply was aborted (even after its manager is
// gone, and again on a new connection when the first one drops): a peer that never ends its
// headers could make the process hold gigabytes. A guard watches the connections opened since
// it was made to its reply's host and port, and when a reply's headers pass kMaxHeaderBytes or
// its deadline, it closes those connections at the socket (again for any the network layer
// opens anew, for a short while) and aborts the reply.
//
// Make the guard before the first request is sent (it notes the connections that are not
// its own), then watch() each request's reply as it starts; a redirect followed as a request
// of its own is watched with a deadline of its own.
class ReplyHeaderGuard {
public:
    enum class Outcome { none, deadlinePassed, tooLarge };

    // What the process may read of a reply's connection before the reply has its headers, the
    // TLS layer's bytes included, and the start of the body the network layer reads before it
    // reports the headers: far above any real reply's headers (a few KiB), far below what hurts.
    static constexpr qint64 kMaxHeaderBytes = 1024 * 1024;

    ReplyHeaderGuard();
    ~ReplyHeaderGuard();
    ReplyHeaderGuard(const ReplyHeaderGuard&) = delete;
    ReplyHeaderGuard& operator=(const ReplyHeaderGuard&) = delete;

    // Watches `reply` to `url` until its headers have arrived or it finished; the deadline
    // counts from now, or from the request body's last step while one is sent. Call on the
    // reply's thread, which must run its event loop meanwhile.
    void watch(QNetworkReply* reply, const QUrl& url, std::chrono::milliseconds deadline);
    // Why the last watched reply was stopped, if it was.
    Outcome outcome() const;
    // Turns the calling thread's event loop until the connections of a stopped reply are closed
    // for good (at once when none was stopped); for a caller whose thread stops turning it next.
    void settle();

    // A clear sentence for an outcome other than none, for error messages.
    static QString describe(Outcome outcome, std::chrono::milliseconds deadline);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
