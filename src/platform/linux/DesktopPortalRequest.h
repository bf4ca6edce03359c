#pragma once

#include "platform/linux/PortalReplies.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// One call to the desktop portal (org.freedesktop.portal.Desktop) that answers later through
// a Request object's Response signal. The answer is awaited on the path the portal will use,
// subscribed before the call goes out, so it cannot be missed; a call the portal refuses,
// a portal that leaves the bus and a Response of the wrong form all end the request too.
// The callback runs once, on the main thread, unless the request is destroyed first.
class DesktopPortalRequest : public QObject {
    Q_OBJECT
public:
    static const QString kService;
    static const QString kPath;

    using Outcome = PortalReplies::Outcome;
    using Answer = PortalReplies::Answer;
    using Callback = std::function<void(const Answer&)>;

    // Calls `method` of `interface` with `arguments` followed by the options, to which a
    // handle token is added.
    DesktopPortalRequest(QDBusConnection bus, const QString& interface, const QString& method, QVariantList arguments,
                         QVariantMap options, Callback callback, QObject* parent = nullptr);
    ~DesktopPortalRequest() override;

    // A token for handle_token and session_handle_token: unique in this process.
    static QString newToken();

    // The bus names of the portal backends that may hold this desktop's sessions of `interface`
    // (org.freedesktop.impl.portal.GlobalShortcuts, ….RemoteDesktop): every one the frontend may
    // pick for any of the desktop's names (PortalBackendFiles).
    static QStringList backendServices(const QString& interface);
    // Calls `gone` whenever one of those backends leaves the bus or is replaced: the frontend
    // stays up, yet every session the old backend held no longer exists (measured with
    // Plasma 5.27, whose backend can crash while the bus starts a new one). Nothing where no
    // backend is known.
    static void watchBackend(const QDBusConnection& bus, const QString& interface, QObject* owner,
                             std::function<void()> gone);

private slots:
    void handleResponse(const QDBusMessage& message);

private:
    void listenOn(const QString& path);
    void stopListening();
    void finish(const Answer& answer);

    QDBusConnection m_bus;
    QString m_listenedPath;
    QDBusServiceWatcher* m_portalWatcher = nullptr;
    Callback m_callback;
};
