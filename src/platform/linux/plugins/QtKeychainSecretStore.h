#pragma once

#include "platform/SecretStore.h"

#include <QMutex>
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
#include <vector>

namespace QKeychain {
class Job;
}

// SecretStore over QtKeychain, which talks to the Secret Service (gnome-keyring, KWallet).
// It lives in a plugin: QtKeychain brings libsecret, GIO and libgcrypt with it.
// QtKeychain jobs are asynchronous and need an event loop, so every job runs on one
// worker thread of our own and the caller waits for its result. The Secret Service has
// no access groups: a query that names one fails with kMissingEntitlement, which sends
// callers to the plain scope. Jobs never fall back to storing secrets in plain files.
class QtKeychainSecretStore : public SecretStore {
public:
    // The library picks its store at its first job from the desktop's names, which
    // KeyringDesktopNames set at the start to lead it to KeyringStoreChoice's store.
    QtKeychainSecretStore();
    ~QtKeychainSecretStore() override;

    // Ends the worker thread. Requests still waiting and requests made afterwards are
    // answered at once with kNotAvailable: at quit, background readers of the keyring must
    // not hold the application's exit for the whole job timeout.
    void stop();

    ReadResult read(const SecretItemQuery& query) override;
    int update(const SecretItemQuery& query, const QByteArray& data) override;
    int add(const SecretItemQuery& query, const QByteArray& data) override;
    int remove(const SecretItemQuery& query) override;

private:
    struct JobOutcome {
        int status = kNotAvailable;
        QByteArray data;
        QString problem;  // the keyring's words for a failure
    };
    // A read gives up after kAnswerWaitSeconds (kNoAnswer); the steps of a change wait until
    // the store answers, which may be once its user has answered a window of its own (a
    // wallet to create, a password to choose), or until stop().
    enum class Wait { bounded, untilAnswered };
    // Creates the job on the worker thread, starts it and waits for it to finish.
    JobOutcome run(const std::function<QKeychain::Job*()>& makeJob, Wait wait);
    ReadResult read(const SecretItemQuery& query, Wait wait);
    int write(const SecretItemQuery& query, const QByteArray& data);

    struct Pending;
    QThread m_thread;
    QObject* m_worker = nullptr;
    QMutex m_pendingLock;
    bool m_stopped = false;                          // guarded by m_pendingLock
    std::vector<std::shared_ptr<Pending>> m_pending;  // guarded by m_pendingLock
};
