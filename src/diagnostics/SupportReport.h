#pragma once

#include "delivery/PasteCommandAuditSnapshot.h"
#include "history/HistoryItem.h"
#include "platform/KeySynthesizer.h"
#include "transcription/TranscriptionDiagnostics.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Everything the support report prints, already reduced to what may be shown: counts,
// flags, sizes and fixed texts. Nothing here holds a transcript, a key, a device id, a
// user or host name or a path, so the report cannot print one.
struct SupportReportInputs {
    QDateTime generatedAt;
    QString shortVersion = QStringLiteral("Unknown");
    QString buildVersion = QStringLiteral("Unknown");
    QString operatingSystem;  // distribution and kernel of this machine
    QString architecture;     // the processor's architecture
    QString localeName;

    // System checks (what stands for the permissions other systems ask for) and capture.
    bool soundServerAnswers = false;
    bool onDeviceModelInstalled = false;  // a PocketSphinx model for the current language
    PasteKeyRoute pasteKeyRoute = PasteKeyRoute::none;  // the way the paste keystroke takes here
    bool customMicrophoneSelected = false;
    QString captureActivity = QStringLiteral("Idle");
    std::optional<double> measuredSampleRate;
    std::optional<qint64> measuredChannels;
    bool captureErrorPresent = false;
    qint64 recoveryCount = 0;
    qint64 recoverableCount = 0;
    qint64 recoverableBytes = 0;

    // Provider and settings.
    qint64 engineId = 1;
    std::optional<QString> engineTitle;  // the catalogue's title of engineId, none when it has none
    qint64 transcriptionMode = 0;
    bool autoPaste = false;
    bool copyToClipboard = false;
    qint64 liveResultMode = 0;
    PasteCommandAuditSnapshot paste;
    bool exportTranscriptionFiles = false;
    qint64 vocabularyCount = 0;
    qint64 targetLanguageCount = 0;
    bool enrichmentEnabled = false;
    bool geminiKeyConfigured = false;
    bool metaKeyConfigured = false;
    bool openAIKeyConfigured = false;

    // Local Whisper.
    QString selectedModelTitle;
    bool selectedModelInstalled = false;
    std::optional<QString> loadedModel;
    std::optional<QString> whisperLanguage;  // none: detected automatically
    float temperature = 0;
    qint64 temperatureFallbackCount = 0;
    float compressionRatioThreshold = 0;
    float logProbabilityThreshold = 0;
    float firstTokenLogProbabilityThreshold = 0;
    float noSpeechThreshold = 0;
    float windowClipTime = 0;
    bool voiceActivityChunking = false;

    // History summary; only the non-content fields of the entries are read.
    QList<HistoryItem> history;  // newest first
    double totalDuration = 0;
    qint64 totalWords = 0;
    double totalCost = 0;
};

// The plain-text report: 62 fixed lines, then one block for each of the ten newest
// history entries, lines joined by "\n" with a final "\n". Pure: same inputs, same text.
QString makeSupportReport(const SupportReportInputs& inputs);

// Builds the report from the running application: the settings, the history, the
// recorder, the paste counters, the Whisper client, the keyring and this machine. Asks
// the keyring and the sound server, so it belongs off the GUI thread in a window; see
// SupportReportSources.h for the split the pages use.
QString makeSupportReport();

// The diagnostics lines of one history entry.
void appendDiagnosticsLines(const std::optional<TranscriptionDiagnostics>& diagnostics, QStringList& lines);

namespace SupportReportFormat {
// The shortest text that reads back as the same single-precision value, always with a
// fractional part ("0.0", "2.4", "-1.5").
QString floatText(float value);
// ISO 8601 in UTC to the second with a trailing Z.
QString timestamp(const QDateTime& date);
}  // namespace SupportReportFormat
