#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <vector>

// One posted notification: a string name, one object and an optional user-info map.
struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// The in-process notification centre. Observers run synchronously on the posting
// thread, in the order they were added. An observer tied to a context object is
// removed when that object is destroyed.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = quint64;

    static NotificationCenter& defaultCenter();
    static void setDefaultForTesting(NotificationCenter* center);

    // Observes `name` (an empty name observes every notification).
    Token addObserver(const QString& name, QObject* context, Handler handler);
    void removeObserver(Token token);
    void removeObservers(QObject* context);

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

private:
    struct Entry {
        Token token;
        QString name;
        QPointer<QObject> context;
        bool hasContext;
        Handler handler;
    };
    QMutex m_mutex;
    std::vector<Entry> m_entries;
    Token m_nextToken = 1;
};
