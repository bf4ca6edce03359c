/*
 * Translates the engine setting, credential changes, app activation, the readiness cache and the
 * local Whisper client into two signals for the engine picker. selectionChanged fires only when
 * the stored engine id changes. rowsChanged fires whenever a row's text or readiness may read
 * differently. Readiness itself comes from TranscriptionEngineOption; the model only counts
 * revisions so that views can tell when to ask again.
 */
#include "ui/preferences/EngineSelectionModel.h"

#include <QGuiApplication>

#include "credentials/CredentialStore.h"
#include "engines/local/LocalWhisperClient.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"

namespace {
const QString kEngineKey = QStringLiteral("TranscriptionEngine");
}

EngineSelectionModel::EngineSelectionModel(QObject* parent) : QObject(parent) {
    // Other settings are ignored. Keys starting with "WhisperModel" only redraw the rows, since
    // they affect a row and not which engine is chosen.
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& key) {
        if (key == kEngineKey) emit selectionChanged();
        else if (key.startsWith(QLatin1String("WhisperModel"))) emit rowsChanged();  // the Local Whisper row
    });
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(CredentialStore::kDidChangeNotification), this,
                                                    [this](const Notification&) { bumpReadiness(false); });
    // Only a return to the active state triggers the full refresh; becoming inactive or hidden
    // does nothing.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) bumpReadiness(true);
    });
    connect(&EngineReadinessCache::shared(), &EngineReadinessCache::changed, this, &EngineSelectionModel::rowsChanged);
    LocalWhisperClient& whisper = LocalWhisperClient::shared();
    // Each of these four client signals can change how the local engine's row reads, so each one
    // emits rowsChanged.
    for (auto signal : {&LocalWhisperClient::isPreparingChanged, &LocalWhisperClient::loadedVariantChanged,
                        &LocalWhisperClient::statusMessageChanged, &LocalWhisperClient::preparationFailedChanged})
        connect(&whisper, signal, this, &EngineSelectionModel::rowsChanged);
}

qint64 EngineSelectionModel::selection() const {
    const Defaults& store = Defaults::standard();
    // Presence decides, not the value: a stored 0 comes back as 0, and only a missing key falls
    // back to 1.
    return store.object(kEngineKey).isValid() ? store.integer(kEngineKey) : 1;
}

std::optional<EngineReadiness> EngineSelectionModel::readiness(qint64 engineID) const {
    return TranscriptionEngineOption::readiness(engineID);
}

void EngineSelectionModel::select(qint64 engineID) {
    Defaults::standard().set(kEngineKey, engineID);
    // The id travels as a qint64 QVariant and is posted even when it is unchanged, so a listener
    // cannot treat the notification as proof of a real change.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(TranscriptionEngineOption::kEngineChangedNotification),
                                             QVariant::fromValue<qint64>(engineID));
}

void EngineSelectionModel::bumpReadiness(bool askEverythingAgain) {
    // The revision rises before rowsChanged is emitted, so any slot that reads readinessRevision
    // sees the new number.
    ++m_readinessRevision;
    // A user coming back may have plugged in a microphone or installed a model meanwhile;
    // a key change is dropped from the cache by the cache itself.
    if (askEverythingAgain) EngineReadinessCache::shared().refresh();
    emit rowsChanged();
}
