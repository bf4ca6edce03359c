#include "engines/local/LocalWhisperClient.h"

#include <atomic>

#include "platform/Log.h"
#include "platform/MainQueue.h"

namespace {
std::atomic<LocalWhisperClient*> g_override{nullptr};
}

LocalWhisperClient& LocalWhisperClient::shared() {
    if (LocalWhisperClient* client = g_override.load()) return *client;
    static LocalWhisperClient* client = new LocalWhisperClient;  // never destroyed
    return *client;
}

void LocalWhisperClient::setSharedForTesting(LocalWhisperClient* client) { g_override = client; }

QString LocalWhisperClient::unavailableMessage() {
    return QStringLiteral("Local Whisper is not available in this build.");
}

void LocalWhisperClient::prepareModel(const QString& modelID, PrepareCompletion completion) {
    Log::line(QStringLiteral("LocalWhisper: cannot prepare model %1: no local engine in this build").arg(modelID));
    setPreparing(false);
    setPreparationFailed(true);
    setStatusMessage(unavailableMessage());
    if (completion) MainQueue::async([completion] { completion(false); });
}

void LocalWhisperClient::releaseModel(const QString& reason) {
    if (!m_loadedVariant) return;
    setLoadedVariant(std::nullopt);
    setStatusMessage(reason);
}

void LocalWhisperClient::cancelPreparation() {
    if (!m_isPreparing) return;
    setPreparing(false);
    setStatusMessage(QStringLiteral("Whisper model preparation cancelled."));
}

void LocalWhisperClient::transcribe(const QString&, bool, const QStringList&, bool, bool, bool,
                                    TranscribeCompletion completion) {
    if (!completion) return;
    MainQueue::async([completion] { completion(Result(AppError{QStringLiteral("LocalWhisper"), 1, unavailableMessage()})); });
}

void LocalWhisperClient::setPreparing(bool value) {
    if (m_isPreparing == value) return;
    m_isPreparing = value;
    emit isPreparingChanged();
}

void LocalWhisperClient::setLoadedVariant(const std::optional<QString>& value) {
    if (m_loadedVariant == value) return;
    m_loadedVariant = value;
    emit loadedVariantChanged();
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
