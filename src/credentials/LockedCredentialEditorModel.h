#pragma once

#include "credentials/APICredentialProvider.h"
#include "platform/OwnerAuthenticator.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class WorkItem;

// The state and actions of one provider's locked key editor. The key is read from the
// keyring only after the owner authenticated, kept in `draft` while unlocked and dropped by
// every relock; the editor relocks 60 s after unlocking, revealing, saving or testing
// (typing does not restart that timer), on "Lock", on removal and when the view hides.
//
// Main thread only. Keyring calls run on a worker thread and their answers come back
// through the main queue; an answer that arrives after a relock is dropped.
class LockedCredentialEditorModel : public QObject {
    Q_OBJECT
public:
    using KeyCheckCompletion = std::function<void(bool valid)>;
    using KeyCheck = std::function<void(APICredentialProvider, const QString& key, KeyCheckCompletion)>;

    static constexpr double kRelockSeconds = 60.0;

    explicit LockedCredentialEditorModel(APICredentialProvider provider, QObject* parent = nullptr);
    ~LockedCredentialEditorModel() override;

    APICredentialProvider provider() const { return m_provider; }
    bool isUnlocked() const { return m_isUnlocked; }
    bool showsCredential() const { return m_showsCredential; }
    QString draft() const { return m_draft; }
    std::optional<QString> savedMask() const { return m_savedMask; }
    std::optional<QString> statusMessage() const { return m_statusMessage; }
    bool statusIsError() const { return m_statusIsError; }
    bool isTesting() const { return m_isTesting; }
    bool showingRemoveConfirmation() const { return m_showingRemoveConfirmation; }
    bool relockPending() const { return m_relockWork != nullptr; }

    // What the buttons allow: a draft that is not blank; Test also not while a test runs.
    bool canSave() const;
    bool canTest() const;

    // Window that the owner-authentication dialog is anchored to.
    void setDialogParent(QWidget* parent) { m_dialogParent = parent; }

    // Typing in the key field; never restarts the relock timer.
    void setDraft(const QString& text);
    void setShowingRemoveConfirmation(bool showing);

    void loadSavedMask();
    void unlock();
    void handleUnlockResult(const std::optional<OwnerAuthenticator::Failure>& failure);
    void relock();
    void scheduleRelock();
    void toggleReveal();
    void saveDraft();
    void testKey();
    // Any thread; applied on the main queue.
    void handleKeyTestResult(bool valid);
    void removeKey();

    // Texts.
    static QString connectedText() { return QStringLiteral("Connected"); }
    static QString notConfiguredText() { return QStringLiteral("Not configured"); }
    static QString lockedCaption();
    static QString savedText();
    static QString removedText() { return QStringLiteral("Key removed."); }
    static QString notAcceptedText() { return QStringLiteral("The provider did not accept this key."); }
    static QString acceptedText(APICredentialProvider provider);
    static QString placeholder(APICredentialProvider provider);
    static QString unlockReason(APICredentialProvider provider);
    static QString removeTitle(APICredentialProvider provider);
    static QString removeMessage();

    // A key that can travel in a request header: no control characters (line breaks inside
    // a pasted key would split the header).
    static bool isTransmittable(const QString& trimmedKey);

    // Test seams: the key checks (default: each provider's client) and the relock delay.
    static void setKeyCheckForTesting(KeyCheck check);
    static void setRelockSecondsForTesting(double seconds);  // 0 restores 60 s

signals:
    void changed();

private:
    void setStatus(const QString& message, bool isError);
    // For a change of the key (a save, a removal) about to be asked of the keyring: past the
    // keyring's bound for a read, says it is still waiting for its answer, unless the returned
    // flag was set by then (main thread only) when the answer came.
    std::shared_ptr<bool> sayUntilAnswered();
    void readMask(bool migrateFirst);
    void cancelRelock();

    const APICredentialProvider m_provider;
    bool m_isUnlocked = false;
    bool m_showsCredential = false;
    QString m_draft;
    std::optional<QString> m_savedMask;
    std::optional<QString> m_statusMessage;
    bool m_statusIsError = false;
    bool m_isTesting = false;
    bool m_showingRemoveConfirmation = false;
    std::shared_ptr<WorkItem> m_relockWork;

    bool m_isSaving = false;
    quint64 m_lockGeneration = 0;  // moves on with every relock; stale keyring answers are dropped
    quint64 m_maskRequest = 0;
    QPointer<QWidget> m_dialogParent;
};
