#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "engines/cloud/OpenAILiveTranscriptionError.h"
#include "platform/AudioBuffer.h"

class QTimer;
class RealtimeAudioConverter;
class WebSocketConnection;
struct OpenAILiveServerEvent;

// Live transcription over the provider's realtime WebSocket while the user speaks: the
// microphone audio streams to the service, the words recognised so far come back as live
// text, and after the recording ends the service is asked for the final transcript.
//
// One session at a time. Every field below the converter pair lives on the client's own
// state thread, where start, finish, cancel, every socket callback and the time-outs run,
// one after another; only the audio conversion runs on the caller's (tap) thread.
class OpenAILiveTranscriptionClient {
public:
    using PartialTextHandler = std::function<void(const QString& textSoFar)>;
    using Result = std::variant<QString, OpenAILiveTranscriptionError>;
    using FinishCompletion = std::function<void(const Result&)>;

    struct Timeouts {
        std::chrono::milliseconds connect{20000};  // the socket's handshake
        std::chrono::milliseconds finish{20000};   // from finish() to the final transcript
    };

    static constexpr qsizetype kMaximumPendingAudioBytes = 240000;  // 5 s of converted audio
    static constexpr int kMaximumKeywords = 100;
    static constexpr int kMaximumKeywordCharacters = 200;
    static constexpr int kMaximumPromptCharacters = 4000;
    // The live text stops growing here; no dictation comes near it.
    static constexpr qsizetype kMaximumTranscriptCharacters = 1 << 20;

    static OpenAILiveTranscriptionClient& shared();

    OpenAILiveTranscriptionClient();
    explicit OpenAILiveTranscriptionClient(Timeouts timeouts);
    ~OpenAILiveTranscriptionClient();
    OpenAILiveTranscriptionClient(const OpenAILiveTranscriptionClient&) = delete;
    OpenAILiveTranscriptionClient& operator=(const OpenAILiveTranscriptionClient&) = delete;

    // Ends any earlier session and opens a new one; returns at once. The key is used as
    // given. `onPartial` receives the whole text so far, on the main thread.
    void start(const QString& apiKey, bool isSmart, const QStringList& customVocabulary, PartialTextHandler onPartial);
    // Called for every captured buffer on the caller's thread; converts there and returns.
    void appendAudio(const AudioBuffer& buffer);
    // Asks for the final transcript; returns at once. The completion runs at most once,
    // on the state thread.
    void finish(FinishCompletion completion);
    // Ends the session and forgets a held completion without calling it; returns at once.
    void cancel();

    // The audio of one buffer as the service takes it; none when it cannot be converted.
    std::optional<QByteArray> convertForRealtime(const AudioBuffer& buffer);

    // A vocabulary term as a keyword, or none when it is blank or holds "<", ">" or a line break.
    static std::optional<QString> liveKeyword(const QString& term);
    // The "session.update" message for that cleanup instruction and vocabulary.
    static QJsonObject sessionUpdate(const QString& instruction, const QStringList& customVocabulary);

private:
    void post(std::function<void()> block);

    // State thread only.
    void startSession(const QString& apiKey, const QString& instruction, const QStringList& customVocabulary,
                      PartialTextHandler onPartial);
    void finishSession(FinishCompletion completion);
    void resetSession(bool closeSocket);
    bool sendJSON(const QJsonObject& object);
    void handleServerEvent(const OpenAILiveServerEvent& event);
    void handleFinishTimeout();
    void fail(const OpenAILiveTranscriptionError& error);
    void sendAudioChunk(const QByteArray& bytes);
    void flushPendingAudio();
    void cancelFinishTimeout();

    Timeouts m_timeouts;
    QThread m_stateThread;
    QObject* m_stateContext = nullptr;  // lives on m_stateThread; queued work is bound to it

    QMutex m_converterLock;  // guards the converter pair, used on the tap thread
    std::unique_ptr<RealtimeAudioConverter> m_converter;
    QString m_converterSourceDescription;
    AudioFormat m_converterSourceFormat;

    std::unique_ptr<WebSocketConnection> m_webSocket;
    quint64 m_socketGeneration = 0;  // callbacks of an earlier socket carry an older number
    std::deque<QByteArray> m_pendingAudio;
    qsizetype m_pendingAudioBytes = 0;
    bool m_isReady = false;
    bool m_isFinishing = false;
    bool m_isCancelled = false;
    std::optional<OpenAILiveTranscriptionError> m_terminalError;
    QString m_accumulatedTranscript;
    std::optional<QString> m_completedTranscript;
    FinishCompletion m_finishCompletion;
    QTimer* m_finishTimeout = nullptr;
    PartialTextHandler m_partialHandler;
};
