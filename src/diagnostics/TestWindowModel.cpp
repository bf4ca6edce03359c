/*
 * Supplies the test window's texts and decisions as functions of their arguments and the stored
 * settings. The status and displayed text follow the recording flags, history search filters
 * entries by their text fields, and the readiness and hint texts are chosen by engine number, with
 * unknown numbers falling to a default branch. Only clearHistory changes state: it empties the
 * saved history, announces that through the notification center, and may delete exported files.
 */
#include "diagnostics/TestWindowModel.h"

#include "engines/local/LocalWhisperModelOption.h"
#include "history/UsageTracker.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformTexts.h"

QString TestWindowModel::placeholder() {
    return QStringLiteral("Press the microphone or use your speech-recognition hotkey.");
}

// Recording wins when both flags are set, so the status never reads "Transcribing…" while the
// window is still listening.
QString TestWindowModel::statusText(bool recording, bool transcribing) {
    if (recording) return QStringLiteral("Listening…");
    if (transcribing) return QStringLiteral("Transcribing…");
    return QStringLiteral("Ready");
}

// When not recording, the final result is shown as is. While recording, only live-result modes 1
// and 2 show live text; mode 0 or any other value shows the hidden notice. An empty live
// transcript shows the prompt to start speaking.
QString TestWindowModel::displayedText(bool recording, qint64 liveResultMode, const QString& liveTranscript,
                                       const QString& resultText) {
    if (!recording) return resultText;
    if (liveResultMode != 1 && liveResultMode != 2) return QStringLiteral("Listening… Live transcription is hidden.");
    return liveTranscript.isEmpty() ? QStringLiteral("Listening… Start speaking.") : liveTranscript;
}

// The placeholder is itself shown in the result area, so it must not count as a result; neither
// does an empty string.
bool TestWindowModel::hasResult(const QString& resultText) {
    return !resultText.isEmpty() && resultText != placeholder();
}

// The search is trimmed first, so an empty or all-space search matches every entry. Otherwise the
// search is a case-insensitive substring of the transcript, the translation or the enrichment
// text, so "abc" finds "ABCD". An absent field never matches.
bool TestWindowModel::historyItemMatches(const HistoryItem& item, const QString& search) {
    const QString term = search.trimmed();
    if (term.isEmpty()) return true;
    auto contains = [&term](const std::optional<QString>& text) {
        return text && text->contains(term, Qt::CaseInsensitive);
    };
    return contains(item.text) || contains(item.translationText) || contains(item.enrichmentText);
}

// Copies matching entries into a new list in the order given.
QList<HistoryItem> TestWindowModel::filteredHistory(const QList<HistoryItem>& history, const QString& search) {
    QList<HistoryItem> result;
    for (const HistoryItem& item : history)
        if (historyItemMatches(item, search)) result << item;
    return result;
}

// When the default combination is held elsewhere, the advice stops proposing it and suggests only
// trying another combination.
QString TestWindowModel::hotkeyTestAdvice(bool defaultKeysHeld) {
    if (defaultKeysHeld)
        return QStringLiteral("Registration alone does not prove a shortcut is free. If no event appears, the system or "
                              "another app may intercept it; try another combination. Normal dictation pastes into "
                              "other apps only after you end this test.");
    return PlatformTexts::onThisSystem(u"Registration alone does not prove a shortcut is free. If no event appears, "
                                       u"macOS or another app may intercept it; try Control + Option + Space or another "
                                       u"combination. Normal dictation pastes into other apps only after you end this "
                                       u"test.");
}

// Engine numbers 1 to 5 have their own hints; 0 and every unknown number get the default text.
QString TestWindowModel::vocabularyHintText(qint64 engine) {
    switch (engine) {
    case 1:
        return PlatformTexts::onThisSystem(u"Apple Speech: local contextual hints for brief names, ideally one or two "
                                           u"words and no more than 100 phrases. macOS Dictation and Voice Control "
                                           u"have separate vocabularies.");
    case 2: return QStringLiteral("Meta Muse: keyword hints; experimental access and billing may prevent testing.");
    case 3:
        return QStringLiteral("GPT Transcribe: names and phrases are sent in the file-transcription prompt. A good first "
                              "cloud test for your vocabulary.");
    case 4:
        return QStringLiteral("Local Whisper: names and phrases are supplied as private, on-device prompt hints. Add one "
                              "difficult name or phrase per line, then test it below.");
    case 5:
        return QStringLiteral("GPT Live Transcribe: names and phrases are sent as live keyword hints, with file "
                              "transcription as fallback.");
    default:
        return QStringLiteral("Gemini: possible names and phrases are included in the current transcription "
                              "instructions. The dedicated API also has native custom-vocabulary support, but this "
                              "build does not yet use that parameter.");
    }
}

// Returns a message only when the engine's prerequisite is missing. A provider absent from keys
// reads as false, so it counts as having no key. Engines 3 and 5 share one key, while engine 1 and
// unknown numbers need nothing and get no message. Engine 4 checks the installed flag stored under
// the selected model's name.
std::optional<QString> TestWindowModel::testReadinessMessage(qint64 engine, const QHash<QString, bool>& keys,
                                                             const Defaults& store) {
    switch (engine) {
    case 0:
        if (!keys.value(QStringLiteral("gemini"))) return QStringLiteral("Gemini needs a saved API key before this recording test can run.");
        break;
    case 2:
        if (!keys.value(QStringLiteral("meta")))
            return QStringLiteral("Meta needs a saved API key and working billing before this test can run.");
        break;
    case 3:
    case 5:
        if (!keys.value(QStringLiteral("openAI"))) return QStringLiteral("OpenAI needs a saved API key before this recording test can run.");
        break;
    case 4:
        if (!store.boolValue(QStringLiteral("WhisperModelInstalled.") + LocalWhisperModelOption::selected()))
            return QStringLiteral("Download and prepare the selected Whisper model before testing its transcription.");
        break;
    default: break;
    }
    return std::nullopt;
}

// A vocabulary that was never saved counts as 0.
qint64 TestWindowModel::vocabularyCount(const Defaults& store) {
    return store.stringArray(QStringLiteral("CustomVocabulary")).value_or(QStringList()).size();
}

// The saved history is emptied and the update is posted before any file deletion. The history
// therefore ends up cleared even when some files cannot be deleted.
TestWindowModel::ClearOutcome TestWindowModel::clearHistory(bool deleteExportedFiles) {
    UsageTracker::saveHistory({});
    NotificationCenter::defaultCenter().post(QString::fromLatin1(UsageTracker::kUsageStatsUpdated));
    ClearOutcome outcome;
    if (deleteExportedFiles) {
        const auto [deleted, failed] = UsageTracker::clearExportedTranscriptionFiles();
        outcome.deletedFiles = deleted;
        outcome.failedFiles = failed;
    }
    return outcome;
}

// Only failures produce a message; successful deletions alone give none. One failure uses the
// singular sentence, and two give "2 exported text files could not be deleted."
std::optional<QString> TestWindowModel::clearOutcomeMessage(const ClearOutcome& outcome) {
    if (outcome.failedFiles == 0) return std::nullopt;
    return outcome.failedFiles == 1
               ? QStringLiteral("1 exported text file could not be deleted.")
               : QStringLiteral("%1 exported text files could not be deleted.").arg(outcome.failedFiles);
}
