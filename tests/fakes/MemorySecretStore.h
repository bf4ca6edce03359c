/*
 * Keeps secrets in a map keyed by service, account and access group, answering with the store's
 * status codes. `add` refuses a key that is already present with `kDuplicateItem`. `update` and
 * `remove` refuse a missing one with `kItemNotFound`. A read finds only an exact match of all
 * three parts.
 */
#pragma once

#include "platform/SecretStore.h"

#include <QMap>

// Secrets kept in memory: the desktop's keyring is shared by every test running at once.
class MemorySecretStore : public SecretStore {
public:
    ReadResult read(const SecretItemQuery& query) override {
        const auto it = m_items.find(key(query));
        if (it == m_items.end()) return {kItemNotFound, std::nullopt};
        return {kSuccess, *it};
    }
    Presence probe(const SecretItemQuery& query) override {
        return m_items.contains(key(query)) ? Presence::stored : Presence::notStored;
    }
    int update(const SecretItemQuery& query, const QByteArray& data) override {
        if (!m_items.contains(key(query))) return kItemNotFound;
        m_items[key(query)] = data;
        return kSuccess;
    }
    int add(const SecretItemQuery& query, const QByteArray& data) override {
        if (m_items.contains(key(query))) return kDuplicateItem;
        m_items[key(query)] = data;
        return kSuccess;
    }
    int remove(const SecretItemQuery& query) override { return m_items.remove(key(query)) ? kSuccess : kItemNotFound; }

private:
    static QString key(const SecretItemQuery& query) {
        // A missing access group adds an empty last part; for example, service "s", account "a"
        // and no group give "s/a/".
        return query.service + u'/' + query.account + u'/' + query.accessGroup.value_or(QString());
    }
    QMap<QString, QByteArray> m_items;
};
