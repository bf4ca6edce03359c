// Loads the selected local Whisper model ahead of its first use, when nothing else runs.
#include "app/AppDelegate.h"
#include "capture/AudioRecorder.h"
#include "engines/local/LocalWhisperClient.h"
#include "engines/local/LocalWhisperModelOption.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"

namespace {
// The "TranscriptionEngine" value that selects Local Whisper; both functions compare against it.
constexpr qint64 kLocalWhisperEngine = 4;

// Only integer variants count as an engine id; anything else, or an empty variant, makes the
// caller read the stored setting instead.
bool isInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}
}  // namespace

void AppDelegate::handleTranscriptionEngineChange(const Notification& notification) {
    const qint64 engine = isInteger(notification.object) ? notification.object.toLongLong()
                                                         : Defaults::standard().integer(QStringLiteral("TranscriptionEngine"));
    if (engine != kLocalWhisperEngine) return;
    // The preload runs on a later turn of the main queue; the QPointer turns it into nothing if
    // the delegate is gone by then.
    QPointer<AppDelegate> weakSelf(this);
    MainQueue::async([weakSelf] {
        if (weakSelf) weakSelf->preloadLocalWhisperIfNeeded();
    });
}

void AppDelegate::preloadLocalWhisperIfNeeded() {
    const Defaults& defaults = Defaults::standard();
    // The stored setting is checked again, since the caller may have acted on the notification's
    // value alone.
    if (defaults.integer(QStringLiteral("TranscriptionEngine")) != kLocalWhisperEngine) return;
    // Nothing loads while a recording is prepared or running or the status item is not idle, so
    // loading never competes with dictation.
    if (currentState != StatusItemState::idle || isPreparingRecording) return;
    if (AudioRecorder::shared().isRecording()) return;
    const QString model = LocalWhisperModelOption::selected();
    // Only models marked under "WhisperModelInstalled." plus the model name are loaded.
    if (!defaults.boolValue(QStringLiteral("WhisperModelInstalled.") + model)) return;
    LocalWhisperClient& client = LocalWhisperClient::shared();
    // No second preparation starts while one runs, nor when the selected model is already the
    // loaded variant.
    if (client.isPreparing()) return;
    if (client.loadedVariant() == model) return;
    client.prepareModel(model);
}
