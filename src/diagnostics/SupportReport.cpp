// The support report's text: fixed labels, values reduced to flags, counts and sizes.
#include "diagnostics/SupportReport.h"

#include "diagnostics/DiagnosticTexts.h"
#include "diagnostics/SpeechHealthStatus.h"
#include "history/UsageTracker.h"
#include "platform/PlatformTexts.h"
#include "transcription/EnrichmentState.h"

#include <charconv>
#include <cmath>

namespace {
// Every yes/no row in the report goes through here, so each flag prints as exactly "Yes" or "No",
// never as true/false or 1/0.
QString yesNo(bool value) { return value ? QStringLiteral("Yes") : QStringLiteral("No"); }

// printf's "%.*f" takes the precision as an argument, so fixed(3.14159, 2) gives "3.14" and
// fixed(44100.4, 0) gives "44100".
QString fixed(double value, int decimals) { return QString::asprintf("%.*f", decimals, value); }

// Halves round away from zero, as the recorder's rates are shown everywhere.
QString roundedRate(double rate) { return QString::number(qint64(std::llround(rate))); }

// Maps the stored live-result setting to its label. Only 1 and 2 have their own texts; every other
// value, 0 or an unexpected number, reads as "Paste final".
QString liveResultModeText(qint64 mode) {
    if (mode == 1) return QStringLiteral("Don't paste");
    if (mode == 2) return QStringLiteral("Preview + paste");
    return QStringLiteral("Paste final");
}

// Prints an optional diagnostics value through a one-argument formatter, or "Unknown" when it is
// absent. T is deduced from both parameters, so the optional's element type must match the
// formatter's parameter exactly or the call does not compile.
template <typename T>
QString orUnknown(const std::optional<T>& value, QString (*format)(T)) {
    return value ? format(*value) : QStringLiteral("Unknown");
}
// These adapters exist because a function pointer needs one unambiguous signature. QString::number
// is overloaded and fixed takes two arguments, so neither can be passed to orUnknown directly.
QString integerText(qint64 value) { return QString::number(value); }
QString twoDecimals(double value) { return fixed(value, 2); }
QString noDecimals(double value) { return fixed(value, 0); }
QString yesNoText(bool value) { return yesNo(value); }
}  // namespace

// A NaN or infinity gets Qt's double spelling instead of going through the fixed-notation path
// below.
QString SupportReportFormat::floatText(float value) {
    if (!std::isfinite(value)) return QString::number(double(value));
    char buffer[64];
    // With no precision given, to_chars writes the shortest digits that read back as the same
    // float, in fixed notation, so 2.4f gives "2.4" rather than "2.4000001". The longest finite
    // case, the negative smallest subnormal, needs 48 characters, which fits the 64-byte buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // Whole numbers come back without a point: 2.0f gives "2". Appending ".0" turns it into "2.0",
    // so every finite value shows a fractional part.
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// Converting to UTC first makes reports from different time zones compare directly: a local
// 14:05:09 at UTC+2 prints as T12:05:09Z. Seconds are the finest unit, so milliseconds are
// dropped.
QString SupportReportFormat::timestamp(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// An entry without diagnostics gets a single line. One with diagnostics gets twelve lines in a
// fixed order, and each optional field reads "Unknown" when it was not recorded.
void appendDiagnosticsLines(const std::optional<TranscriptionDiagnostics>& diagnostics, QStringList& lines) {
    if (!diagnostics) {
        lines << QStringLiteral("  Diagnostics: Not available for this older entry");
        return;
    }
    const TranscriptionDiagnostics& d = *diagnostics;
    // Only the presence of a warning is printed, never its text. An absent model name prints "Not
    // applicable" rather than "Unknown".
    lines << QStringLiteral("  Processing duration: ") + fixed(d.processingDuration, 2) + QStringLiteral(" seconds")
          << QStringLiteral("  Audio bytes: ") + QString::number(d.audioFileSize)
          << QStringLiteral("  Sample rate: ") + orUnknown(d.sampleRate, noDecimals)
          << QStringLiteral("  Channels: ") + orUnknown(d.channelCount, integerText)
          << QStringLiteral("  Analyzed duration: ") + orUnknown(d.analyzedAudioDuration, twoDecimals)
          << QStringLiteral("  Recognized start: ") + orUnknown(d.recognizedStartTime, twoDecimals)
          << QStringLiteral("  Recognized end: ") + orUnknown(d.recognizedEndTime, twoDecimals)
          << QStringLiteral("  Segment count: ") + orUnknown(d.segmentCount, integerText)
          << QStringLiteral("  Result count: ") + orUnknown(d.resultCount, integerText)
          << QStringLiteral("  Whisper model: ") + d.whisperModel.value_or(QStringLiteral("Not applicable"))
          << QStringLiteral("  VAD chunking: ") + orUnknown(d.whisperVoiceActivityChunking, yesNoText)
          << QStringLiteral("  Warning present: ") + yesNo(d.warning.has_value());
}

// Builds every line from the inputs alone, in a fixed section order, then appends at most ten
// history blocks; nothing here reads application state.
QString makeSupportReport(const SupportReportInputs& in) {
    using SupportReportFormat::floatText;
    using SupportReportFormat::timestamp;
    // A format is reported only as measured from a sound server that answers now, as the
    // Speech Health page shows it.
    QString rateText = QStringLiteral("Not measured");
    // Both rows start as "Not measured" and change only when the sound server answers and the
    // recorder has a value. A recorder value with the server down still prints "Not measured", and
    // a rate of 44099.6 prints as "44100".
    QString channelsText = rateText;
    if (in.soundServerAnswers && in.measuredSampleRate) rateText = roundedRate(*in.measuredSampleRate);
    if (in.soundServerAnswers && in.measuredChannels) channelsText = QString::number(*in.measuredChannels);
    QStringList lines;
    // This is only a capacity hint: the fixed lines plus ten blocks of up to twenty lines. A wrong
    // estimate costs a reallocation, not output.
    lines.reserve(62 + 10 * 20);
    // A provider with no catalogue title prints its raw id, e.g. "Unknown (7)". Transcription mode
    // 1 is the only value that prints "Verbatim"; every other value reads "Smart".
    lines << QStringLiteral("THE VELLICOR SUPPORT REPORT")
          << QStringLiteral("Generated: ") + timestamp(in.generatedAt)
          << QString()
          << QStringLiteral("PRIVACY")
          << QStringLiteral("Excluded by design: transcript text, raw hypotheses, enrichment text, audio, API keys, "
                            "clipboard contents, usernames, hostnames, and file paths.")
          << QStringLiteral("Review this report before sharing it.")
          << QString()
          << QStringLiteral("APP AND SYSTEM")
          << QStringLiteral("App version: ") + in.shortVersion + QStringLiteral(" (") + in.buildVersion +
                 QLatin1Char(')')
          << PlatformTexts::onThisSystem(u"macOS: ") + in.operatingSystem
          << QStringLiteral("Architecture: ") + in.architecture
          << QStringLiteral("Locale: ") + in.localeName
          << QString()
          << PlatformTexts::onThisSystem(u"PERMISSIONS AND CAPTURE")
          << PlatformTexts::onThisSystem(u"Microphone permission: ") +
                 DiagnosticTexts::soundServerText(in.soundServerAnswers)
          << PlatformTexts::onThisSystem(u"Speech Recognition permission: ") +
                 DiagnosticTexts::onDeviceModelText(in.onDeviceModelInstalled)
          << PlatformTexts::onThisSystem(u"Accessibility permission: ") +
                 SpeechHealthRows::pasteReadiness(in.pasteKeyRoute)
          << QStringLiteral("Microphone selection: ") +
                 (in.customMicrophoneSelected ? QStringLiteral("Custom device") : QStringLiteral("System default"))
          << QStringLiteral("Current capture activity: ") + in.captureActivity
          << QStringLiteral("Measured sample rate: ") + rateText
          << QStringLiteral("Measured channels: ") + channelsText
          << QStringLiteral("Capture error present: ") + yesNo(in.captureErrorPresent)
          << QStringLiteral("Audio-engine recoveries this run: ") + QString::number(in.recoveryCount)
          << QStringLiteral("Recoverable WAV count: ") + QString::number(in.recoverableCount)
          << QStringLiteral("Recoverable WAV bytes: ") + QString::number(in.recoverableBytes)
          << QString()
          << QStringLiteral("PROVIDER AND SETTINGS")
          << QStringLiteral("Selected provider: ") +
                 in.engineTitle.value_or(QStringLiteral("Unknown (") + QString::number(in.engineId) +
                                         QLatin1Char(')'))
          << QStringLiteral("Dictation mode: ") +
                 (in.transcriptionMode == 1 ? QStringLiteral("Verbatim") : QStringLiteral("Smart"))
          << QStringLiteral("Automatic paste: ") + yesNo(in.autoPaste)
          << QStringLiteral("Keep result on clipboard: ") + yesNo(in.copyToClipboard)
          << QStringLiteral("When Vellicor finishes: ") + liveResultModeText(in.liveResultMode)
          << QStringLiteral("Vellicor paste commands this launch: ") + QString::number(in.paste.count)
          << QStringLiteral("Last Vellicor paste command: ") +
                 (in.paste.lastDate ? timestamp(*in.paste.lastDate) : QStringLiteral("None"))
          << QStringLiteral("Last Vellicor paste character count: ") + QString::number(in.paste.lastCharacterCount)
          << QStringLiteral("Plaintext file export: ") + yesNo(in.exportTranscriptionFiles)
          << QStringLiteral("Vocabulary entry count: ") + QString::number(in.vocabularyCount)
          << QStringLiteral("Target-language count: ") + QString::number(in.targetLanguageCount)
          << QStringLiteral("AI enrichment enabled: ") + yesNo(in.enrichmentEnabled)
          << QStringLiteral("Gemini credential configured: ") + yesNo(in.geminiKeyConfigured)
          << QStringLiteral("Meta credential configured: ") + yesNo(in.metaKeyConfigured)
          << QStringLiteral("OpenAI credential configured: ") + yesNo(in.openAIKeyConfigured)
          << QString()
          << QStringLiteral("LOCAL WHISPER")
          << QStringLiteral("Selected model: ") + in.selectedModelTitle
          << QStringLiteral("Selected model installed: ") + yesNo(in.selectedModelInstalled)
          << QStringLiteral("Loaded model: ") + in.loadedModel.value_or(QStringLiteral("None"))
          << QStringLiteral("Language: ") + in.whisperLanguage.value_or(QStringLiteral("Automatic"))
          << QStringLiteral("Temperature: ") + floatText(in.temperature)
          << QStringLiteral("Temperature fallback count: ") + QString::number(in.temperatureFallbackCount)
          << QStringLiteral("Compression ratio threshold: ") + floatText(in.compressionRatioThreshold)
          << QStringLiteral("Log probability threshold: ") + floatText(in.logProbabilityThreshold)
          << QStringLiteral("First-token log probability threshold: ") +
                 floatText(in.firstTokenLogProbabilityThreshold)
          << QStringLiteral("No-speech threshold: ") + floatText(in.noSpeechThreshold)
          << QStringLiteral("Window clip time: ") + floatText(in.windowClipTime)
          << QStringLiteral("Voice-activity chunking: ") + yesNo(in.voiceActivityChunking)
          << QString()
          << QStringLiteral("NON-CONTENT HISTORY SUMMARY")
          << QStringLiteral("History entry count: ") + QString::number(in.history.size())
          << QStringLiteral("Total recorded duration: ") + UsageTracker::formatDuration(in.totalDuration)
          << QStringLiteral("Total word count: ") + QString::number(in.totalWords)
          << QStringLiteral("Estimated total provider cost: ") + UsageTracker::formatCost(in.totalCost);

    // Takes the first ten entries, which are the newest because the history is kept newest first.
    // With three entries only three blocks follow, and with none the report ends after the totals.
    const qsizetype attempts = std::min<qsizetype>(in.history.size(), 10);
    for (qsizetype i = 0; i < attempts; ++i) {
        const HistoryItem& item = in.history.at(i);
        // Attempts are numbered from 1, so index 0 prints "Recent attempt 1:". Each block opens
        // with a blank line to set it apart, and an entry without an enrichment state reads "Not
        // requested".
        lines << QString()
              << QStringLiteral("Recent attempt ") + QString::number(i + 1) + QLatin1Char(':')
              << QStringLiteral("  Date: ") + timestamp(item.date)
              << QStringLiteral("  Provider: ") + PlatformTexts::engineDisplayName(item.engine)
              << QStringLiteral("  Audio duration: ") + fixed(item.duration, 2) + QStringLiteral(" seconds")
              << QStringLiteral("  Word count: ") + QString::number(item.wordCount)
              << QStringLiteral("  Enrichment state: ") +
                     (item.enrichmentState ? rawValue(*item.enrichmentState) : QStringLiteral("Not requested"));
        appendDiagnosticsLines(item.diagnostics, lines);
    }
    // Joining leaves no newline after the last line, so one is appended and the text ends in "\n".
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
