#include "engines/cloud/OpenAITranscriptionError.h"

// Placeholder until the OpenAI client lands: its own messages replace these.
QString OpenAITranscriptionError::errorDescription() const {
    switch (kind) {
    case Kind::system: return systemError.description;
    case Kind::apiError: return message;
    default: return QStringLiteral("OpenAI returned no usable transcript.");
    }
}
