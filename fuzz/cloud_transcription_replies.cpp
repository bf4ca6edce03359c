// Any bytes as a reply or error body of the cloud transcription services: every reader, and
// what a reader hands on as a transcript is trimmed and never empty.
#include "engines/cloud/CloudTranscriptionReplies.h"

#include <cstddef>
#include <cstdint>

namespace {
bool isTrimmedText(const QString& text) { return !text.isEmpty() && text == text.trimmed(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace CloudTranscriptionReplies;
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (const auto text = geminiCandidateText(document); text && !isTrimmedText(*text)) __builtin_trap();
    (void)geminiReplyError(document);
    (void)geminiUploadedFileURI(document);
    (void)geminiErrorMessage(body);

    for (bool diarize : {false, true}) {
        const auto read = metaTranscript(body, diarize);
        if (const auto* transcript = std::get_if<MetaTranscript>(&read); transcript && !isTrimmedText(transcript->text))
            __builtin_trap();
    }
    (void)metaErrorMessage(body);

    if (const auto text = openAIText(body); text && *text != text->trimmed()) __builtin_trap();
    (void)openAIErrorMessage(body);
    return 0;
}
