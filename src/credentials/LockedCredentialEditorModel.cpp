/*
 * Runs one provider's locked key editor: it shows a mask of the saved key, reads the full key only
 * after owner authentication, and drops it again on relock. Each keyring call runs on the keyring
 * peer through MainQueue::runWaitingOn, or through CredentialStore's request callbacks, and every
 * result comes back on the main queue. Two counters guard against late answers: m_maskRequest for
 * mask reads and m_lockGeneration for the unlock read. Two globals let tests replace the key check
 * and the relock delay; a mutex guards them.
 */
#include "credentials/LockedCredentialEditorModel.h"
#include "platform/PlatformTexts.h"

#include "credentials/CredentialStore.h"
#include "engines/cloud/GeminiClient.h"
#include "engines/cloud/MetaClient.h"
#include "engines/cloud/OpenAIClient.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <QMutex>
#include <QWidget>

using PlatformTexts::onThisSystem;

namespace {
// Guards g_keyCheck and g_relockSeconds, which the ForTesting setters write and testKey and
// relockSeconds read.
QMutex g_seamMutex;
// Empty by default; testKey then falls back to checkWithClient.
LockedCredentialEditorModel::KeyCheck g_keyCheck;
// Zero or less means no override.
double g_relockSeconds = 0;

// Hands the key and completion to the provider's own client; the completion's bool becomes the
// test result.
void checkWithClient(APICredentialProvider provider, const QString& key,
                     LockedCredentialEditorModel::KeyCheckCompletion completion) {
    switch (provider) {
    case APICredentialProvider::gemini: GeminiClient::shared().validateAPIKey(key, std::move(completion)); return;
    case APICredentialProvider::meta: MetaClient::shared().validateAPIKey(key, std::move(completion)); return;
    case APICredentialProvider::openAI: OpenAIClient::shared().validateAPIKey(key, std::move(completion)); return;
    }
}

// For example, 0 (the default or a reset) gives kRelockSeconds, 60, while 0.5 gives half a second.
double relockSeconds() {
    QMutexLocker locker(&g_seamMutex);
    return g_relockSeconds > 0 ? g_relockSeconds : LockedCredentialEditorModel::kRelockSeconds;
}
}  // namespace

// The observer captures a QPointer and hops to the main thread, so a notification arriving after
// destruction or off the main thread does nothing unsafe; readMask(false) skips the legacy
// migration.
LockedCredentialEditorModel::LockedCredentialEditorModel(APICredentialProvider provider, QObject* parent)
    : QObject(parent), m_provider(provider) {
    // Any provider's change may be this one's (a migration moves several at once).
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(CredentialStore::kDidChangeNotification), this,
                                                    [self = QPointer(this)](const Notification&) {
                                                        MainQueue::runOnMain([self] {
                                                            if (self) self->readMask(false);
                                                        });
                                                    });
}

// Observers go first so no new readMask gets queued, then a pending relock timer is cancelled so
// it cannot fire.
LockedCredentialEditorModel::~LockedCredentialEditorModel() {
    NotificationCenter::defaultCenter().removeObservers(this);
    cancelRelock();
}

// Trimming means a whitespace-only draft enables neither Save nor Test.
bool LockedCredentialEditorModel::canSave() const { return !m_draft.trimmed().isEmpty() && !m_isSaving; }
bool LockedCredentialEditorModel::canTest() const { return !m_draft.trimmed().isEmpty() && !m_isTesting; }

void LockedCredentialEditorModel::setDraft(const QString& text) {
    // An unchanged text, e.g. the field echoing the draft back, emits no changed().
    if (text == m_draft) return;
    m_draft = text;
    emit changed();
}

void LockedCredentialEditorModel::setShowingRemoveConfirmation(bool showing) {
    if (showing == m_showingRemoveConfirmation) return;
    m_showingRemoveConfirmation = showing;
    emit changed();
}

// Only this entry point may migrate legacy keys; change notifications read without migrating.
void LockedCredentialEditorModel::loadSavedMask() { readMask(true); }

void LockedCredentialEditorModel::readMask(bool migrateFirst) {
    // The captured number marks this read; any later readMask or a successful save bumps
    // m_maskRequest, and both callbacks then discard their answer.
    const quint64 request = ++m_maskRequest;
    const APICredentialProvider provider = m_provider;
    // A key the keyring says it does not hold is not read: for a user who stored none, the
    // page opens no dialog of the keyring.
    auto read = [self = QPointer(this), request, provider] {
        CredentialStore::shared().requestPresence({provider}, [self, request, provider](const CredentialStore::Presences& presences) {
            if (!self || request != self->m_maskRequest) return;
            // Nor is one whose dialog the user refused this session: it comes back when they act.
            const SecretStore::Presence presence = presences.at(provider);
            if (presence == SecretStore::Presence::notStored || presence == SecretStore::Presence::elsewhere ||
                CredentialStore::shared().wasRefused(provider)) {
                // No mask means the page shows the key as not configured here.
                self->m_savedMask.reset();
                // A key in a store the keys are not kept in is not read from there: the page says
                // where it is and how to bring it over.
                if (presence == SecretStore::Presence::elsewhere)
                    self->setStatus(CredentialStore::shared().movingHint(provider), true);
                emit self->changed();
                return;
            }
            CredentialStore::shared().requestKeys({provider}, [self, request, provider](const CredentialStore::KeyReadings& readings) {
                // Only the newest read counts: answers may overtake each other.
                if (!self || request != self->m_maskRequest) return;
                // Only the masked form is kept; the full key from the reading goes no further.
                self->m_savedMask = CredentialStore::mask(readings.at(provider).key, provider);
                emit self->changed();
            });
        });
    };
    // Keys of an older version are moved first (the keyring's own threads: a write may wait).
    if (!migrateFirst || !CredentialStore::hasLegacyKeys()) {
        // Nothing to migrate: the presence request starts at once on this thread.
        read();
        return;
    }
    // Migration writes on the keyring peer; the read is then posted back to the main queue so its
    // callbacks and counters are handled there.
    MainQueue::runWaitingOn(MainQueue::Peer::Keyring, [read] {
        CredentialStore::shared().migrateLegacyKeys();
        MainQueue::async(read);
    });
}

// A stale message from an earlier attempt is cleared before authentication starts.
void LockedCredentialEditorModel::unlock() {
    m_statusMessage.reset();
    emit changed();
    OwnerAuthenticator& authenticator = OwnerAuthenticator::shared();
    // When the device cannot authenticate at all, its reason is shown and no dialog opens.
    if (const auto failure = authenticator.cannotEvaluateReason()) {
        setStatus(failure->description, true);
        return;
    }
    // The authenticator may answer on any thread, so the result is moved to the main thread before
    // touching state.
    authenticator.evaluate(unlockReason(m_provider), m_dialogParent,
                           [self = QPointer(this)](const std::optional<OwnerAuthenticator::Failure>& failure) {
                               MainQueue::runOnMain([self, failure] {
                                   if (self) self->handleUnlockResult(failure);
                               });
                           });
}

void LockedCredentialEditorModel::handleUnlockResult(const std::optional<OwnerAuthenticator::Failure>& failure) {
    if (failure) {
        setStatus(failure->description, true);
        return;
    }
    // Captured before the keyring read; a relock in between bumps m_lockGeneration and the answer
    // is dropped.
    const quint64 generation = m_lockGeneration;
    const APICredentialProvider provider = m_provider;
    CredentialStore::shared().requestKeys({provider}, [self = QPointer(this), generation, provider](
                                                          const CredentialStore::KeyReadings& readings) {
        // Locked again (hidden, "Lock") while the keyring answered: the key stays out.
        if (!self || generation != self->m_lockGeneration) return;
        // The key enters the draft hidden, and the relock timer starts with the unlock.
        self->m_draft = readings.at(provider).key;
        self->m_isUnlocked = true;
        self->m_showsCredential = false;
        self->scheduleRelock();
        emit self->changed();
    });
}

void LockedCredentialEditorModel::cancelRelock() {
    // Cancelled and reset together so relockPending() turns false.
    if (m_relockWork) m_relockWork->cancel();
    m_relockWork.reset();
}

void LockedCredentialEditorModel::scheduleRelock() {
    cancelRelock();
    // The delay is read at each scheduling, so a changed seam affects the next timer.
    m_relockWork = MainQueue::asyncAfterCancellable(relockSeconds(), [self = QPointer(this)] {
        if (self) self->relock();
    });
}

void LockedCredentialEditorModel::relock() {
    cancelRelock();
    // Invalidates an unlock read still on its way.
    ++m_lockGeneration;
    // The characters are overwritten with NULs before the string is emptied.
    m_draft.fill(QChar(u'\0'));
    m_draft.clear();
    m_showsCredential = false;
    m_isUnlocked = false;
    // m_isSaving is left as it is; a save in flight still clears it when its answer comes.
    m_isTesting = false;
    emit changed();
}

void LockedCredentialEditorModel::toggleReveal() {
    m_showsCredential = !m_showsCredential;
    // Revealing or hiding counts as activity and restarts the timer.
    scheduleRelock();
    emit changed();
}

void LockedCredentialEditorModel::saveDraft() {
    if (!canSave()) return;
    const QString key = m_draft.trimmed();
    // A key with control characters is refused here, before the keyring is asked.
    if (!isTransmittable(key)) {
        setStatus(CredentialStoreError::invalidEncoding().errorDescription(), true);
        return;
    }
    m_isSaving = true;
    emit changed();
    const APICredentialProvider provider = m_provider;
    // The waiting notice is armed before the keyring call so a slow keyring prompt is reported.
    const auto answered = sayUntilAnswered();
    MainQueue::runWaitingOn(MainQueue::Peer::Keyring, [self = QPointer(this), key, provider, answered] {
        // Runs on the keyring peer; the mask is derived there from the same trimmed key.
        const std::optional<CredentialStoreError> failure = CredentialStore::shared().save(key, provider);
        // What was stored is the trimmed key: no second read of it.
        const std::optional<QString> mask = failure ? std::nullopt : CredentialStore::mask(key, provider);
        MainQueue::async([self, failure, mask, answered] {
            *answered = true;
            if (!self) return;
            self->m_isSaving = false;
            if (failure) {
                self->setStatus(failure->errorDescription(), true);
                return;
            }
            // A mask read started before the save would otherwise replace this mask with an older
            // one.
            ++self->m_maskRequest;  // this answer is newer than any read still on its way
            self->m_savedMask = mask;
            self->setStatus(savedText(), false);
            self->scheduleRelock();
        });
    });
}

void LockedCredentialEditorModel::testKey() {
    if (!canTest()) return;
    const QString key = m_draft.trimmed();
    // m_isTesting is set before the encoding check so that handleKeyTestResult clears it on both
    // paths; an untransmittable key is reported as not accepted without a network call.
    m_isTesting = true;
    m_statusMessage.reset();
    emit changed();
    if (!isTransmittable(key)) {
        handleKeyTestResult(false);
        return;
    }
    // The seam is copied under the lock and called outside it, so a slow check does not hold the
    // mutex.
    KeyCheck check;
    {
        QMutexLocker locker(&g_seamMutex);
        check = g_keyCheck;
    }
    if (!check) check = checkWithClient;
    // The completion may run on any thread.
    check(m_provider, key, [self = QPointer(this)](bool valid) {
        MainQueue::runOnMain([self, valid] {
            if (self) self->handleKeyTestResult(valid);
        });
    });
}

void LockedCredentialEditorModel::handleKeyTestResult(bool valid) {
    // Always deferred to a later main-queue turn, so even a check that completes synchronously
    // lands after testKey's own changed().
    MainQueue::async([self = QPointer(this), valid] {
        if (!self) return;
        self->m_isTesting = false;
        self->setStatus(valid ? acceptedText(self->m_provider) : notAcceptedText(), !valid);
        self->scheduleRelock();
    });
}

void LockedCredentialEditorModel::removeKey() {
    // Set directly; relock() emits changed() and drops any unlocked draft before the deletion
    // starts.
    m_showingRemoveConfirmation = false;
    relock();
    const APICredentialProvider provider = m_provider;
    const auto answered = sayUntilAnswered();
    MainQueue::runWaitingOn(MainQueue::Peer::Keyring, [self = QPointer(this), provider, answered] {
        // Runs on the keyring peer; the answer is applied on the main queue.
        const std::optional<CredentialStoreError> failure = CredentialStore::shared().deleteKey(provider);
        MainQueue::async([self, failure, answered] {
            *answered = true;
            if (!self) return;
            // A keyring that refused the deletion still holds the key: say so.
            if (failure)
                self->setStatus(failure->errorDescription(), true);
            else
                self->setStatus(removedText(), false);
        });
    });
}

// The flag is shared by the notice timer and the caller's answer lambda, both of which outlive
// this call.
std::shared_ptr<bool> LockedCredentialEditorModel::sayUntilAnswered() {
    // A store may ask its user in a window of its own (a wallet and its passwords to choose),
    // which takes longer than a read is given: the change goes on and its answer, when it
    // comes, shows here.
    auto answered = std::make_shared<bool>(false);
    // This timer is not cancellable; only the flag stops its notice once the answer came.
    MainQueue::asyncAfter(SecretStore::kAnswerWaitSeconds, [self = QPointer(this), answered] {
        if (self && !*answered) self->setStatus(CredentialStore::notAnsweredYetText(), false);
    });
    return answered;
}

void LockedCredentialEditorModel::setStatus(const QString& message, bool isError) {
    m_statusMessage = message;
    m_statusIsError = isError;
    emit changed();
}

// Checks each UTF-16 unit. Tab, CR and LF are Other_Control, and U+2028 and U+2029 are tested by
// name because they fall in other categories. For example, "abc\n" gives false; an empty string
// gives true.
bool LockedCredentialEditorModel::isTransmittable(const QString& trimmedKey) {
    for (const QChar c : trimmedKey)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    return true;
}

QString LockedCredentialEditorModel::lockedCaption() {
    return onThisSystem(u"The key is stored in Keychain. Unlock with Touch ID, Face ID, or your device password to reveal or change it.");
}

QString LockedCredentialEditorModel::savedText() { return onThisSystem(u"Saved securely in Keychain."); }

QString LockedCredentialEditorModel::acceptedText(APICredentialProvider provider) {
    // Meta's acceptance text adds that billing is checked later.
    if (provider == APICredentialProvider::meta)
        return QStringLiteral("API key accepted. Meta verifies billing separately when transcription begins.");
    return QStringLiteral("API key is valid.");
}

QString LockedCredentialEditorModel::placeholder(APICredentialProvider provider) {
    switch (provider) {
    case APICredentialProvider::gemini: return QStringLiteral("AIza…");
    case APICredentialProvider::openAI: return QStringLiteral("sk-…");
    case APICredentialProvider::meta: return QStringLiteral("Meta API key");
    }
    // Reached only for a value outside the listed providers.
    return {};
}

QString LockedCredentialEditorModel::unlockReason(APICredentialProvider provider) {
    return QStringLiteral("View or change your ") + APICredentialProviders::displayName(provider) +
           QStringLiteral(" API key");
}

QString LockedCredentialEditorModel::removeTitle(APICredentialProvider provider) {
    return QStringLiteral("Remove ") + APICredentialProviders::displayName(provider) + QStringLiteral(" API key?");
}

QString LockedCredentialEditorModel::removeMessage() {
    return QStringLiteral("The Vellicor will no longer be able to use this provider until another key is saved.");
}

// An empty function restores the provider clients, since testKey tests for an empty check.
void LockedCredentialEditorModel::setKeyCheckForTesting(KeyCheck check) {
    QMutexLocker locker(&g_seamMutex);
    g_keyCheck = std::move(check);
}

void LockedCredentialEditorModel::setRelockSecondsForTesting(double seconds) {
    QMutexLocker locker(&g_seamMutex);
    g_relockSeconds = seconds;
}
