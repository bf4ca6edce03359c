#pragma once

#include "transcription/EnrichmentState.h"
#include "transcription/TranscriptionDiagnostics.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QUuid>
#include <optional>

// One finished transcription in the history. Several parts of the application read
// and write the stored array, so its JSON form is fixed: keys are the field names,
// dates are seconds since 1 January 2001 UTC, ids upper-case UUID strings, absent
// optionals leave their key out, and a missing or ill-typed required field makes the
// record (and so the stored array) unreadable.
struct HistoryItem {
    QUuid id;
    QDateTime date;         // when the transcription finished
    double duration = 0;    // seconds of recorded audio
    qint64 wordCount = 0;   // countWords(text)
    QString text;           // the delivered transcript, without its translation
    std::optional<QString> rawText;          // the provider's words before local cleanup
    std::optional<QString> translationText;  // all target languages as one text
    QStringList targetLanguages;
    double estimatedCost = 0;  // US dollars, full precision
    QString engine;            // a provider's display name or a variant such as "Local Whisper → English"
    std::optional<QString> enrichmentText;
    std::optional<QString> enrichmentProvider;
    std::optional<EnrichmentState> enrichmentState;  // absent: no enrichment was asked for
    std::optional<QString> enrichmentError;
    std::optional<double> enrichmentEstimatedCost;  // US dollars
    std::optional<TranscriptionDiagnostics> diagnostics;

    // What "Copy Entry" puts on the clipboard: the text, then the translation and the
    // enrichment when they are not blank, separated by "\n\n---\n\n".
    QString combinedText() const;

    QJsonObject toJson() const;
    static std::optional<HistoryItem> fromJson(const QJsonValue& value);

    // The stored form of a whole history: compact UTF-8 JSON text of an array.
    static QByteArray encodeArray(const QList<HistoryItem>& items);
    // None when the bytes are not a JSON array or any element is unreadable.
    static std::optional<QList<HistoryItem>> decodeArray(const QByteArray& bytes);

    bool operator==(const HistoryItem&) const = default;
};
