/*
 * Makes one asynchronous call to the desktop portal and delivers its single answer through a
 * callback. The constructor adds a fresh handle token, subscribes to the Response signal on the
 * request path that token yields, and only then sends the call, so the answer cannot arrive before
 * anyone is listening. Three things end the request, and all of them go through finish(): the
 * Response itself, an error reply, or the portal leaving the bus. finish() drops the subscription
 * and the watcher before running the callback. The static helpers create tokens and watch the
 * portal's backend services.
 */
#include "platform/linux/DesktopPortalRequest.h"

#include "platform/Log.h"
#include "platform/linux/DBusUnanswered.h"
#include "platform/linux/PortalBackendFiles.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QRandomGenerator>
#include <atomic>
#include <functional>

const QString DesktopPortalRequest::kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString DesktopPortalRequest::kPath = QStringLiteral("/org/freedesktop/portal/desktop");

namespace {
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The path the portal gives a request made with `token` by this connection.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    // The unique name, for example ":1.42", loses its colon and turns its dots into underscores,
    // giving ".../request/1_42/<token>".
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    return DesktopPortalRequest::kPath + QStringLiteral("/request/") + sender + u'/' + token;
}
}  // namespace

QString DesktopPortalRequest::newToken() {
    static std::atomic<quint32> counter{0};
    // The counter keeps tokens apart within one process, and the random number keeps them apart
    // across processes and restarts.
    return QStringLiteral("vellicor%1_%2").arg(++counter).arg(QRandomGenerator::global()->generate());
}

QStringList DesktopPortalRequest::backendServices(const QString& interface) {
    return PortalBackendFiles::busNames(interface, qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                        PortalBackendFiles::installed(PortalBackendFiles::folders()));
}

void DesktopPortalRequest::watchBackend(const QDBusConnection& bus, const QString& interface, QObject* owner,
                                        std::function<void()> gone) {
    const QStringList services = backendServices(interface);
    // With no known backend, no watcher is created and `gone` is never called.
    if (services.isEmpty()) return;
    auto* watcher = new QDBusServiceWatcher(owner);
    watcher->setConnection(bus);
    watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    watcher->setWatchedServices(services);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, owner,
                     [gone = std::move(gone)](const QString&, const QString& oldOwner, const QString&) {
                         // An empty old owner means a backend has just appeared, which is ignored.
                         // Any non-empty old owner means a backend left or was replaced.
                         if (!oldOwner.isEmpty()) gone();
                     });
}

DesktopPortalRequest::DesktopPortalRequest(QDBusConnection bus, const QString& interface, const QString& method,
                                           QVariantList arguments, QVariantMap options, Callback callback,
                                           QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_callback(std::move(callback)) {
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    // This subscribes before the call is sent, so a Response that comes back quickly still finds a
    // listener.
    listenOn(requestPath(m_bus, token));

    // The portal leaving the bus ends the request: its Response would never come.
    m_portalWatcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_portalWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { finish({Outcome::ended, {}, QStringLiteral("the desktop portal left the session bus")}); });

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    arguments.append(options);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusMessage reply = done->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // An error that isUnansweredCall() counts as a call nobody answered gives
            // `unanswered`; every other error gives `broken`. The message names the method and the
            // D-Bus error.
            const bool silent = isUnansweredCall(reply);
            finish({silent ? Outcome::unanswered : Outcome::broken, {},
                    method + (silent ? QStringLiteral(" was not answered: ") : QStringLiteral(" was refused: ")) +
                        reply.errorName()});
            return;
        }
        // Old portals chose the path themselves: follow the one they name.
        const QVariantList values = reply.arguments();
        // When the reply names the same path that was built from the token, the existing
        // subscription stays. A different path moves the subscription over to it.
        if (values.size() == 1 && values.at(0).metaType() == QMetaType::fromType<QDBusObjectPath>()) {
            const QString path = values.at(0).value<QDBusObjectPath>().path();
            if (path != m_listenedPath) {
                stopListening();
                listenOn(path);
            }
        }
    });
}

// Drops the bus subscription, so no Response is delivered to the object after it is destroyed.
DesktopPortalRequest::~DesktopPortalRequest() { stopListening(); }

void DesktopPortalRequest::listenOn(const QString& path) {
    m_listenedPath = path;
    m_bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(handleResponse(QDBusMessage)));
}

void DesktopPortalRequest::stopListening() {
    if (m_listenedPath.isEmpty()) return;
    m_bus.disconnect(kService, m_listenedPath, kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(handleResponse(QDBusMessage)));
    m_listenedPath.clear();
}

void DesktopPortalRequest::handleResponse(const QDBusMessage& message) {
    // Responses for any other path are ignored, such as one still queued for a path that was
    // dropped when the portal named its own.
    if (message.path() != m_listenedPath) return;
    finish(PortalReplies::answer(message.arguments()));
}

void DesktopPortalRequest::finish(const Answer& answer) {
    stopListening();
    // Clearing the watched services keeps a later departure of the portal from reporting an
    // `ended` answer after this one.
    if (m_portalWatcher) m_portalWatcher->setWatchedServices({});
    if (!m_callback) return;
    // The callback is moved out and cleared before it runs. A second finish(), from a late signal
    // or from inside the callback, then returns at the check above, so the answer is delivered at
    // most once.
    Callback callback = std::move(m_callback);
    m_callback = nullptr;
    callback(answer);
}
