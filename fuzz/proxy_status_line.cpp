// Any bytes as the first line of an HTTP proxy's answer to a tunnel request: a status line
// read from them has a status from 100 to 599 and a reason phrase of at most 80 printable
// ASCII characters, with no space at either end. The same bytes as a SOCKS5 proxy's answers:
// a refusal read from them comes only with the reply's outcome, and names a reason; answers
// that are no SOCKS5 answers end the reading and are no refusal.
#include "platform/ProxyStatusLine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView line(reinterpret_cast<const char*>(data), qsizetype(size));
    const Socks5Answers socks = Socks5Answers::read(line.first(std::min(line.size(), Socks5Answers::kMaxBytes)));
    if (socks.refusal && (!socks.complete || socks.refusal->status != 0 || socks.refusal->reason.isEmpty())) __builtin_trap();
    if (socks.notSocks5 && (!socks.complete || socks.refusal)) __builtin_trap();
    const std::optional<ProxyStatusLine> read = ProxyStatusLine::read(line);
    if (!read) return 0;
    if (read->status < 100 || read->status > 599) __builtin_trap();
    if (read->reason.size() > ProxyStatusLine::kMaxReasonCharacters) __builtin_trap();
    for (const QChar character : read->reason)
        if (character.unicode() < 0x20 || character.unicode() >= 0x7f) __builtin_trap();
    if (read->reason != read->reason.trimmed()) __builtin_trap();
    return 0;
}
