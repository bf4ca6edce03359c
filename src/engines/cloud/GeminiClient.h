#pragma once

#include "engines/cloud/GeminiError.h"
#include "engines/cloud/TranscriptionResult.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// Gemini transcription and translation. Placeholder until the cloud client lands: every
// transcription fails as unavailable and no translation comes back.
class GeminiClient {
public:
    using Result = TranscriptionResult<GeminiError>;
    using Completion = std::function<void(const Result&)>;
    using TranslationCompletion = std::function<void(const std::optional<QString>&)>;

    static GeminiClient& shared();

    void cancel();
    void transcribe(const QUrl& audioURL, const QString& apiKey, bool isSmart, Completion completion);
    void translate(const QString& text, const QStringList& targetLanguages, const QString& apiKey, int attempt,
                   TranslationCompletion completion);
};
