#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "engines/local/LocalWhisperEngine.h"
#include "engines/local/LocalWhisperError.h"
#include "engines/local/LocalWhisperTranscription.h"
#include "platform/AppError.h"

class MemoryPressureMonitor;
class QTimer;
struct LocalWhisperDecodingSettings;

// The one owner of the on-device Whisper engine. It prepares the chosen model (fetched once
// into the engine's cache, then loaded), keeps it loaded between dictations, unloads it
// after ten idle minutes, under memory pressure or on request, and runs at most one task at
// a time: a preparation or a transcription. Starting a task cancels the running one; a task
// cancelled that way never calls its completion.
//
// Everything here runs on the main thread. Engine creation and decoding run on the client's
// model thread; their outcomes come back to the main thread and are applied only while
// their task is still the active one.
class LocalWhisperClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY isPreparingChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool preparationFailed READ preparationFailed NOTIFY preparationFailedChanged)
    // Empty when no model is loaded.
    Q_PROPERTY(QString loadedVariant READ loadedVariantText NOTIFY loadedVariantChanged)
public:
    using Result = std::variant<LocalWhisperTranscription, LocalWhisperError, AppError>;
    using TranscribeCompletion = std::function<void(const Result&)>;
    // std::monostate: the model is ready.
    using PrepareOutcome = std::variant<std::monostate, LocalWhisperError, AppError>;
    using PrepareCompletion = std::function<void(const PrepareOutcome&)>;

    static constexpr std::chrono::milliseconds kIdleReleaseInterval{600'000};

    static LocalWhisperClient& shared();
    static void setSharedForTesting(LocalWhisperClient* client);  // nullptr restores the default

    // `factory` empty: the on-device engine. `pressure` may be null (no memory-pressure events).
    explicit LocalWhisperClient(LocalWhisperEngineFactory factory = {}, MemoryPressureMonitor* pressure = nullptr,
                                QObject* parent = nullptr);
    ~LocalWhisperClient() override;

    // Published state.
    bool isPreparing() const { return m_isPreparing; }
    QString statusMessage() const { return m_statusMessage; }  // empty: none yet
    bool preparationFailed() const { return m_preparationFailed; }
    std::optional<QString> loadedVariant() const { return m_loadedVariant; }
    QString loadedVariantText() const { return m_loadedVariant.value_or(QString()); }

    bool hasActiveTask() const { return m_activeTaskID.has_value(); }
    bool isIdleReleaseScheduled() const;
    bool releasesWhenIdle() const { return m_releaseWhenIdle; }
    // No engine creation or decode is running (a cancelled one ends within one decoder step).
    bool isModelThreadIdle() const { return m_modelThread->activeThreadCount() == 0; }
    // The loaded engine's language codes; the multilingual table when nothing is loaded.
    QStringList supportedLanguageCodes() const;

    // Each returns at once; the work happens later.
    virtual void prepareModel(const QString& variantID, PrepareCompletion completion = {});
    virtual void cancelPreparation();
    virtual void releaseModel(const QString& reason);
    // The completion runs on the main thread, at most once.
    virtual void transcribe(const QString& audioPath, bool translateToEnglish, const QStringList& customVocabulary,
                            bool includeSoundDescriptions, bool hallucinationProtection, bool speechWasObserved,
                            TranscribeCompletion completion);

    // Memory-pressure events land here (also callable from tests).
    void handleMemoryPressure();
    // Test seam: the idle release interval (600 s).
    void setIdleReleaseInterval(std::chrono::milliseconds interval);

    // (code, display name) for each code: the language's name, or the code in upper case
    // when there is none, then the code in parentheses. One pair per distinct code.
    static QList<QPair<QString, QString>> languageChoices(const QStringList& codes);

    // ---- Speech evidence and text post-processing (pure; LocalWhisperEvidence.cpp) ----
    struct SpeechEvidence {
        std::span<const float> samples;  // the part to decode: the input or a contiguous piece of it
        bool hasSpeechEvidence = false;
        float peakRMS = 0;
        float contrast = 0;
        int activeWindowCount = 0;
    };
    // None for an empty recording. `samples` of the result points into the input.
    static std::optional<SpeechEvidence> measureSpeechEvidence(std::span<const float> samples);
    // True when the segment's first words look invented.
    static bool evaluateWordTimings(const WhisperSegment& segment);
    static QString assembleSegmentText(const std::vector<WhisperSegment>& segments, const QString& fallbackText,
                                       bool hasSpeechEvidence);
    static QString removeSoundDescriptions(const QString& text);
    // The decoder prompt for a custom vocabulary: none when no entry is left after trimming.
    static std::optional<std::vector<int>> vocabularyPrompt(const QStringList& vocabulary,
                                                            const std::function<std::vector<int>(const QString&)>& encode,
                                                            int firstSpecialToken);
    // The engine options of a first decode (the retry turns the quality checks off).
    static WhisperDecodingOptions decodingOptions(const LocalWhisperDecodingSettings& settings, bool translateToEnglish,
                                                  bool hallucinationProtection);
    static WhisperDecodingOptions retryOptions(WhisperDecodingOptions options);

signals:
    void isPreparingChanged();
    void statusMessageChanged();
    void preparationFailedChanged();
    void loadedVariantChanged();

protected:
    void setPreparing(bool value);
    void setStatusMessage(const QString& value);
    void setPreparationFailed(bool value);
    void setLoadedVariant(const std::optional<QString>& value);

private:
    struct Transcription;
    using Cancellation = std::shared_ptr<std::atomic<bool>>;

    QUuid beginTask();
    bool isActive(const QUuid& id) const { return m_activeTaskID == id; }
    void finishActiveTask(const QUuid& id);
    void scheduleIdleRelease();
    void setEngine(std::shared_ptr<LocalWhisperEngine> engine, const std::optional<QString>& variant);
    // Runs `work` on the model thread, then `then` with its value on the main thread.
    template <typename T>
    void onModelThread(std::function<T()> work, std::function<void(T&)> then);

    // Transcription steps (LocalWhisperTranscribe.cpp).
    void startTranscription(const std::shared_ptr<Transcription>& job);
    void transcriptionEngineReady(const std::shared_ptr<Transcription>& job);
    void transcriptionAudioLoaded(const std::shared_ptr<Transcription>& job);
    void transcriptionDecoded(const std::shared_ptr<Transcription>& job, bool wasRetry);
    void decode(const std::shared_ptr<Transcription>& job, bool retry);
    void failTranscription(const std::shared_ptr<Transcription>& job, const Result& error);

    LocalWhisperEngineFactory m_factory;
    QThreadPool* m_modelThread = nullptr;
    QTimer* m_idleTimer = nullptr;

    bool m_isPreparing = false;
    QString m_statusMessage;
    bool m_preparationFailed = false;
    std::optional<QString> m_loadedVariant;
    std::shared_ptr<LocalWhisperEngine> m_engine;  // set and cleared with m_loadedVariant
    std::optional<QUuid> m_activeTaskID;
    Cancellation m_activeCancellation;
    TranscribeCompletion m_activeTranscriptionCompletion;  // while a transcription is the active task
    bool m_releaseWhenIdle = false;
};

template <typename T>
inline void LocalWhisperClient::onModelThread(std::function<T()> work, std::function<void(T&)> then) {
    m_modelThread->start([this, work = std::move(work), then = std::move(then)]() mutable {
        auto value = std::make_shared<T>(work());
        // Queued to this object: dropped if the client is gone (its destructor waits for us).
        QMetaObject::invokeMethod(this, [value, then = std::move(then)]() mutable { then(*value); }, Qt::QueuedConnection);
    });
}
