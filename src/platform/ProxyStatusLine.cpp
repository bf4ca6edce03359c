/*
 * Parses a proxy's answer into a ProxyStatusLine. For an HTTP CONNECT it reads the status line and
 * cuts the reason down to a short printable phrase. For SOCKS5 it finds the reply byte and turns
 * it into success, an incomplete answer, a wrong protocol or a named refusal.
 */
#include "platform/ProxyStatusLine.h"

#include <QRegularExpression>

std::optional<ProxyStatusLine> ProxyStatusLine::read(QByteArrayView line) {
    // The bound is checked before the trailing CR is chopped, so it covers the raw line.
    if (line.size() > kMaxLineBytes) return std::nullopt;
    if (line.endsWith('\r')) line.chop(1);
    // This accepts only HTTP/1.x with a status from 100 to 599. The reason is optional and may
    // hold any bytes, which the loop below filters.
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[0-9] ([1-5][0-9][0-9])(?: (.*))?$"),
                                               QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = statusLine.match(QString::fromLatin1(line));
    if (!match.hasMatch()) return std::nullopt;
    ProxyStatusLine read;
    read.status = match.captured(1).toInt();
    // The proxy's words go on a page: a tab reads as a space, other control and non-ASCII
    // characters are dropped.
    for (const QChar character : match.captured(2)) {
        // The cap is tested before each character is added, so at most 80 are kept, and
        // simplified() can only shorten them.
        if (read.reason.size() == kMaxReasonCharacters) break;
        if (character == u'\t') read.reason += u' ';
        else if (character.unicode() >= 0x20 && character.unicode() < 0x7f) read.reason += character;
    }
    read.reason = read.reason.simplified();
    return read;
}

Socks5Answers Socks5Answers::read(QByteArrayView answers) {
    constexpr char kVersion = 0x05;
    constexpr char kLoginMethod = 0x02;
    // When login (0x02) is chosen, two login bytes come before the reply, so the reply starts at
    // index 4; otherwise it starts at 2. For example, 05 02 01 00 05 01 puts outcome 01 at index
    // 5.
    const qsizetype replyAt = answers.size() >= 2 && answers[1] == kLoginMethod ? 4 : 2;
    const bool versionsMatch = (answers.isEmpty() || answers[0] == kVersion) &&
                               (answers.size() <= replyAt || answers[replyAt] == kVersion);
    if (!versionsMatch) return {true, std::nullopt, true};
    // The versions seen so far fit, but the outcome byte has not arrived, so the answer is not
    // complete yet.
    if (answers.size() < replyAt + 2) return {};
    QString reason;
    switch (quint8(answers[replyAt + 1])) {
    case 0x00:
    case 0x04:
    case 0x05: return {true, std::nullopt, false};
    case 0x01: reason = QStringLiteral("general SOCKS server failure"); break;
    case 0x02: reason = QStringLiteral("connection not allowed by ruleset"); break;
    case 0x03: reason = QStringLiteral("network unreachable"); break;
    case 0x06: reason = QStringLiteral("TTL expired"); break;
    case 0x07: reason = QStringLiteral("command not supported"); break;
    case 0x08: reason = QStringLiteral("address type not supported"); break;
    default: reason = QStringLiteral("SOCKS5 reply %1").arg(quint8(answers[replyAt + 1])); break;
    }
    return {true, ProxyStatusLine{0, reason}, false};
}
