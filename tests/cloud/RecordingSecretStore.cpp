/*
 * Two SecretStore test doubles, each of which records every call with the caller's query before
 * acting on it. KeyringSecretStore forwards each operation to a real keyring, appending the
 * process id to the service name so that test items stay apart from other items. MemorySecretStore
 * keeps items in a map keyed by account and by whether an access group is set. It can return a
 * preset status for an operation instead of acting, and otherwise follows keychain-style rules:
 * add fails on an existing item, and update, remove and read fail on a missing one.
 */
#include "RecordingSecretStore.h"

#include <QCoreApplication>

SecretItemQuery KeyringSecretStore::isolated(SecretItemQuery query) const {
    // Example: service "s" in process 4242 becomes "s.test-4242". Calls are recorded with the
    // unsuffixed query.
    query.service += QStringLiteral(".test-%1").arg(QCoreApplication::applicationPid());
    return query;
}

SecretStore::ReadResult KeyringSecretStore::read(const SecretItemQuery& query) {
    record(Operation::read, query);
    return m_keyring.read(isolated(query));
}

int KeyringSecretStore::update(const SecretItemQuery& query, const QByteArray& data) {
    record(Operation::update, query);
    return m_keyring.update(isolated(query), data);
}

int KeyringSecretStore::add(const SecretItemQuery& query, const QByteArray& data) {
    record(Operation::add, query);
    return m_keyring.add(isolated(query), data);
}

int KeyringSecretStore::remove(const SecretItemQuery& query) {
    record(Operation::remove, query);
    return m_keyring.remove(isolated(query));
}

std::optional<int> MemorySecretStore::refusal(Operation operation, const SecretItemQuery& query) const {
    // A refusal is keyed by operation and group scope alone, so it applies to every account.
    const auto found = m_refusals.find({int(operation), query.accessGroup.has_value()});
    if (found == m_refusals.end()) return std::nullopt;
    return found.value();
}

std::optional<QByteArray> MemorySecretStore::item(const QString& account, bool groupScope) const {
    const auto found = m_items.find({account, groupScope});
    if (found == m_items.end()) return std::nullopt;
    return found.value();
}

SecretStore::ReadResult MemorySecretStore::read(const SecretItemQuery& query) {
    record(Operation::read, query);
    // A refusal is checked before any lookup, so a refused read returns no data even when the item
    // exists.
    if (auto status = refusal(Operation::read, query)) return ReadResult{*status, std::nullopt};
    const auto data = item(query.account, query.accessGroup.has_value());
    return data ? ReadResult{kSuccess, data} : ReadResult{kItemNotFound, std::nullopt};
}

int MemorySecretStore::update(const SecretItemQuery& query, const QByteArray& data) {
    record(Operation::update, query);
    if (auto status = refusal(Operation::update, query)) return *status;
    // Update only replaces an existing item and never creates one.
    if (!item(query.account, query.accessGroup.has_value())) return kItemNotFound;
    put(query.account, query.accessGroup.has_value(), data);
    return kSuccess;
}

int MemorySecretStore::add(const SecretItemQuery& query, const QByteArray& data) {
    record(Operation::add, query);
    if (auto status = refusal(Operation::add, query)) return *status;
    // An existing item makes add fail with kDuplicateItem and leaves the stored data unchanged.
    if (item(query.account, query.accessGroup.has_value())) return kDuplicateItem;
    put(query.account, query.accessGroup.has_value(), data);
    return kSuccess;
}

int MemorySecretStore::remove(const SecretItemQuery& query) {
    record(Operation::remove, query);
    if (auto status = refusal(Operation::remove, query)) return *status;
    // `remove` returns the number of entries removed, so zero means the item was missing.
    return m_items.remove({query.account, query.accessGroup.has_value()}) ? kSuccess : kItemNotFound;
}
