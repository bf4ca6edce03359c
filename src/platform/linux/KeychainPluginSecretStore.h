#pragma once

#include "platform/SecretStore.h"

#include <QMutex>

// The keyring, loaded on the first request: its backend (QtKeychain over the Secret
// Service) is a plugin beside the core library, since QtKeychain brings libsecret, GIO,
// libgcrypt and their threads into the process. Without the plugin every request answers
// kNotAvailable. The store it uses is KeyringStoreChoice's, chosen and set up before the
// backend's first job; the loading waits on the bus, so requests come on the Keyring lane.
class KeychainPluginSecretStore : public SecretStore {
public:
    // The longest wait for kwalletd5 to start before the library's first job.
    static constexpr int kKWalletStartMilliseconds = 20000;

    KeychainPluginSecretStore() = default;
    KeychainPluginSecretStore(const KeychainPluginSecretStore&) = delete;
    KeychainPluginSecretStore& operator=(const KeychainPluginSecretStore&) = delete;

    // Ends the backend's worker: requests still waiting and requests made afterwards are
    // answered at once with kNotAvailable. Loads nothing when no request came yet.
    void stop();

    ReadResult read(const SecretItemQuery& query) override;
    // Asks the desktop's stores over the bus directly (see SecretPresence.h): loads no plugin.
    Presence probe(const SecretItemQuery& query) override;
    int update(const SecretItemQuery& query, const QByteArray& data) override;
    int add(const SecretItemQuery& query, const QByteArray& data) override;
    int remove(const SecretItemQuery& query) override;
    QString whereKeysAreKept() override;
    QString movingHint(const SecretItemQuery& query) override;

private:
    // The loaded backend; nullptr once stopped or when the plugin can't be loaded.
    SecretStore* backend();

    using StopBackend = void (*)(SecretStore*);
    QMutex m_mutex;
    SecretStore* m_backend = nullptr;   // guarded by m_mutex; never destroyed (see stop())
    StopBackend m_stopBackend = nullptr;  // guarded by m_mutex
    bool m_stopped = false;             // guarded by m_mutex
};
