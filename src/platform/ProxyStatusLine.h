#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

// The first line of an HTTP proxy's answer to a CONNECT ("HTTP/1.1 403 Forbidden"): its
// status and reason phrase.
struct ProxyStatusLine {
    // Longer lines are no status line of any proxy; a reader stops collecting one there.
    static constexpr qsizetype kMaxLineBytes = 8 * 1024;
    // A reason phrase is shown to the user: its printable ASCII, at most this long.
    static constexpr qsizetype kMaxReasonCharacters = 80;

    int status = 0;
    QString reason;  // may be empty

    bool isSuccess() const { return status >= 200 && status < 300; }

    // `line` without its line break; none when it is not a status line or is too long.
    static std::optional<ProxyStatusLine> read(QByteArrayView line);
};

// A SOCKS5 proxy's answers to a connection: its choice of method, a login's outcome when it
// chose one, then its reply to the connection request, whose second byte is the outcome. The
// choice and the reply each begin with the protocol's version, 5.
struct Socks5Answers {
    // No more of them than this is ever needed.
    static constexpr qsizetype kMaxBytes = 6;

    bool complete = false;  // the reply's outcome is among them, or they are no SOCKS5 answers
    // A refusal of the proxy's own, named by its reason (status 0); none for success and for
    // the server's own failure (not found, refusing), which Qt names as such.
    std::optional<ProxyStatusLine> refusal;
    // A version byte was not 5: the port speaks something else (an HTTP server, say).
    bool notSocks5 = false;

    static Socks5Answers read(QByteArrayView answers);
};
