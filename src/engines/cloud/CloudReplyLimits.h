#pragma once

#include <QtGlobal>

// The most each kind of cloud reply may hold; the transport stops reading a body past its
// cap and the client fails the request (HttpRequest::maxResponseBytes).
namespace CloudReplyLimits {
// A transcript, or its translation, as JSON. The longest recording any engine is given is a
// 2 GB file: as 16 kHz 16-bit mono (what Meta receives) that is 18.6 hours, or about 1.7 MB
// of text at a fast 25 characters a second. Diarized turns with speaker labels, and JSON
// escapes of up to 6 bytes a character, stay below 16 MiB; Gemini's output-token limit and
// OpenAI's 25 MB upload limit keep their replies far smaller still.
inline constexpr qint64 kTranscriptBytes = 16 << 20;
// A key check's model list: tens of KiB from every provider.
inline constexpr qint64 kModelListBytes = 1 << 20;
// The upload's start and finalize steps and the deletion answer with a file's metadata
// (a few hundred bytes) or nothing.
inline constexpr qint64 kFileMetadataBytes = 64 << 10;
}  // namespace CloudReplyLimits
