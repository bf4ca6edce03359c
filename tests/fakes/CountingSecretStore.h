#pragma once

#include "fakes/MemorySecretStore.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

// Secrets in memory that note each read's account, from any thread. `hold()` keeps reads
// waiting, as a keyring does while it asks its user, until `release()`, which can make
// them fail with a status instead of answering. A read held for 10 s gives up as
// unanswered, so a caller that waits for it on the test's own thread fails instead of
// hanging.
class CountingSecretStore : public MemorySecretStore {
public:
    ~CountingSecretStore() override { release(); }

    ReadResult read(const SecretItemQuery& query) override {
        QMutexLocker locker(&m_mutex);
        m_reads << query.account;
        QDeadlineTimer patience(10000);
        while (m_held)
            if (!m_released.wait(&m_mutex, patience)) return {kNoAnswer, std::nullopt, {}};
        if (m_failure) return {*m_failure, std::nullopt, {}};
        return MemorySecretStore::read(query);
    }

    QStringList reads() const {
        QMutexLocker locker(&m_mutex);
        return m_reads;
    }
    void hold() {
        QMutexLocker locker(&m_mutex);
        m_held = true;
    }
    void release(std::optional<int> failure = std::nullopt) {
        QMutexLocker locker(&m_mutex);
        m_failure = failure;
        m_held = false;
        m_released.wakeAll();
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_released;
    QStringList m_reads;
    bool m_held = false;
    std::optional<int> m_failure;
};
