#pragma once

#include "credentials/APICredentialProvider.h"
#include "credentials/CredentialStoreError.h"
#include "platform/SecretStore.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <vector>


// The one keeper of the users' API keys: one secret per provider in the platform's
// secret store (service "com.brambleway.murmelo.credentials", account = the provider's
// raw value), never in the settings. Every change posts "CredentialsDidChange" with the
// provider as its object. Any thread may call it. A key is read once at a time: whoever asks
// for it while it is being read (a page, the engine readiness, a dictation) waits for that
// read, each for no longer than its own bound. Reads run on the keyring's own threads; one
// lock serialises the writes.
//
// Two scopes exist per provider: the group scope (the configured access group) and the
// plain scope. Reads look in the group scope first. Without a configured group every key
// lives in the plain scope.
class CredentialStore {
public:
    static constexpr const char* kService = "com.brambleway.murmelo.credentials";
    static constexpr const char* kDidChangeNotification = "CredentialsDidChange";

    static CredentialStore& shared();
    static void setSharedForTesting(CredentialStore* store);

    // `secrets` is not owned; nullptr uses SecretStore::shared() at each call.
    explicit CredentialStore(SecretStore* secrets = nullptr);

    QString service() const { return QString::fromLatin1(kService); }

    // What one read of a provider's key found: the key (empty when none is stored), and,
    // when the keyring could not say, the keyring's reason.
    struct KeyReading {
        QString key;
        std::optional<QString> problem;
    };
    using KeyReadings = std::map<APICredentialProvider, KeyReading>;

    // How long an asker waits for a key, from its asking: shorter than the bus's own 25 seconds,
    // so that it is this bound, said in plain words, that ends a read nobody answers.
    static constexpr std::chrono::seconds kReadBound{SecretStore::kAnswerWaitSeconds};

    // The key, or the empty text when there is none or it cannot be read. Waits for the
    // keyring, which may wait for the user: never on the GUI thread.
    QString apiKey(APICredentialProvider provider) const;
    // The key, telling a key that is not stored from a keyring that failed or did not answer.
    // Joins the key's read in flight, if any; waits at most kReadBound.
    KeyReading readKey(APICredentialProvider provider) const;

    // Asks for the keys of one job together: the readings reach `done` on the main thread once
    // every key answered or `bound` after this call, whichever comes first (a key still
    // unanswered then is given the no-answer reason). Reads in flight are joined. Cancelling
    // the request drops its delivery. The store must outlive the read (the shared one is
    // never destroyed).
    class KeyRequest {
    public:
        void cancel() { m_cancelled = true; }
        bool isCancelled() const { return m_cancelled; }

    private:
        std::atomic<bool> m_cancelled{false};
    };
    std::shared_ptr<KeyRequest> requestKeys(QList<APICredentialProvider> providers,
                                            std::function<void(const KeyReadings&)> done,
                                            std::chrono::milliseconds bound = kReadBound) const;
    // Whether each key is stored, as far as the store can tell without a dialog (pages ask
    // this; a key is read only when the user acts on it). Joined, bounded and delivered as
    // requestKeys; a store that could not tell within the bound says `unknown`.
    using Presences = std::map<APICredentialProvider, SecretStore::Presence>;
    std::shared_ptr<KeyRequest> requestPresence(QList<APICredentialProvider> providers,
                                                std::function<void(const Presences&)> done,
                                                std::chrono::milliseconds bound = kReadBound) const;
    // For a key whose presence came back `elsewhere`: where it is and how to move it. Asks no
    // store (the presence answer made the choice of store already).
    QString movingHint(APICredentialProvider provider) const;
    // Questions of presence this store put to the keyring (joined asks are not counted).
    int probesStarted() const { return m_probes.started.load(); }

    // Requests whose readings have not reached the main thread yet, and reads of the keyring
    // still running (all stores).
    static int backgroundReadsInFlight();
    // Whether the keyring's dialog for this key was refused (cancelled, or access denied) in
    // this session, and no read of it succeeded since: pages then leave the key alone until the
    // user acts on it (which reads it again).
    bool wasRefused(APICredentialProvider provider) const;
    // Reads of the keyring this store started (joined asks are not counted).
    int readsStarted() const { return m_reads.started.load(); }
    // The reason a read was given when the keyring did not answer within `seconds`.
    static QString noAnswerProblem(int seconds);
    // What a change of a key (a save, a removal) says while the keyring has not answered it past
    // its bound: it goes on waiting, as the keyring may be asking its user.
    static QString notAnsweredYetText();
    // The text that ends a job whose key could not be read.
    static QString unreadableKeyMessage(APICredentialProvider provider, const QString& problem);
    // Stores the key trimmed of white space; an empty key deletes the provider's key.
    // Returns the failure, or nothing on success (then "CredentialsDidChange" was posted).
    std::optional<CredentialStoreError> save(const QString& key, APICredentialProvider provider);
    // Removes the key in both scopes and the legacy settings, then posts
    // "CredentialsDidChange" whatever happened. Returns the keyring's refusal, if any; a key
    // that was not there counts as removed.
    std::optional<CredentialStoreError> deleteKey(APICredentialProvider provider);
    // The key for display: the first 3 (OpenAI) or 4 characters, six bullets and the last
    // 4 characters for keys of 16 characters or more; six bullets alone for shorter keys;
    // none without a key.
    std::optional<QString> maskedValue(APICredentialProvider provider) const;
    // The same, for a key already read.
    static std::optional<QString> mask(const QString& key, APICredentialProvider provider);
    // Moves keys that older versions kept in the settings (app-group suite first, then the
    // standard settings) into the keyring, and removes the settings once a key is stored.
    void migrateLegacyKeys();
    // Whether the settings still hold a key of an older version (asks no keyring).
    static bool hasLegacyKeys();

    // The configured access group, when it is usable (not empty, no unexpanded "$(").
    static std::optional<QString> accessGroup();
    // Test seam for the configured value (none: the build's own value).
    static void setConfiguredAccessGroupForTesting(std::optional<QString> value);

private:
    static bool hasLegacyKey(APICredentialProvider provider);
    // One lookup in one scope; the caller holds m_lock. A failure other than "not stored"
    // goes to `problem` when given.
    std::optional<QString> read(APICredentialProvider provider, bool inGroupScope,
                                std::optional<QString>* problem = nullptr) const;
    // Both scopes, straight from the keyring (no joining).
    KeyReading readKeyFromStore(APICredentialProvider provider) const;
    // The questions to the keyring in flight, one per key: whoever asks meanwhile waits for
    // the answer of the one in flight (on the keyring's thread that got it).
    template <class Answer>
    struct Flights {
        using Waiter = std::function<void(const Answer&)>;
        QMutex lock;
        std::map<APICredentialProvider, std::shared_ptr<std::vector<Waiter>>> inFlight;  // guarded by lock
        std::atomic<int> started{0};
    };
    template <class Answer>
    void join(Flights<Answer>& flights, APICredentialProvider provider, typename Flights<Answer>::Waiter waiter,
              std::function<Answer()> ask) const;
    // Asks `join` for each provider and hands the answers together to `done` on the main
    // thread, once: when all came or at `bound` (the missing ones are `unanswered`).
    template <class Answer>
    static std::shared_ptr<KeyRequest> gather(
        QList<APICredentialProvider> providers,
        const std::function<void(APICredentialProvider, std::function<void(const Answer&)>)>& join,
        std::function<void(const std::map<APICredentialProvider, Answer>&)> done, std::chrono::milliseconds bound,
        Answer unanswered);
    void joinRead(APICredentialProvider provider, std::function<void(const KeyReading&)> waiter) const;
    SecretStore::Presence probeFromStore(APICredentialProvider provider) const;
    // After a write: askers from now on start a new read (the one in flight may predate it).
    void detachReadInFlight(APICredentialProvider provider);
    SecretItemQuery baseQuery(APICredentialProvider provider, bool inGroupScope) const;
    int upsert(const QByteArray& data, APICredentialProvider provider, bool inGroupScope);
    void removeLegacyKey(APICredentialProvider provider);
    void postDidChange(APICredentialProvider provider);
    SecretStore& secrets() const;

    SecretStore* m_secrets = nullptr;
    mutable QMutex m_lock;  // writes; not recursive: never call a locking method while holding it
    mutable QMutex m_refusedLock;  // never held across a call of the store: the GUI thread asks
    mutable std::set<APICredentialProvider> m_refused;  // guarded by m_refusedLock
    mutable Flights<KeyReading> m_reads;
    mutable Flights<SecretStore::Presence> m_probes;
};
