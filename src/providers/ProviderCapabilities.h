#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "credentials/APICredentialProvider.h"
#include "platform/MainQueue.h"

class QLocale;

// What an engine's shield tells the user: a message and whether it is ready (green) or
// needs attention (orange). Levels keep their stored raw values.
struct EngineReadiness {
    enum class Level { ready = 0, needsAttention = 1 };
    QString message;
    Level level = Level::ready;
    bool operator==(const EngineReadiness&) const = default;
};

// One row of the engine catalogue: how an engine is described to the user.
struct TranscriptionEngineOption {
    qint64 id = 0;
    QString title;
    QString summary;
    QString controls;
    QString strengths;
    QString tradeoffs;
    QString languageSupport;
    QString translationSupport;
    QString privacyAndCost;

    bool operator==(const TranscriptionEngineOption&) const = default;

    // The six rows in display order (0, 2, 3, 5, 1, 4), built anew on each call: the Local
    // Whisper summary follows whether the selected model is installed.
    static QList<TranscriptionEngineOption> all();
    static std::optional<TranscriptionEngineOption> find(qint64 engineID);
    // The engine's readiness from cached lookups; never blocks, prompts or downloads.
    static std::optional<EngineReadiness> readiness(qint64 engineID);

    // Posted with the new engine id (a number) when the user picks an engine.
    static constexpr const char* kEngineChangedNotification = "TranscriptionEngineChanged";
};

// Answers readiness without waiting: the keyring, the sound server and the speech models are
// asked off the GUI thread, and their answers are cached. A key answer is dropped on
// "CredentialsDidChange", the microphone answer when the sound server's sources change, and
// everything on refresh(). Each answer that arrives emits changed(), so shields redraw.
class EngineReadinessCache : public QObject {
    Q_OBJECT
public:
    struct Sources {
        // Main thread; calls its answer once, on the main thread (the keyring answers later).
        std::function<void(APICredentialProvider, std::function<void(bool)>)> hasKey;
        std::function<bool()> hasMicrophone;                // any thread: a source that is not a monitor
        std::function<bool(const QLocale&)> hasOnDeviceModel;  // any thread
    };
    static Sources platformSources();

    static EngineReadinessCache& shared();
    static void setSharedForTesting(EngineReadinessCache* cache);

    explicit EngineReadinessCache(Sources sources, QObject* parent = nullptr);

    std::optional<EngineReadiness> readiness(qint64 engineID);
    // Forgets every answer; the next readiness() asks again. A key being read is not asked
    // again: its answer, when it comes, is the fresh one.
    void refresh();
    // True while a lookup is under way (for tests and benchmarks).
    bool isLookingUp() const { return m_pending > 0; }

signals:
    void changed();

private:
    template <class T>
    struct Entry {
        std::optional<T> value;
        quint64 generation = 0;
        bool inFlight = false;
    };
    std::optional<bool> keyState(APICredentialProvider provider);
    std::optional<bool> microphoneState();
    std::optional<bool> modelState();
    // Asks once per entry while unanswered; `ask` hands its answer to the function it is given.
    template <class T>
    std::optional<T> lookUp(Entry<T>& entry, std::function<void(std::function<void(T)>)> ask);
    // An `ask` that runs a plain query on the background pool, or, when it waits on a peer
    // (the sound server), on that peer's own threads.
    template <class T>
    static std::function<void(std::function<void(T)>)> inBackground(std::function<T()> query,
                                                                     std::optional<MainQueue::Peer> waitsOn = std::nullopt);
    template <class T>
    void forget(Entry<T>& entry);

    Sources m_sources;
    Entry<bool> m_keys[3];
    Entry<bool> m_microphone;
    Entry<bool> m_model;
    int m_pending = 0;
};
