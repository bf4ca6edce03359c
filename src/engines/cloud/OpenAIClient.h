#pragma once

#include "engines/cloud/OpenAITranscriptionError.h"
#include "engines/cloud/TranscriptionResult.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

// OpenAI file transcription. Placeholder until the cloud client lands: every
// transcription fails as unavailable.
class OpenAIClient {
public:
    using Result = TranscriptionResult<OpenAITranscriptionError>;
    using Completion = std::function<void(const Result&)>;

    static OpenAIClient& shared();

    void transcribe(const QUrl& audioURL, const QString& apiKey, bool isSmart, const QStringList& customVocabulary,
                    Completion completion);
    void cancel();
};
