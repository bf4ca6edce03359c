// Finishing a transcription: word count, cost, running totals, usage, history, transcript
// files, enrichment, delivery through the clipboard manager, the notice and the job's end.
#include "app/AppDelegate.h"

#include "app/SoundEffects.h"
#include "delivery/ClipboardManager.h"
#include "history/UsageTracker.h"
#include "platform/Defaults.h"
#include "platform/PlatformTexts.h"
#include "transcription/DeliveryDecision.h"
#include "transcription/UsageQuantities.h"
#include "transcription/WordCounter.h"

namespace {
// Reads the stored double and writes back the sum. For example, a stored total of 12.5 seconds
// plus a 3.0 second recording stores 15.5.
void addToTotal(Defaults& defaults, const QString& key, double amount) {
    defaults.set(key, defaults.doubleValue(key) + amount);
}
}  // namespace

void AppDelegate::finishSuccessfulTranscription(const TranscriptionJob& job,
                                                const std::shared_ptr<TranscriptionDiagnosticContext>& diagnostics,
                                                bool autoPaste, bool copyToClipboard, const FinishedTranscription& result) {
    // Only a claim that succeeds goes on. A job whose completion cannot be claimed, such as a
    // cancelled one, returns before any statistics, history, enrichment or delivery is touched.
    if (!claimCompletion(job.id)) return;

    // A translation of only whitespace counts as absent. Otherwise the two texts are joined by a
    // blank line and a rule, so "Hallo" with "Hello" gives "Hallo\n\n---\nHello".
    const bool hasTranslation = result.translation && !result.translation->trimmed().isEmpty();
    const QString output = hasTranslation ? result.text + QStringLiteral("\n\n---\n") + *result.translation : result.text;

    // This is written into the shared context before the copy below, so the history item carries
    // it. For example, 2500 ms becomes 2.5 seconds.
    diagnostics->values.processingDuration = diagnostics->startedAt.msecsTo(QDateTime::currentDateTime()) / 1000.0;
    const TranscriptionDiagnostics measured = diagnostics->values;

    // Words come from the transcript alone, not from the delivered output with its translation, so
    // a translation never inflates the count or the cost.
    const qint64 words = countWords(result.text);
    // A name of no provider ("Local Whisper → English") counts as on-device speech at no cost.
    const TranscriptionProvider provider =
        TranscriptionProvider::fromEngineName(result.engineName).value_or(TranscriptionProvider::onDeviceSpeech);
    const double cost = provider.estimatedCost(AudioSeconds(result.duration), WordCount(words));

    Defaults& defaults = Defaults::standard();
    defaults.set(QStringLiteral("LastAudioDuration"), result.duration);
    defaults.set(QStringLiteral("LastWordCount"), words);
    defaults.set(QStringLiteral("LastEstimatedCost"), cost);
    addToTotal(defaults, QStringLiteral("TotalAudioDuration"), result.duration);
    // The word total goes through saturatingAdd on the tracker's integer total rather than through
    // the double addToTotal.
    defaults.set(QStringLiteral("TotalWordCount"), saturatingAdd(UsageTracker::totalWordCount(), words));
    addToTotal(defaults, QStringLiteral("TotalEstimatedCost"), cost);
    UsageTracker::recordUsage(provider, AudioSeconds(result.duration), WordCount(words), UsDollars(cost));

    HistoryItem item;
    item.id = QUuid::createUuid();
    item.date = QDateTime::currentDateTime();
    item.duration = result.duration;
    item.wordCount = words;
    item.text = result.text;
    item.rawText = result.rawText;
    item.translationText = result.translation;
    item.targetLanguages = result.targetLanguages;
    item.estimatedCost = cost;
    item.engine = result.engineName;
    item.diagnostics = measured;
    // The newest item goes first, and trimming to the limit cuts from the end, so the oldest
    // entries are the ones dropped.
    QList<HistoryItem> history = UsageTracker::loadHistory();
    history.prepend(item);
    if (history.size() > UsageTracker::kHistoryLimit) history.resize(UsageTracker::kHistoryLimit);
    UsageTracker::saveHistory(history);
    // Posted after the save, so listeners that reload see the new item.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(UsageTracker::kUsageStatsUpdated));

    UsageTracker::exportTranscriptionFiles(result.text, result.translation, result.targetLanguages);

    // Enrichment needs the switch on and at least one type. The item is marked pending before the
    // request starts. The callbacks capture the item id by value, so the result reaches the right
    // entry even after this method has returned.
    if (job.settings.enrichmentEnabled && !job.settings.enrichmentTypes.isEmpty()) {
        UsageTracker::markEnrichmentPending(item.id);
        QPointer<AppDelegate> weakSelf(this);
        const QUuid itemID = item.id;
        AIEnrichmentService::shared().enrich(
            result.text, job.settings.enrichmentTypes, [weakSelf, itemID](const AIEnrichmentService::Outcome& outcome) {
                AIEnrichmentService::shared().deliverEnrichmentResult(
                    outcome, itemID, [weakSelf](const AIEnrichmentService::Outcome& delivered) {
                        // A delegate gone by then only skips the failure notice; the result has
                        // already been delivered.
                        if (weakSelf) weakSelf->notifyEnrichmentFailure(delivered);
                    });
            });
    }

    SoundEffects::play(SoundEffects::delivered);

    ClipboardManager& clipboard = ClipboardManager::shared();
    const DeliveryDecision decision =
        DeliveryDecision::decide(autoPaste, job.allowsPaste, job.settings.liveResultMode, copyToClipboard);
    // The notices of a paste wait for the desktop's answer to its keystroke, where it answers
    // later, and, where the previous clipboard is to come back, for a window to take the text.
    QPointer<AppDelegate> weakSelf(this);
    // The baseline is the clipboard manager's count when recording began. For example, a count of
    // 7 against a baseline of 5 reports 2 paste commands issued for this job.
    auto notify = [weakSelf, baseline = job.pasteCommandBaseline, complete = result.complete](const QString& message) {
        if (!weakSelf) return;
        const qint64 issued = ClipboardManager::shared().auditSnapshot().count - baseline;
        weakSelf->postUserNotification(QStringLiteral("Speech Transcribed"), DeliveryDecision::noticeBody(message, issued));
        // A result not confirmed as complete adds a second notice after the delivery one.
        if (!complete) {
            weakSelf->postUserNotification(
                QStringLiteral("Partial Transcription Preserved"),
                PlatformTexts::onThisSystem(u"Apple returned useful text but did not confirm a complete "
                                            u"result. The original recording was kept for recovery."));
        }
    };
    switch (decision.action) {
    case DeliveryDecision::Action::paste:
        // The paste answers later. The notice waits for that outcome, and its message depends on
        // it.
        clipboard.pasteText(output, decision.restorePreviousClipboard,
                            [notify, decision](PasteOutcome outcome) { notify(decision.messageAfter(outcome)); });
        break;
    case DeliveryDecision::Action::copy:
        clipboard.copyText(output);
        notify(decision.message);
        break;
    case DeliveryDecision::Action::none: notify(decision.message); break;
    }
    // Listeners receive the whole output, including any translation.
    NotificationCenter::defaultCenter().post(QStringLiteral("TranscriptionCompleted"), output);
    // The job ends only after delivery has started, with completeness passed on unchanged.
    finishJob(job.id, true, result.complete);
}

void AppDelegate::notifyEnrichmentFailure(const AIEnrichmentService::Outcome& outcome) {
    // Outcomes that yield no failure description post nothing.
    if (const std::optional<QString> description = AIEnrichmentService::failureDescription(outcome))
        postUserNotification(QStringLiteral("AI Enrichment Failed"), *description);
}
