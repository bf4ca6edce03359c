#pragma once

#include "credentials/APICredentialProvider.h"
#include "credentials/CredentialStoreError.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <functional>
#include <map>
#include <optional>

class SecretStore;
struct SecretItemQuery;

// The one keeper of the users' API keys: one secret per provider in the platform's
// secret store (service "com.brambleway.murmelo.credentials", account = the provider's
// raw value), never in the settings. Every change posts "CredentialsDidChange" with the
// provider as its object. Any thread may call it; one lock serialises every secret-store
// call.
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

    // The key, or the empty text when there is none or it cannot be read. Waits for the
    // keyring, which may wait for the user: never on the GUI thread.
    QString apiKey(APICredentialProvider provider) const;
    // The key, telling a key that is not stored from a keyring that failed or did not answer.
    KeyReading readKey(APICredentialProvider provider) const;
    // Reads `providers` on a background thread and hands the readings to `done` on the main
    // thread. The store must outlive the read (the shared one is never destroyed).
    void readKeysInBackground(QList<APICredentialProvider> providers, std::function<void(const KeyReadings&)> done) const;
    // Background reads whose readings have not reached the main thread yet (all stores).
    static int backgroundReadsInFlight();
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
    KeyReading readKeyLocked(APICredentialProvider provider) const;
    QString apiKeyLocked(APICredentialProvider provider) const;
    SecretItemQuery baseQuery(APICredentialProvider provider, bool inGroupScope) const;
    int upsert(const QByteArray& data, APICredentialProvider provider, bool inGroupScope);
    void removeLegacyKey(APICredentialProvider provider);
    void postDidChange(APICredentialProvider provider);
    SecretStore& secrets() const;

    SecretStore* m_secrets = nullptr;
    mutable QMutex m_lock;  // not recursive: never call a locking method while holding it
};
