// Any bytes as a reply body sent with "Content-Encoding: gzip", arriving in two pieces, under
// a cap of 1 B to 1 MiB: the inflated body never passes the cap by more than the one byte
// that shows it passed, and a body that passed it, inflated or as it came, is reported so.
#include "platform/linux/GzipReplyDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const qint64 cap = qint64(1) << (data[0] % 21);
    const char* input = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;
    const size_t split = length == 0 ? 0 : data[1] % (length + 1);

    GzipReplyDecoder decoder;
    QByteArray body;
    size_t given = split;
    auto outcome = decoder.append(QByteArrayView(input, qsizetype(split)), body, cap);
    if (outcome == GzipReplyDecoder::Outcome::readable) {
        given = length;
        outcome = decoder.append(QByteArrayView(input + split, qsizetype(length - split)), body, cap);
    }
    if (body.size() > cap + 1) __builtin_trap();
    const bool pastCap = body.size() > cap || qint64(given) > cap;
    if (pastCap != (outcome == GzipReplyDecoder::Outcome::tooLarge)) __builtin_trap();
    if (outcome != GzipReplyDecoder::Outcome::readable && decoder.isComplete()) __builtin_trap();
    return 0;
}
