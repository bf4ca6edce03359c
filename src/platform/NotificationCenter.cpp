/*
 * Keeps observers as entries of token, name, optional context and handler in one mutex-guarded
 * vector, where tokens count up from one. post copies the matching entries under the lock and then
 * calls each handler without holding it, so handlers may add or remove observers or post again.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<NotificationCenter*> g_override{nullptr};
}

NotificationCenter& NotificationCenter::defaultCenter() {
    if (NotificationCenter* center = g_override.load()) return *center;
    static NotificationCenter* shared = new NotificationCenter;  // never destroyed
    return *shared;
}

void NotificationCenter::setDefaultForTesting(NotificationCenter* center) { g_override = center; }

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, QObject* context, Handler handler) {
    QMutexLocker locker(&m_mutex);
    const Token token = m_nextToken++;
    // hasContext separates an observer given no context from one whose context has since been
    // destroyed, since both leave the QPointer null.
    m_entries.push_back(Entry{token, name, QPointer<QObject>(context), context != nullptr, std::move(handler)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    QMutexLocker locker(&m_mutex);
    std::erase_if(m_entries, [token](const Entry& entry) { return entry.token == token; });
}

void NotificationCenter::removeObservers(QObject* context) {
    QMutexLocker locker(&m_mutex);
    std::erase_if(m_entries, [context](const Entry& entry) { return entry.hasContext && entry.context == context; });
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo) {
    std::vector<Entry> matching;
    {
        QMutexLocker locker(&m_mutex);
        // Entries whose context object has been destroyed are pruned at each post, before
        // matching.
        std::erase_if(m_entries, [](const Entry& entry) { return entry.hasContext && entry.context.isNull(); });
        for (const Entry& entry : m_entries)
            if (entry.name.isEmpty() || entry.name == name) matching.push_back(entry);
    }
    const Notification notification{name, object, userInfo};
    for (const Entry& entry : matching) {
        {
            // An observer removed by an earlier handler of this post is skipped.
            QMutexLocker locker(&m_mutex);
            const bool stillThere = std::any_of(m_entries.begin(), m_entries.end(),
                                                [&](const Entry& e) { return e.token == entry.token; });
            // A context destroyed by an earlier handler also skips the entry, though the entry
            // itself stays until the next post prunes it.
            if (!stillThere || (entry.hasContext && entry.context.isNull())) continue;
        }
        entry.handler(notification);
    }
}
