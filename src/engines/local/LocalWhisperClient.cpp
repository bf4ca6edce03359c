// The client's model lifecycle: the task guard, preparation, cancellation and the release
// rules. The transcription task is in LocalWhisperTranscribe.cpp.
#include "engines/local/LocalWhisperClient.h"

#include "engines/local/LocalWhisperModelOption.h"
#include "engines/local/whisper/WhisperLanguages.h"
#include "engines/local/whisper/WhisperModelFetcher.h"
#include "platform/LanguageNames.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MemoryPressureMonitor.h"
#include "platform/PlatformTexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <cmath>

namespace {
// When set, shared() hands out this client instead of the built-in one; setSharedForTesting writes
// it, and nullptr brings the built-in client back. It is atomic, so the read in shared() needs no
// lock.
std::atomic<LocalWhisperClient*> g_override{nullptr};

// Used both by a preparation that ends cancelled and by cancelPreparation. Because
// setStatusMessage ignores an unchanged value, repeating it emits no second signal.
const QString kCancelledPreparation = QStringLiteral("Whisper model preparation cancelled.");
const QString kUnloadedAfterTask = QStringLiteral("Local Whisper was unloaded after the current task to recover memory.");

// Where no download is possible, say where a user can place the file instead.
QString preparationFailure(const WhisperError& error, const QString& modelId) {
    // Only download and file-system failures get the install hint; any other error keeps its own
    // description.
    if (error.code != WhisperError::Code::downloadFailed && error.code != WhisperError::Code::fileSystem) {
        return error.description;
    }
    const auto source = WhisperModelFetcher::source(modelId);
    // With no known source there is no file name to suggest, so the description stands alone.
    if (!source) return error.description;
    // The description may end with a network or file-system message that has no full stop.
    QString sentence = error.description.trimmed();
    // Example: "Network unreachable" becomes "Network unreachable. To install the model yourself,
    // copy …", while "Disk full!" keeps its own mark. An empty description gets no full stop.
    if (!sentence.isEmpty() && !QStringLiteral(".!?\u2026").contains(sentence.back())) sentence += QLatin1Char('.');
    return sentence + QStringLiteral(" To install the model yourself, copy %1 into %2.")
                          .arg(source->fileName, QDir::toNativeSeparators(WhisperModelFetcher::cacheDirectory()));
}
}  // namespace

LocalWhisperClient& LocalWhisperClient::shared() {
    if (LocalWhisperClient* client = g_override.load()) return *client;
    // Built on the first call only and tied to the shared memory-pressure monitor; the empty
    // factory selects the on-device engine.
    static LocalWhisperClient* client = new LocalWhisperClient({}, &MemoryPressureMonitor::shared());  // never destroyed
    return *client;
}

void LocalWhisperClient::setSharedForTesting(LocalWhisperClient* client) { g_override = client; }

// An empty factory is replaced by LocalWhisperEngines::onDevice(), so m_factory is never empty
// after construction.
LocalWhisperClient::LocalWhisperClient(LocalWhisperEngineFactory factory, MemoryPressureMonitor* pressure, QObject* parent)
    : QObject(parent), m_factory(factory ? std::move(factory) : LocalWhisperEngines::onDevice()) {
    // One model thread: engine creation and decoding never overlap, so a superseded decode
    // finishes its current step before the next task touches the engine.
    m_modelThread = new QThreadPool(this);
    m_modelThread->setMaxThreadCount(1);
    // A negative expiry keeps the single worker thread alive between tasks instead of letting it
    // exit when idle.
    m_modelThread->setExpiryTimeout(-1);
    m_idleTimer = new QTimer(this);
    // Single-shot, so it fires once per scheduleIdleRelease, which restarts it after each task.
    m_idleTimer->setSingleShot(true);
    m_idleTimer->setInterval(kIdleReleaseInterval);
    // If a task is running when this fires, releaseModel defers the unload to that task's end.
    connect(m_idleTimer, &QTimer::timeout, this,
            [this] { releaseModel(QStringLiteral("Local Whisper was unloaded after ten idle minutes to save memory.")); });
    if (pressure) {
        // The reported level is ignored; every pressure event goes through handleMemoryPressure.
        connect(pressure, &MemoryPressureMonitor::pressure, this, [this](MemoryPressureMonitor::Level) { handleMemoryPressure(); });
    }
    // The shared client is never destroyed: at quit, stop a download or decode still running
    // (within a step) so that no engine work outlives the application's statics.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            // Only the flag is set and the task id stays, so a creation result that still arrives
            // is handled as a cancellation rather than dropped.
            if (m_activeCancellation) *m_activeCancellation = true;
            // Waits at most five seconds; quitting then carries on even if the model thread is
            // still busy.
            m_modelThread->waitForDone(5000);
        });
    }
}

LocalWhisperClient::~LocalWhisperClient() {
    // Cancelling first lets the unbounded wait below end within a decoder step rather than after a
    // whole decode.
    if (m_activeCancellation) *m_activeCancellation = true;
    m_modelThread->waitForDone();  // the model thread's results are posted to this object
}

bool LocalWhisperClient::isIdleReleaseScheduled() const { return m_idleTimer->isActive(); }

void LocalWhisperClient::setIdleReleaseInterval(std::chrono::milliseconds interval) { m_idleTimer->setInterval(interval); }

QStringList LocalWhisperClient::supportedLanguageCodes() const {
    return m_engine ? m_engine->supportedLanguageCodes() : WhisperLanguages::codes();
}

// A fresh id makes every earlier task's id inactive, so that task's late results fail isActive and
// are dropped. The old cancellation flag is not set here, so callers run cancelPreparation first.
QUuid LocalWhisperClient::beginTask() {
    const QUuid id = QUuid::createUuid();
    m_activeTaskID = id;
    m_activeCancellation = std::make_shared<std::atomic<bool>>(false);
    return id;
}

void LocalWhisperClient::prepareModel(const QString& variantID, PrepareCompletion completion) {
    // A transcription superseded here still ends once, so its caller never waits for it.
    TranscribeCompletion superseded = std::move(m_activeTranscriptionCompletion);
    m_activeTranscriptionCompletion = {};
    // Sets the old task's flag, clears its id and may carry out a deferred release; any status it
    // writes is replaced just below.
    cancelPreparation();
    if (superseded) {
        // Queued, so the old caller learns of the cancellation after prepareModel returns rather
        // than from inside it.
        QMetaObject::invokeMethod(this, [superseded] { superseded(Result(LocalWhisperError::cancelled)); }, Qt::QueuedConnection);
    }
    // cancelPreparation may have just restarted the idle countdown, and a preparation must not be
    // unloaded by it.
    m_idleTimer->stop();

    const LocalWhisperModelOption option = LocalWhisperModelOption::named(variantID);
    setPreparing(true);
    setPreparationFailed(false);
    const QString downloading = QStringLiteral("Downloading and preparing ") + option.title + QStringLiteral("\u2026");
    setStatusMessage(downloading);
    // Must come after cancelPreparation, which would otherwise clear the id made here.
    const QUuid id = beginTask();

    // Captured by value, so the worker keeps reading this task's flag after m_activeCancellation
    // is replaced or reset.
    const Cancellation cancelled = m_activeCancellation;
    QPointer<LocalWhisperClient> self(this);
    // Starts at -1 so the first report always posts. Example: fractions 0.123 and 0.129 both floor
    // to 12, so the second posts nothing; 1.04 clamps to 100.
    auto lastPercent = std::make_shared<std::atomic<int>>(-1);
    LocalWhisperEngineRequest request;
    request.modelId = option.id;
    request.isCancelled = [cancelled] { return cancelled->load(); };
    request.progress = [self, id, downloading, lastPercent](double fraction) {
        const int percent = std::clamp(int(std::floor(fraction * 100.0)), 0, 100);
        if (lastPercent->exchange(percent) == percent) return;
        QMetaObject::invokeMethod(self.data(), [self, id, downloading, percent] {
            // The id check keeps a superseded preparation's late progress from overwriting the new
            // task's status, which reads for example "… 42 %".
            if (self && self->isActive(id)) self->setStatusMessage(downloading + QStringLiteral(" %1 %").arg(percent));
        }, Qt::QueuedConnection);
    };

    using Created = WhisperExpected<std::shared_ptr<LocalWhisperEngine>>;
    // The factory and request are copied into the worker, so it reads no member of the client
    // while running.
    onModelThread<Created>([factory = m_factory, request] { return factory(request); },
                           [this, id, option, completion, cancelled](Created& created) {
        // An engine that was built while the flag turned true counts as cancelled, and so does an
        // error with the cancelled code. Any other error is a failure, even if the flag is set.
        const bool wasCancelled = (created && cancelled->load()) ||
                                  (!created && created.error().code == WhisperError::Code::cancelled);
        // A superseded task's completion is never called, and its engine, if one was built, is not
        // kept.
        if (!isActive(id)) return;  // superseded or cancelled: the new engine (if any) is dropped
        // Reached only while the task is still active, for example after the quit handler set the
        // flag without clearing the id.
        if (wasCancelled) {
            setPreparing(false);
            setStatusMessage(kCancelledPreparation);
            if (completion) completion(PrepareOutcome(LocalWhisperError::cancelled));
        } else if (created) {
            setEngine(std::move(*created), option.id);
            // Records in the defaults store that this model has been prepared.
            Defaults::standard().set(LocalWhisperModelOption::installedKey(option.id), true);
            setPreparing(false);
            setStatusMessage(option.title + QStringLiteral(" is ready for offline transcription."));
            if (completion) completion(PrepareOutcome(std::monostate{}));
        } else {
            // Adds the install hint for download and file-system failures.
            const QString description = preparationFailure(created.error(), option.id);
            setPreparing(false);
            setPreparationFailed(true);
            setStatusMessage(QStringLiteral("Could not prepare Whisper: ") + description);
            Log::line(QStringLiteral("LocalWhisper: could not prepare model %1: %2").arg(option.id, description));
            if (completion) {
                // The failure is passed on as an AppError that carries the Whisper domain and the
                // numeric error code.
                completion(PrepareOutcome(AppError{QString::fromLatin1(WhisperError::kDomain), int(created.error().code), description}));
            }
        }
        // Runs after the completion. If the completion started another task, the id no longer
        // matches and this returns without touching the new task.
        finishActiveTask(id);
    });
}

void LocalWhisperClient::cancelPreparation() {
    // Read before the reset, so a deferred release is honoured only when a task was actually cut
    // short.
    const bool hadTask = m_activeTaskID.has_value();
    if (m_activeCancellation) *m_activeCancellation = true;
    m_activeCancellation.reset();
    m_activeTaskID.reset();
    // A transcription cancelled here never hears back; prepareModel takes the completion out first
    // so that its caller still does.
    m_activeTranscriptionCompletion = {};
    // The status changes only when a preparation was under way.
    if (m_isPreparing) {
        setPreparing(false);
        setStatusMessage(kCancelledPreparation);
    }
    // A release deferred to the end of the task that was just cancelled happens now: that
    // task will never reach its end.
    if (hadTask && m_releaseWhenIdle) {
        m_releaseWhenIdle = false;
        releaseModel(kUnloadedAfterTask);
        return;
    }
    // Restarts the idle countdown, even when no task was running.
    scheduleIdleRelease();
}

void LocalWhisperClient::finishActiveTask(const QUuid& id) {
    // Results of a superseded task arrive with a stale id and change nothing.
    if (!isActive(id)) return;
    m_activeTaskID.reset();
    m_activeCancellation.reset();
    m_activeTranscriptionCompletion = {};
    // A release requested during the task, whether by pressure, the idle timer or a caller,
    // happens now in place of the idle countdown.
    if (m_releaseWhenIdle) {
        m_releaseWhenIdle = false;
        releaseModel(kUnloadedAfterTask);
    } else {
        scheduleIdleRelease();
    }
}

void LocalWhisperClient::scheduleIdleRelease() {
    // Stopping and then starting restarts the full interval; with no engine loaded the timer stays
    // off.
    m_idleTimer->stop();
    if (m_engine) m_idleTimer->start();
}

void LocalWhisperClient::releaseModel(const QString& reason) {
    // The model is freed at once only when nothing is running. Otherwise the request is stored and
    // carried out by finishActiveTask or cancelPreparation.
    if (!m_activeTaskID && !m_isPreparing) {
        m_idleTimer->stop();
        if (m_engine) Log::line(QStringLiteral("LocalWhisper: unloaded model %1").arg(m_loadedVariant.value_or(QString())));
        setEngine(nullptr, std::nullopt);
        setStatusMessage(reason);
        return;
    }
    // Set even when no engine is loaded; the later release then only replaces the status message.
    m_releaseWhenIdle = true;
    setStatusMessage(QStringLiteral("Whisper memory will be released when the current task finishes."));
}

void LocalWhisperClient::handleMemoryPressure() {
    // With no engine there is nothing to free, so no deferred release is recorded either.
    if (!m_engine) return;
    if (!m_activeTaskID && !m_isPreparing) {
        releaseModel(PlatformTexts::onThisSystem(u"Local Whisper was unloaded because the Mac reported memory pressure."));
        return;
    }
    m_releaseWhenIdle = true;
    setStatusMessage(QStringLiteral("Memory pressure detected; Whisper will unload when the current task finishes."));
}

void LocalWhisperClient::setEngine(std::shared_ptr<LocalWhisperEngine> engine, const std::optional<QString>& variant) {
    m_engine = std::move(engine);  // the last reference frees the model
    // The variant is kept only alongside an engine, so loadedVariant is empty whenever m_engine is
    // null.
    setLoadedVariant(m_engine ? variant : std::nullopt);
}

QList<QPair<QString, QString>> LocalWhisperClient::languageChoices(const QStringList& codes) {
    QList<QPair<QString, QString>> choices;
    QSet<QString> seen;
    // The languages are named in the default locale.
    const QLocale current;
    for (const QString& code : codes) {
        // Duplicates keep their first position. Example: ["en", "xx", "en"] gives two pairs, and
        // if "xx" has no name it shows as "XX (xx)".
        if (seen.contains(code)) continue;
        seen.insert(code);
        const QString name = LanguageNames::inLocale(code, current).value_or(code.toUpper());
        choices.append({code, name + QStringLiteral(" (") + code + QStringLiteral(")")});
    }
    return choices;
}

void LocalWhisperClient::setPreparing(bool value) {
    // Each setter emits its signal only on a real change, so repeated writes stay silent.
    if (m_isPreparing == value) return;
    m_isPreparing = value;
    emit isPreparingChanged();
}

void LocalWhisperClient::setStatusMessage(const QString& value) {
    if (m_statusMessage == value) return;
    m_statusMessage = value;
    emit statusMessageChanged();
}

void LocalWhisperClient::setPreparationFailed(bool value) {
    if (m_preparationFailed == value) return;
    m_preparationFailed = value;
    emit preparationFailedChanged();
}

void LocalWhisperClient::setLoadedVariant(const std::optional<QString>& value) {
    // nullopt and an empty string compare unequal here, though loadedVariantText shows both as
    // empty.
    if (m_loadedVariant == value) return;
    m_loadedVariant = value;
    emit loadedVariantChanged();
}
