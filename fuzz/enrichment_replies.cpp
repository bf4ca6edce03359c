// Both enrichment reply readers, and the error-message reader, on arbitrary bytes.
#include "automation/EnrichmentReplies.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)EnrichmentReplies::parseGeminiBody(body);
    (void)EnrichmentReplies::parseOpenAIBody(body);
    (void)EnrichmentReplies::apiErrorMessage(body);
    return 0;
}
