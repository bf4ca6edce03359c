#pragma once

#include "history/DictationLengthSummary.h"
#include "history/HistoryItem.h"
#include "history/ProviderUsageSummary.h"
#include "history/UsageAggregate.h"
#include "transcription/TranscriptionProvider.h"
#include "transcription/UsageQuantities.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <utility>

// The one place that reads and writes the transcription history, the per-provider
// usage (all-time and per month in the standard settings store, and for this run in
// memory), the enrichment state of history records and the exported transcript files;
// it also formats durations and costs for every view.
//
// Main thread only: the store holds no lock, and a caller's load-modify-save sequence
// (adding a record, an enrichment update) must not interleave with another. Every
// operation reads the stored value afresh, except the history while a save of it is
// being written; otherwise only the session usage lives in memory.
// Persistence failures are not reported: an unreadable history reads as empty and an
// unreadable usage map is rebuilt from the history.
class UsageTracker {
public:
    UsageTracker() = delete;

    static constexpr const char* kHistoryKey = "TranscriptionHistory";
    static constexpr const char* kAllTimeUsageKey = "AllTimeProviderUsage";
    static constexpr const char* kMonthlyUsageKey = "MonthlyProviderUsage";
    static constexpr const char* kExportSettingKey = "ExportTranscriptionFiles";
    // Posted (no object) after every change of history or usage.
    static constexpr const char* kUsageStatsUpdated = "UsageStatsUpdated";
    // The callers that add a record keep at most this many.
    static constexpr qsizetype kHistoryLimit = 100;

    // ---- History (UsageTrackerHistory.cpp)
    // Newest first as stored; empty when missing or unreadable.
    static QList<HistoryItem> loadHistory();
    // The same list, handed to `done` on the main thread: at once when the stored value is
    // small or unchanged since it was last decoded, otherwise once a worker decoded it (a
    // full history is megabytes of JSON). Callers drop answers they no longer want.
    static void loadHistoryAsync(std::function<void(QList<HistoryItem>)> done);
    // Replaces the stored array with exactly `items`; posts nothing. A stored value that
    // could not be read is first kept aside (a file beside the settings) with a log line.
    // A long history bound for a file is encoded and written by a background writer, in
    // the order saved; until it is stored, every load answers the list saved last.
    static void saveHistory(const QList<HistoryItem>& items);
    // Waits until every save is in the store (on quit, so nothing saved is lost).
    static void finishHistoryWrites();

    // Enrichment state of one record; each saves and posts kUsageStatsUpdated, or does
    // nothing at all when no record has the id.
    static void markEnrichmentPending(const QUuid& id);
    static void completeEnrichment(const QUuid& id, const QString& text, const QString& provider,
                                   double estimatedCost);
    static void failEnrichment(const QUuid& id, const QString& message);

    // ---- Usage (UsageTrackerUsage.cpp)
    // Adds one transcription to the all-time, this month's and this run's usage.
    static void recordUsage(TranscriptionProvider provider, AudioSeconds duration, WordCount words,
                            UsDollars estimatedCost);
    static ProviderUsageMap loadAllTimeUsage();
    static MonthlyUsageMap loadMonthlyUsage();
    static void saveUsage(const ProviderUsageMap& usage, const QString& key);
    // "%04d-%02d" of the date's year and month in the local time zone.
    static QString monthKey(const QDateTime& date);
    // Six rows in provider order; keys that are not provider raw values are ignored.
    static QList<ProviderUsageSummary> providerSummaries(const ProviderUsageMap& usage);
    static ProviderUsageSummary allTimeSummary(TranscriptionProvider provider);
    static QList<ProviderUsageSummary> currentMonthSummaries();
    // This run's usage; empty at launch, never stored.
    static const ProviderUsageMap& sessionUsage();
    static void resetSessionUsageForTesting();
    // The running word total ("TotalWordCount"). A hand-edited total beyond the 64-bit range
    // reads as the range's end, not as absent as other integer settings do.
    static qint64 totalWordCount();

    // ---- Dictation lengths (UsageTrackerDictationLengths.cpp)
    static QMap<QString, QList<HistoryItem>> groupHistoryByEngine(const QList<HistoryItem>& items);
    // Records with diagnostics, one summary per exact engine name, sorted by name
    // (localized, ignoring case).
    static QList<DictationLengthSummary> dictationLengthSummaries();
    // The same for records already loaded.
    static QList<DictationLengthSummary> dictationLengthSummaries(QList<HistoryItem> items);

    // ---- Texts (UsageTrackerFormat.cpp)
    static QString formatDuration(double seconds);  // "1h 2m 5s", "3m 0s", "59s"
    static QString formatCost(double dollars);      // "$0.00450" in the current locale's currency style

    // ---- Transcript files (UsageTrackerTranscriptFiles.cpp)
    // ~/Documents/Murmelo/Transcriptions; no file-system access.
    static QString transcriptionsFolderPath();
    // With "ExportTranscriptionFiles" on: the Original file, and with a translation the
    // per-language and Combined files. Never fails toward the caller.
    static void exportTranscriptionFiles(const QString& text, const std::optional<QString>& translation,
                                         const QStringList& targetLanguages);
    // Creates the folder if needed and opens it in the file manager; where nothing opened
    // it, `notOpened` (when set) is called later, on the GUI thread, with the folder's path.
    static void revealTranscriptionsFolder(std::function<void(const QString& folder)> notOpened = {});
    // Deletes every visible regular *.txt file directly in the folder: (deleted, failed).
    static std::pair<int, int> clearExportedTranscriptionFiles();
};
