#pragma once

#include "history/HistoryItem.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

class Defaults;

// The values the Test Window derives on every redraw, kept apart from the widgets.
namespace TestWindowModel {
QString placeholder();
// "Listening…", "Transcribing…" or "Ready".
QString statusText(bool recording, bool transcribing);
// The live words while recording (for the live result modes), else the result.
QString displayedText(bool recording, qint64 liveResultMode, const QString& liveTranscript, const QString& resultText);
// A result that is neither empty nor the placeholder.
bool hasResult(const QString& resultText);
// The entries whose transcript, translation or enrichment contains the trimmed search
// (ignoring case); all of them for a blank search.
QList<HistoryItem> filteredHistory(const QList<HistoryItem>& history, const QString& search);
// Whether one entry passes that search.
bool historyItemMatches(const HistoryItem& item, const QString& search);

// Hotkey panel: the advice under the test. Where another program or shortcut holds the
// default hotkey's keys (`defaultKeysHeld`), it does not suggest them.
QString hotkeyTestAdvice(bool defaultKeysHeld);

// Engine panel.
QString vocabularyHintText(qint64 engine);
// What keeps the engine from a test now; none when it can run. A missing key entry counts
// as no key.
std::optional<QString> testReadinessMessage(qint64 engine, const QHash<QString, bool>& savedKeyAvailability,
                                            const Defaults& store);
// The entries stored under "CustomVocabulary" as stored, blanks and repeats included.
qint64 vocabularyCount(const Defaults& store);

// Clearing the history from the Log panel. Recoverable audio is never touched.
struct ClearOutcome {
    int deletedFiles = 0;
    int failedFiles = 0;
};
ClearOutcome clearHistory(bool deleteExportedFiles);
// What the page says after clearing; none when every file went.
std::optional<QString> clearOutcomeMessage(const ClearOutcome& outcome);
}  // namespace TestWindowModel
