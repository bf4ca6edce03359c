// The live preview: captured buffers fed to the on-device recognizer, its partial results
// published as the live text, and speech noted in the capture-integrity record.
#include "capture/AudioRecorder.h"
#include "platform/PlatformTexts.h"

#include <QLocale>
#include <QRegularExpression>

namespace {
// Letters, marks and numbers of any script.
bool containsAlphanumeric(const QString& text) {
    // Built once and shared by every call. Text made only of punctuation, symbols or spaces does
    // not match.
    static const QRegularExpression alphanumeric(QStringLiteral("[\\p{L}\\p{M}\\p{N}]"));
    return alphanumeric.match(text).hasMatch();
}

// The current locale's name in its own language, its identifier when it has none.
QString currentLanguageName() {
    // A default-constructed QLocale is the application's current default. Its native territory
    // name is appended in parentheses when the locale names a territory.
    const QLocale locale;
    QString name = locale.nativeLanguageName();
    if (name.isEmpty()) return locale.name();
    if (locale.territory() != QLocale::AnyTerritory && !locale.nativeTerritoryName().isEmpty())
        name += QStringLiteral(" (") + locale.nativeTerritoryName() + QStringLiteral(")");
    return name;
}
}  // namespace

// Any earlier task is cancelled and the request cleared before a new one exists, so buffers never
// reach an old request. The request changes only under m_recognitionLock because the tap thread
// reads it.
void AudioRecorder::startLiveRecognition(AuthorizationStatus authorizationStatus) {
    if (authorizationStatus != AuthorizationStatus::authorized) return;
    if (m_recognitionTask) {
        m_recognitionTask->cancel();
        m_recognitionTask.reset();
    }
    {
        QMutexLocker locker(&m_recognitionLock);
        m_recognitionRequest.reset();
    }
    // Without an available recognizer recognition just does not start. Without on-device support
    // the live text says so, posted to the main queue.
    if (!m_speechRecognizer || !m_speechRecognizer->isAvailable()) return;
    if (!m_speechRecognizer->supportsOnDeviceRecognition()) {
        MainQueue::async([self = m_self] {
            if (self) self->reportLiveRecognitionUnavailable();
        });
        return;
    }

    std::shared_ptr<SpeechAudioBufferRequest> request = m_speechRecognizer->makeBufferRequest();
    if (!request) return;
    request->options.shouldReportPartialResults = true;
    request->options.requiresOnDeviceRecognition = true;
    // The session is captured now, so each result can be checked against the recording it belongs
    // to.
    const quint64 session = m_lastSession;
    m_recognitionTask = m_speechRecognizer->recognize(
        request, [self = m_self, session](const std::optional<SpeechRecognitionResult>& result,
                                          const std::optional<AppError>& error) {
            MainQueue::runOnMain([self, session, result, error] {
                // Results of an earlier recording never reach a newer one's live text or record.
                if (self && self->m_lastSession == session) self->handleLiveRecognitionResult(result, error);
            });
        });
    // The request is published only after the task exists, so the tap appends buffers only to a
    // request that is being recognized.
    QMutexLocker locker(&m_recognitionLock);
    m_recognitionRequest = request;
}

void AudioRecorder::reportLiveRecognitionUnavailable() {
    setLiveTranscript(PlatformTexts::onThisSystem(u"Apple on-device recognition is not available for ") +
                      currentLanguageName() + QStringLiteral("."));
    setLastStatusMessage(PlatformTexts::onThisSystem(u"Live Apple transcription is unavailable for the current language."));
}

void AudioRecorder::handleLiveRecognitionResult(const std::optional<SpeechRecognitionResult>& result,
                                                const std::optional<AppError>& error) {
    // Errors are ignored: without a result the live text keeps its last value.
    if (!result) return;
    const QString text = result->formattedString;
    // Only text with a letter, mark or number counts as speech. For example, "…" is still shown
    // but leaves the flag unchanged.
    if (containsAlphanumeric(text)) m_captureIntegrityState.markSpeechObserved();
    setLiveTranscript(text);
}

// Both are taken out first, the request under the lock, so the tap thread can no longer append.
// endAudio is called before the task is cancelled.
void AudioRecorder::endLiveRecognition() {
    std::shared_ptr<SpeechAudioBufferRequest> request;
    {
        QMutexLocker locker(&m_recognitionLock);
        request = std::move(m_recognitionRequest);
        m_recognitionRequest.reset();
    }
    std::shared_ptr<SpeechRecognitionTask> task = std::move(m_recognitionTask);
    m_recognitionTask.reset();
    if (request) request->endAudio();
    if (task) task->cancel();
}
