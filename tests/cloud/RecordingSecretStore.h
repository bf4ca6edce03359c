#pragma once

#include "platform/SecretStore.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <functional>
#include <optional>

// Secret stores for the credential tests, both recording every query they receive.
//
// KeyringSecretStore passes each call to the real keyring of the harness under a service
// name of this test process's own, so that test processes running side by side never see
// each other's keys. MemorySecretStore keeps items in memory and can refuse any call with
// a chosen status: the access groups and failure statuses that the Secret Service itself
// never produces.
class RecordingSecretStore : public SecretStore {
public:
    enum class Operation { read, update, add, remove };
    struct Call {
        Operation operation;
        SecretItemQuery query;
    };

    QList<Call> calls() const {
        QMutexLocker locker(&m_mutex);
        return m_calls;
    }
    int groupScopeCalls() const {
        int count = 0;
        for (const Call& call : calls()) count += call.query.accessGroup.has_value();
        return count;
    }

protected:
    void record(Operation operation, const SecretItemQuery& query) {
        QMutexLocker locker(&m_mutex);
        m_calls.append({operation, query});
    }

private:
    mutable QMutex m_mutex;
    QList<Call> m_calls;
};

class KeyringSecretStore : public RecordingSecretStore {
public:
    explicit KeyringSecretStore(SecretStore& keyring) : m_keyring(keyring) {}

    SecretItemQuery isolated(SecretItemQuery query) const;
    ReadResult read(const SecretItemQuery& query) override;
    int update(const SecretItemQuery& query, const QByteArray& data) override;
    int add(const SecretItemQuery& query, const QByteArray& data) override;
    int remove(const SecretItemQuery& query) override;

private:
    SecretStore& m_keyring;
};

class MemorySecretStore : public RecordingSecretStore {
public:
    // A status that the next calls of this operation in this scope return instead.
    void refuse(Operation operation, bool groupScope, int status) { m_refusals[{int(operation), groupScope}] = status; }
    void allow(Operation operation, bool groupScope) { m_refusals.remove({int(operation), groupScope}); }
    void put(const QString& account, bool groupScope, const QByteArray& data) { m_items[{account, groupScope}] = data; }
    std::optional<QByteArray> item(const QString& account, bool groupScope) const;

    ReadResult read(const SecretItemQuery& query) override;
    int update(const SecretItemQuery& query, const QByteArray& data) override;
    int add(const SecretItemQuery& query, const QByteArray& data) override;
    int remove(const SecretItemQuery& query) override;

private:
    std::optional<int> refusal(Operation operation, const SecretItemQuery& query) const;

    QMap<std::pair<int, bool>, int> m_refusals;
    QMap<std::pair<QString, bool>, QByteArray> m_items;
};
