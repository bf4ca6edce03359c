#pragma once

#include "engines/cloud/MetaError.h"
#include "engines/cloud/TranscriptionResult.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

// Meta speech-to-text. Placeholder until the cloud client lands: every transcription fails
// as unavailable.
class MetaClient {
public:
    using Result = TranscriptionResult<MetaError>;
    using Completion = std::function<void(const Result&)>;

    static MetaClient& shared();

    void transcribe(const QUrl& audioURL, const QString& apiKey, bool diarize, const QStringList& keywords,
                    Completion completion);
    void cancel();
};
