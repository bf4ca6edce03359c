// Any bytes a realtime transcription service may send as one message.
#include "engines/cloud/OpenAILiveServerEvent.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray message = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const OpenAILiveServerEvent event = OpenAILiveServerEvent::parse(message);
    // What the client reads of an event must always be readable.
    if (event.type == OpenAILiveServerEvent::Type::ignored && !event.text.isEmpty()) __builtin_trap();
    (void)event.text.size();
    return 0;
}
