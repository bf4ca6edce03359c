/*
 * Runs one on-device speech recognition of an audio file. recognize returns a request at once;
 * after authorization, startAuthorizedRecognition checks the recognizer and starts the file task
 * and a time-out, which share a Recognition. Results feed an accumulator until a final result, an
 * error or the time-out ends it; that path finishes the request and calls the completion unless
 * the request was cancelled. Final and error deliveries go through the main queue, while the
 * time-out calls the completion directly.
 */
#include "engines/local/OfflineSpeechRecognizer.h"

#include "platform/AudioFileReader.h"
#include "platform/Defaults.h"
#include "platform/PlatformTexts.h"
#include "platform/SpeechRecognizer.h"
#include "transcription/CleanupRules.h"

#include <QLocale>
#include <QMutex>
#include <algorithm>

// What the callbacks of one recognition share. The recognizer's result handler owns it;
// the time-out work item only refers to it, so a finished recognition is freed at once
// even though its cancelled work item waits on the main queue until its time comes.
struct OfflineSpeechRecognizer::Recognition {
    // Checked by every callback; once the request is cancelled, nothing further is delivered.
    std::shared_ptr<OfflineSpeechRecognitionRequest> request;
    // Collects partial results between callbacks; an end path that gets no value from it returns
    // without delivering anything.
    std::shared_ptr<OfflineTranscriptAccumulator> accumulator;
    Completion completion;
    // Weak, so the recognition does not keep the task alive; the time-out cancels the task only if
    // it still exists.
    std::weak_ptr<SpeechRecognitionTask> task;
};

namespace {

constexpr int kMaximumContextualStrings = 100;

// A test override for scheduling time-outs; when it is empty, the main queue's cancellable delay
// is used.
QMutex g_schedulerMutex;
OfflineSpeechRecognizer::TimeoutScheduler g_scheduler;

// Copies the scheduler under the lock and calls it outside, so the call never holds the
// non-recursive mutex.
std::shared_ptr<WorkItem> scheduleTimeout(double seconds, std::function<void()> block) {
    OfflineSpeechRecognizer::TimeoutScheduler scheduler;
    {
        QMutexLocker locker(&g_schedulerMutex);
        scheduler = g_scheduler;
    }
    if (scheduler) return scheduler(seconds, std::move(block));
    return MainQueue::asyncAfterCancellable(seconds, std::move(block));
}

// The locale's name in its own language ("English (United States)"), or its identifier.
QString localeDisplayName(const QLocale& locale) {
    const QString language = locale.nativeLanguageName();
    if (language.isEmpty()) return locale.name();
    const QString territory = locale.nativeTerritoryName();
    return territory.isEmpty() ? language : language + QStringLiteral(" (") + territory + QLatin1Char(')');
}

// Always on-device with partial results. Punctuation follows the stored preference, and at most
// the first 100 custom vocabulary entries are passed.
SpeechRequestOptions requestOptions() {
    SpeechRequestOptions options;
    options.requiresOnDeviceRecognition = true;
    options.shouldReportPartialResults = true;
    options.addsPunctuation = boolPreference(QStringLiteral("AutomaticPunctuation"), true);
    QStringList vocabulary = Defaults::standard().stringArray(QStringLiteral("CustomVocabulary")).value_or(QStringList());
    if (vocabulary.size() > kMaximumContextualStrings) vocabulary = vocabulary.mid(0, kMaximumContextualStrings);
    options.contextualStrings = vocabulary;
    return options;
}

struct ResultTimes {
    std::optional<double> start;
    std::optional<double> end;
};

// Runs from the start of the first segment to the end of the last, which is its timestamp plus
// duration; both are empty when a result has no segments.
ResultTimes timesOf(const SpeechRecognitionResult& result) {
    if (result.segments.empty()) return {};
    const SpeechRecognitionSegment& last = result.segments.back();
    return {result.segments.front().timestamp, last.timestamp + last.duration};
}

}  // namespace

// Codes 1 to 4 name specific setup failures; any other code gives the time-out error, reported as
// code 5.
AppError OfflineSpeechRecognizer::error(int code, const QString& localeIdentifier) {
    switch (code) {
    case 1:
        return {kErrorDomain, 1,
                PlatformTexts::onThisSystem(
                    u"Speech recognition permission is not authorized. Please enable it in Settings.")};
    case 2:
        return {kErrorDomain, 2,
                QStringLiteral("Speech recognizer is not supported for current locale (") + localeIdentifier +
                    QStringLiteral(").")};
    case 3:
        return {kErrorDomain, 3, QStringLiteral("Speech recognizer is currently unavailable.")};
    case 4:
        return {kErrorDomain, 4,
                PlatformTexts::onThisSystem(
                    u"Apple on-device recognition is not available for the current language. Download the "
                    u"language's Dictation resources in System Settings or choose another Vellicor engine.")};
    default:
        return {kErrorDomain, 5, PlatformTexts::onThisSystem(u"Apple Speech timed out without returning recognized text.")};
    }
}

void OfflineSpeechRecognizer::setTimeoutSchedulerForTesting(TimeoutScheduler scheduler) {
    QMutexLocker locker(&g_schedulerMutex);
    g_scheduler = std::move(scheduler);
}

// Three times the file's length plus 30 s, never under 60 s; when the file cannot be probed, the
// base is 30 s, which is raised to 60 s. A 20 s file gets 90 s, and a 5 s file gets 45 s raised to
// 60 s.
double OfflineSpeechRecognizer::timeoutSeconds(const QString& filePath) {
    double base = 30;
    const std::optional<AudioFileInfo> info = AudioFileReader::probe(filePath);
    if (info && info->sampleRate > 0) base = double(info->frameCount) / info->sampleRate * 3 + 30;
    return std::max(base, 60.0);
}

// Returns the request before authorization is answered, so the caller can cancel while the rest is
// still pending.
std::shared_ptr<OfflineSpeechRecognitionRequest> OfflineSpeechRecognizer::recognize(const QString& filePath,
                                                                                   Completion completion) {
    auto request = std::make_shared<OfflineSpeechRecognitionRequest>();
    Permissions::requestSpeechRecognitionAuthorization([request, completion, filePath](AuthorizationStatus status) {
        startAuthorizedRecognition(status, request, completion, filePath);
    });
    return request;
}

// Always asynchronous on the main queue, and skipped if the request has been cancelled by then.
void OfflineSpeechRecognizer::deliverError(const std::shared_ptr<OfflineSpeechRecognitionRequest>& request,
                                           const Completion& completion, const AppError& error) {
    MainQueue::async([request, completion, error] {
        if (!request->isCancelled()) completion(std::nullopt, error);
    });
}

void OfflineSpeechRecognizer::startAuthorizedRecognition(AuthorizationStatus status,
                                                         const std::shared_ptr<OfflineSpeechRecognitionRequest>& request,
                                                         const Completion& completion, const QString& filePath) {
    // A request cancelled before the answer creates nothing and is never completed.
    if (request->isCancelled()) return;
    // The checks run in order: authorization, a recognizer for the current locale, its
    // availability, then on-device support. The first failure is delivered as its error.
    if (status != AuthorizationStatus::authorized) return deliverError(request, completion, error(1));

    const QLocale locale;
    const std::shared_ptr<SpeechRecognizer> recognizer = SpeechRecognizer::create(locale);
    if (!recognizer) return deliverError(request, completion, error(2, locale.name()));
    if (!recognizer->isAvailable()) return deliverError(request, completion, error(3));
    if (!recognizer->supportsOnDeviceRecognition()) return deliverError(request, completion, error(4));

    const SpeechRequestOptions options = requestOptions();
    auto recognition = std::make_shared<Recognition>();
    recognition->request = request;
    recognition->accumulator = std::make_shared<OfflineTranscriptAccumulator>();
    recognition->completion = completion;
    const double timeout = timeoutSeconds(filePath);

    // The handler owns the shared recognition. The task is stored only after recognizeFile
    // returns, and setTask cancels it at once if the request was cancelled in the meantime.
    std::shared_ptr<SpeechRecognitionTask> task = recognizer->recognizeFile(
        filePath, options,
        [recognition](const std::optional<SpeechRecognitionResult>& result, const std::optional<AppError>& error) {
            handleResult(recognition, result, error);
        });
    recognition->task = task;
    request->setTask(task);

    std::weak_ptr<Recognition> weakRecognition = recognition;
    // The time-out holds only a weak reference, so it does nothing once the recognition has been
    // freed.
    request->setTimeoutWorkItem(scheduleTimeout(timeout, [weakRecognition] {
        if (auto recognition = weakRecognition.lock()) handleTimeout(recognition);
    }));
}

// A final result ends the recognition when the accumulator's finish gives a merged transcript,
// which is delivered through the main queue. Partial results update the accumulator under its lock
// until it is completed. On an error, the text gathered so far is delivered instead of the error
// when it is not blank.
void OfflineSpeechRecognizer::handleResult(const std::shared_ptr<Recognition>& recognition,
                                           const std::optional<SpeechRecognitionResult>& result,
                                           const std::optional<AppError>& error) {
    const auto& request = recognition->request;
    OfflineTranscriptAccumulator& accumulator = *recognition->accumulator;
    if (request->isCancelled()) return;

    if (result) {
        const ResultTimes times = timesOf(*result);
        if (result->isFinal) {
            if (auto merged = accumulator.finish(result->formattedString, times.start, times.end)) {
                // Cancels the pending time-out and releases the task before the delivery is
                // queued.
                request->finish();
                const OfflineSpeechTranscript transcript{merged->first, merged->second};
                MainQueue::async([request, completion = recognition->completion, transcript] {
                    deliverUnlessCancelled(request, completion, transcript);
                });
                return;
            }
        } else {
            QMutexLocker locker(&accumulator.lock);
            if (!accumulator.completed()) accumulator.update(result->formattedString, times.start, times.end);
        }
    }
    // A final result that gave no merged transcript also reaches this error check.
    if (error) {
        const std::optional<QString> merged = accumulator.finishWithoutFinal();
        if (!merged) return;
        request->finish();
        MainQueue::async([recognition, merged = *merged, error = *error] {
            deliverPartialOnError(recognition, merged, error);
        });
    }
}

void OfflineSpeechRecognizer::deliverUnlessCancelled(const std::shared_ptr<OfflineSpeechRecognitionRequest>& request,
                                                     const Completion& completion,
                                                     const OfflineSpeechTranscript& transcript) {
    // Checked again on the main queue, since the request can be cancelled between queuing and
    // delivery.
    if (!request->isCancelled()) completion(transcript, std::nullopt);
}

// Delivers the gathered text with false as the transcript's second field, and delivers the error
// only when that text is blank.
void OfflineSpeechRecognizer::deliverPartialOnError(const std::shared_ptr<Recognition>& recognition,
                                                    const QString& merged, const AppError& error) {
    if (recognition->request->isCancelled()) return;
    if (!merged.trimmed().isEmpty()) recognition->completion(OfflineSpeechTranscript{merged, false}, std::nullopt);
    else recognition->completion(std::nullopt, error);
}

// Runs when the time limit passes without an end. It cancels the task if it still exists, finishes
// the request, and calls the completion directly with the partial text, or with the time-out error
// when that text is blank.
void OfflineSpeechRecognizer::handleTimeout(const std::shared_ptr<Recognition>& recognition) {
    if (recognition->request->isCancelled()) return;
    const std::optional<QString> merged = recognition->accumulator->finishWithoutFinal();
    if (!merged) return;
    if (auto task = recognition->task.lock()) task->cancel();
    recognition->request->finish();
    if (!merged->trimmed().isEmpty()) recognition->completion(OfflineSpeechTranscript{*merged, false}, std::nullopt);
    else recognition->completion(std::nullopt, error(5));
}

// Describes on-device support for the current locale, naming the locale in its own language when
// the recognizer is missing or unavailable.
QString OfflineSpeechRecognizer::onDeviceStatusDescription() {
    const QLocale locale;
    const std::shared_ptr<SpeechRecognizer> recognizer = SpeechRecognizer::create(locale);
    const QString name = localeDisplayName(locale);
    if (!recognizer) return QStringLiteral("Unavailable for ") + name;
    if (!recognizer->isAvailable()) return QStringLiteral("Temporarily unavailable for ") + name;
    if (recognizer->supportsOnDeviceRecognition()) return QStringLiteral("On-device recognition is available");
    return QStringLiteral("On-device recognition is not available for the current language");
}
