// Another application's clipboard values as they arrive in pieces: whatever the pieces, each
// value read whole is the bytes sent, whether held on its own or shared with an earlier one.
#include "platform/PasteboardReadBudget.h"

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

// Records: a kind byte (even: a piece of the present value, odd: the value ends), then, for a
// piece, a length byte and that many bytes (or what is left).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PasteboardReadBudget budget;
    std::optional<ArrivingValue> value(std::in_place, budget);
    QByteArray sent;
    size_t at = 0;
    while (at < size) {
        const uint8_t kind = data[at++];
        if (kind % 2 == 1) {
            const std::optional<QByteArray> whole = value->finish();
            if (!whole || *whole != sent) std::abort();
            value.emplace(budget);
            sent.clear();
            continue;
        }
        if (at >= size) break;
        const size_t announced = data[at++];
        const size_t length = std::min<size_t>(announced, size - at);
        const char* piece = reinterpret_cast<const char*>(data + at);
        if (!value->append(piece, qsizetype(length))) std::abort();  // far below the budget
        sent.append(piece, qsizetype(length));
        at += length;
    }
    return 0;
}
