/*
 * Runs one live transcription session over a WebSocket. The public start, finish, cancel and audio
 * calls only queue blocks onto the state thread. There, startSession opens the socket and sends
 * the session.update, handleServerEvent reacts to readiness, deltas and the completed transcript,
 * and finishSession sends the commit and arms a time-out. A session ends through resetSession or
 * fail; both drop the socket and the held completion. A generation number taken at open lets
 * callbacks of a replaced socket do nothing, and the completion is taken out with std::exchange
 * before it is called, so it runs at most once.
 */
#include "engines/cloud/OpenAILiveTranscriptionClient.h"

#include "engines/cloud/CloudServiceHosts.h"
#include "engines/cloud/OpenAILiveServerEvent.h"
#include "engines/cloud/RealtimeAudioConverter.h"
#include "platform/MainQueue.h"
#include "platform/WebSocketConnection.h"
#include "transcription/CleanupRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrlQuery>

namespace {

constexpr const char* kModel = "gpt-live-transcribe";

// The first `count` user-perceived characters; a cut never splits one.
QString firstCharacters(const QString& text, int count) {
    // Text whose UTF-16 length is within the count is returned whole, since each grapheme takes at
    // least one code unit and the text cannot hold more than count graphemes.
    if (text.size() <= count) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // Each step moves one grapheme boundary; e.g. count 2 over "e", a combining accent, "x", "y"
    // stops at code unit 3 and keeps the accented "e" and "x".
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        // Running out of boundaries before count graphemes means the whole text fits.
        if (next < 0) return text;
        end = next;
    }
    return text.left(end);
}

// An empty QUrl is returned when the configured host gives an invalid URL or none; startSession
// turns that into invalidURL.
QUrl realtimeURL() {
    QUrl url(QStringLiteral("wss://") + CloudServiceHosts::openAI() + QStringLiteral("/v1/realtime"), QUrl::StrictMode);
    // StrictMode makes malformed host text give an invalid URL instead of being corrected.
    if (!url.isValid() || url.host().isEmpty()) return {};
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("model"), QString::fromLatin1(kModel));
    url.setQuery(query);
    return url.isValid() ? url : QUrl();
}

}  // namespace

// Function-local static initialisation is thread-safe, so concurrent first calls share one
// instance, and its state thread keeps running for the life of the process.
OpenAILiveTranscriptionClient& OpenAILiveTranscriptionClient::shared() {
    static auto* client = new OpenAILiveTranscriptionClient;  // deliberately never destroyed
    return *client;
}

OpenAILiveTranscriptionClient::OpenAILiveTranscriptionClient() : OpenAILiveTranscriptionClient(Timeouts{}) {}

// The context has no parent and is moved to the state thread before it starts, so every block
// posted to it runs there, one at a time, in posting order.
OpenAILiveTranscriptionClient::OpenAILiveTranscriptionClient(Timeouts timeouts) : m_timeouts(timeouts) {
    m_stateThread.setObjectName(QStringLiteral("OpenAILiveState"));
    m_stateContext = new QObject;
    m_stateContext->moveToThread(&m_stateThread);
    m_stateThread.start();
}

// Blocks until resetSession has run on the state thread, so the socket is closed and held
// callbacks are dropped before the thread stops; calling this from the state thread itself would
// deadlock the blocking call.
OpenAILiveTranscriptionClient::~OpenAILiveTranscriptionClient() {
    // Queued work bound to the context is dropped with it; the thread deletes it on its way out.
    QMetaObject::invokeMethod(m_stateContext, [this] { resetSession(true); }, Qt::BlockingQueuedConnection);
    m_stateContext->deleteLater();
    m_stateThread.quit();
    // After wait returns, the event loop has ended and no queued block can still reach this
    // object.
    m_stateThread.wait();
}

// Every state-thread entry point goes through here, so start, audio chunks, finish and cancel keep
// the order in which the caller made them.
void OpenAILiveTranscriptionClient::post(std::function<void()> block) {
    QMetaObject::invokeMethod(m_stateContext, std::move(block), Qt::QueuedConnection);
}

// The key, vocabulary and handler are captured by value, so the caller may change or drop its own
// copies once start returns.
void OpenAILiveTranscriptionClient::start(const QString& apiKey, bool isSmart, const QStringList& customVocabulary,
                                          PartialTextHandler onPartial) {
    // The instruction reads the preferences, so it is read here rather than on the state thread.
    post([this, apiKey, instruction = cleanupInstruction(isSmart), customVocabulary, onPartial = std::move(onPartial)] {
        startSession(apiKey, instruction, customVocabulary, onPartial);
    });
}

void OpenAILiveTranscriptionClient::finish(FinishCompletion completion) {
    post([this, completion = std::move(completion)] { finishSession(completion); });
}

// resetSession clears m_finishCompletion without calling it, so a pending finish never hears back.
void OpenAILiveTranscriptionClient::cancel() {
    post([this] { resetSession(true); });
}

// Trims, rejects blank terms and ones with angle brackets or line breaks, then cuts to
// kMaximumKeywordCharacters graphemes; e.g. "  Qt  " becomes "Qt".
std::optional<QString> OpenAILiveTranscriptionClient::liveKeyword(const QString& term) {
    const QString trimmed = term.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    for (QChar c : trimmed)
        if (c == u'<' || c == u'>' || c == u'\r' || c == u'\n') return std::nullopt;
    return firstCharacters(trimmed, kMaximumKeywordCharacters);
}

QJsonObject OpenAILiveTranscriptionClient::sessionUpdate(const QString& instruction, const QStringList& customVocabulary) {
    QJsonObject transcription{{QStringLiteral("model"), QString::fromLatin1(kModel)},
                              {QStringLiteral("delay"), QStringLiteral("minimal")}};
    // An empty instruction leaves out the prompt key entirely.
    const QString prompt = firstCharacters(instruction, kMaximumPromptCharacters);
    if (!prompt.isEmpty()) transcription.insert(QStringLiteral("prompt"), prompt);
    QJsonArray keywords;
    for (const QString& term : customVocabulary) {
        // Only accepted terms count towards the cap; e.g. 150 terms of which the first 10 are
        // blank still yield 100 keywords.
        if (keywords.size() == kMaximumKeywords) break;
        if (const std::optional<QString> keyword = liveKeyword(term)) keywords.append(*keyword);
    }
    if (!keywords.isEmpty()) transcription.insert(QStringLiteral("keywords"), keywords);

    // 24000 matches RealtimeAudioConverter::kTargetSampleRate, the rate of the chunks appendAudio
    // sends.
    const QJsonObject format{{QStringLiteral("type"), QStringLiteral("audio/pcm")}, {QStringLiteral("rate"), 24000}};
    const QJsonObject input{{QStringLiteral("format"), format},
                            {QStringLiteral("transcription"), transcription},
                            {QStringLiteral("turn_detection"), QJsonValue(QJsonValue::Null)}};
    const QJsonObject session{{QStringLiteral("type"), QStringLiteral("transcription")},
                              {QStringLiteral("audio"), QJsonObject{{QStringLiteral("input"), input}}}};
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("session.update")}, {QStringLiteral("session"), session}};
}

void OpenAILiveTranscriptionClient::startSession(const QString& apiKey, const QString& instruction,
                                                 const QStringList& customVocabulary, PartialTextHandler onPartial) {
    // Resetting first ends any earlier session and bumps the generation, so the old socket's
    // callbacks fall silent.
    resetSession(true);
    m_partialHandler = std::move(onPartial);
    const QUrl url = realtimeURL();
    // With no socket open, the next finishSession reports this error at once; audio sent meanwhile
    // is still queued by sendAudioChunk.
    if (!url.isValid()) {
        m_terminalError = OpenAILiveTranscriptionError{OpenAILiveTranscriptionError::Kind::invalidURL, {}};
        return;
    }
    // Any reset or later start raises m_socketGeneration past this value, so the handlers below
    // ignore this socket from then on.
    const quint64 generation = ++m_socketGeneration;
    WebSocketConnection::Handlers handlers;
    handlers.onMessage = [this, generation](const QByteArray& message) {
        // fail drops m_webSocket without changing the generation, so the null check is what
        // silences this socket after a failure.
        if (generation != m_socketGeneration || !m_webSocket) return;
        handleServerEvent(OpenAILiveServerEvent::parse(message));
    };
    handlers.onFailure = [this, generation](const QString& description) {
        if (generation != m_socketGeneration || !m_webSocket) return;
        fail(OpenAILiveTranscriptionError{OpenAILiveTranscriptionError::Kind::connectionFailed, description});
    };
    m_webSocket = WebSocketConnection::open(url, {{"Authorization", "Bearer " + apiKey.toUtf8()}},
                                            int(m_timeouts.connect.count()), std::move(handlers));
    // Audio sent before sessionReady waits in m_pendingAudio, so this message precedes it.
    sendJSON(sessionUpdate(instruction, customVocabulary));
}

// Sends a compact JSON text frame; false when no socket is open, e.g. after fail.
bool OpenAILiveTranscriptionClient::sendJSON(const QJsonObject& object) {
    if (!m_webSocket) return false;
    return m_webSocket->sendText(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void OpenAILiveTranscriptionClient::handleServerEvent(const OpenAILiveServerEvent& event) {
    switch (event.type) {
    case OpenAILiveServerEvent::Type::ignored: break;
    // Audio queued before readiness is flushed in order; a commit that finish held back is sent
    // after that audio.
    case OpenAILiveServerEvent::Type::sessionReady:
        m_isReady = true;
        flushPendingAudio();
        if (m_isFinishing) sendJSON(QJsonObject{{QStringLiteral("type"), QStringLiteral("input_audio_buffer.commit")}});
        break;
    case OpenAILiveServerEvent::Type::transcriptDelta:
        // A delta that would pass the cap is dropped whole; a later, shorter delta can still be
        // appended.
        if (m_accumulatedTranscript.size() + event.text.size() > kMaximumTranscriptCharacters) break;
        m_accumulatedTranscript += event.text;
        if (m_partialHandler)
            MainQueue::async([handler = m_partialHandler, text = m_accumulatedTranscript] { handler(text); });
        break;
    case OpenAILiveServerEvent::Type::transcriptCompleted: {
        // The service's own transcript is preferred; the accumulated deltas stand in when the
        // event carries none.
        const QString text = (event.hasTranscript ? event.text : m_accumulatedTranscript).trimmed();
        m_completedTranscript = text;
        // Arriving before finish, the text is only stored, and finishSession returns it at once.
        if (!m_isFinishing) break;
        if (text.isEmpty()) {
            fail(OpenAILiveTranscriptionError{OpenAILiveTranscriptionError::Kind::emptyTranscript, {}});
            break;
        }
        // The caller gets the text once the client is idle again.
        const FinishCompletion completion = std::exchange(m_finishCompletion, nullptr);
        resetSession(true);
        if (completion) completion(Result(text));
        break;
    }
    case OpenAILiveServerEvent::Type::error:
        // A server error ends the session even before finish; the next finishSession then reports
        // it.
        fail(OpenAILiveTranscriptionError{OpenAILiveTranscriptionError::Kind::serverError, event.text});
        break;
    }
}

void OpenAILiveTranscriptionClient::finishSession(FinishCompletion completion) {
    // The error is not cleared here, so every finish reports it until start or cancel resets the
    // session.
    if (m_terminalError) {
        if (completion) completion(Result(*m_terminalError));
        return;
    }
    // A completed transcript that is only whitespace falls through and the session waits and
    // commits again.
    if (m_completedTranscript && !m_completedTranscript->trimmed().isEmpty()) {
        const QString text = m_completedTranscript->trimmed();
        if (completion) completion(Result(text));
        resetSession(true);
        return;
    }
    m_isFinishing = true;
    // A second finish replaces the held completion; the earlier one is never called, and
    // its time-out goes with it.
    m_finishCompletion = std::move(completion);
    // Before readiness only m_isFinishing is set; the sessionReady case sends the commit later.
    if (m_isReady) {
        flushPendingAudio();
        sendJSON(QJsonObject{{QStringLiteral("type"), QStringLiteral("input_audio_buffer.commit")}});
    }
    // Any earlier timer is deleted first, so only one time-out is ever armed.
    cancelFinishTimeout();
    // Parented to the state context, the timer lives and fires on the state thread.
    m_finishTimeout = new QTimer(m_stateContext);
    m_finishTimeout->setSingleShot(true);
    QObject::connect(m_finishTimeout, &QTimer::timeout, m_stateContext, [this] { handleFinishTimeout(); });
    m_finishTimeout->start(m_timeouts.finish);
}

// Goes through fail, so the held completion receives the timedOut error and the socket is closed.
void OpenAILiveTranscriptionClient::handleFinishTimeout() {
    fail(OpenAILiveTranscriptionError{OpenAILiveTranscriptionError::Kind::timedOut, {}});
}

void OpenAILiveTranscriptionClient::cancelFinishTimeout() {
    // Deleting the timer is what guarantees a late time-out of an ended session never fires.
    delete m_finishTimeout;
    m_finishTimeout = nullptr;
}

void OpenAILiveTranscriptionClient::fail(const OpenAILiveTranscriptionError& error) {
    // m_isCancelled is true only inside resetSession, so a failure raised while reset closes the
    // socket is dropped.
    if (m_isCancelled) return;
    // Kept so a later finishSession reports the same error.
    m_terminalError = error;
    // The completion is taken out first and called last, after the timer and socket are gone.
    const FinishCompletion completion = std::exchange(m_finishCompletion, nullptr);
    cancelFinishTimeout();
    if (m_webSocket) {
        m_webSocket->close();
        m_webSocket.reset();
    }
    if (completion) completion(Result(error));
}

// Returns every session field to its initial state; the flag chooses whether close is called
// before the socket is released.
void OpenAILiveTranscriptionClient::resetSession(bool closeSocket) {
    m_isCancelled = true;
    if (m_webSocket) {
        if (closeSocket) m_webSocket->close();
        m_webSocket.reset();
    }
    // Invalidates callbacks bound to the socket just released.
    ++m_socketGeneration;
    m_pendingAudio.clear();
    m_pendingAudioBytes = 0;
    m_isReady = false;
    m_isFinishing = false;
    m_terminalError.reset();
    m_accumulatedTranscript.clear();
    m_completedTranscript.reset();
    m_finishCompletion = nullptr;
    cancelFinishTimeout();
    m_partialHandler = nullptr;
    {
        // The converter pair is also used on the tap thread, so it changes only under the lock;
        // the next buffer then builds a fresh converter.
        QMutexLocker locker(&m_converterLock);
        m_converter.reset();
        m_converterSourceDescription.clear();
        m_converterSourceFormat = AudioFormat{};
    }
    // Lowered last, so fail works again for the next session.
    m_isCancelled = false;
}
