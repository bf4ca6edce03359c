#include "platform/ProxyStatusLine.h"

#include <QRegularExpression>

std::optional<ProxyStatusLine> ProxyStatusLine::read(QByteArrayView line) {
    if (line.size() > kMaxLineBytes) return std::nullopt;
    if (line.endsWith('\r')) line.chop(1);
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[0-9] ([1-5][0-9][0-9])(?: (.*))?$"),
                                               QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = statusLine.match(QString::fromLatin1(line));
    if (!match.hasMatch()) return std::nullopt;
    ProxyStatusLine read;
    read.status = match.captured(1).toInt();
    // The proxy's words go on a page: a tab reads as a space, other control and non-ASCII
    // characters are dropped.
    for (const QChar character : match.captured(2)) {
        if (read.reason.size() == kMaxReasonCharacters) break;
        if (character == u'\t') read.reason += u' ';
        else if (character.unicode() >= 0x20 && character.unicode() < 0x7f) read.reason += character;
    }
    read.reason = read.reason.simplified();
    return read;
}
