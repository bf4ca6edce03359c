#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <variant>

#include "engines/local/LocalWhisperError.h"
#include "engines/local/LocalWhisperTranscription.h"
#include "platform/AppError.h"

// The local Whisper client: prepares a model on this computer and transcribes recordings
// with it. This build has no local Whisper engine yet: preparing fails with a status that
// says so, and transcriptions fail with the same message.
class LocalWhisperClient : public QObject {
    Q_OBJECT
public:
    using Result = std::variant<LocalWhisperTranscription, LocalWhisperError, AppError>;
    using TranscribeCompletion = std::function<void(const Result&)>;
    using PrepareCompletion = std::function<void(bool success)>;

    static LocalWhisperClient& shared();
    static void setSharedForTesting(LocalWhisperClient* client);  // nullptr restores the default

    // Published state, written on the main thread.
    bool isPreparing() const { return m_isPreparing; }
    std::optional<QString> loadedVariant() const { return m_loadedVariant; }
    QString statusMessage() const { return m_statusMessage; }
    bool preparationFailed() const { return m_preparationFailed; }

    // Returns at once; the outcome shows in the published state (and the completion).
    virtual void prepareModel(const QString& modelID, PrepareCompletion completion = {});
    virtual void releaseModel(const QString& reason);
    virtual void cancelPreparation();
    // The completion runs on the main thread.
    virtual void transcribe(const QString& audioPath, bool translateToEnglish, const QStringList& customVocabulary,
                            bool includeSoundDescriptions, bool hallucinationProtection, bool speechObserved,
                            TranscribeCompletion completion);

    static QString unavailableMessage();

signals:
    void isPreparingChanged();
    void loadedVariantChanged();
    void statusMessageChanged();
    void preparationFailedChanged();

protected:
    void setPreparing(bool value);
    void setLoadedVariant(const std::optional<QString>& value);
    void setStatusMessage(const QString& value);
    void setPreparationFailed(bool value);

private:
    bool m_isPreparing = false;
    std::optional<QString> m_loadedVariant;
    QString m_statusMessage;
    bool m_preparationFailed = false;
};
