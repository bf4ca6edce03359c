// Both enrichment reply readers, and the error-message reader, on arbitrary bytes.
#include "automation/EnrichmentRequests.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)EnrichmentRequests::parseGeminiBody(body);
    (void)EnrichmentRequests::parseOpenAIBody(body);
    (void)EnrichmentRequests::apiErrorMessage(body);
    return 0;
}
