#include "platform/linux/PortalShortcutSession.h"

#include "platform/Log.h"

#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

namespace {
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

void log(const QString& line) { Log::line(QStringLiteral("Hotkey: ") + line); }

// The sessions that are closing, until the portal has taken their Close (main thread only).
QList<PortalShortcutSession*>& closingSessions() {
    static QList<PortalShortcutSession*> sessions;
    return sessions;
}
}  // namespace

PortalShortcutSession::PortalShortcutSession(QDBusConnection bus, QString sessionToken, QString shortcutId,
                                             QString description, QString preferredTrigger, QObject* parent)
    : QObject(parent),
      m_bus(std::move(bus)),
      m_token(std::move(sessionToken)),
      m_id(std::move(shortcutId)),
      m_description(std::move(description)),
      m_preferredTrigger(std::move(preferredTrigger)) {
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<ShortcutEntries>();
    DesktopPortalRequest::watchBackend(m_bus, QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts"), this,
                                       [this] { backendGone(); });
}

PortalShortcutSession::~PortalShortcutSession() {
    closingSessions().removeAll(this);
    dropRequest();
    subscribe(false);
    if (!m_sessionHandle.isEmpty()) {
        QDBusMessage close = QDBusMessage::createMethodCall(DesktopPortalRequest::kService, m_sessionHandle,
                                                            kSessionInterface, QStringLiteral("Close"));
        close.setAutoStartService(false);  // a portal started anew holds no session of ours
        m_bus.asyncCall(close);
    }
}

void PortalShortcutSession::close() {
    if (m_closing) return;
    m_closing = true;
    closingSessions().append(this);
    subscribe(false);  // no press counts from here on
    // Still being created: the desktop's answer brings the handle to close.
    if (m_request && m_sessionHandle.isEmpty()) return;
    sendClose();
}

void PortalShortcutSession::sendClose() {
    dropRequest();
    const auto finished = [this] {
        closingSessions().removeAll(this);
        emit closed();
    };
    // A session whose creation was answered with a reply we could not use may still be open on
    // the desktop: it is closed at the handle the portal gives a session of this token.
    QString handle = m_sessionHandle;
    if (handle.isEmpty() && m_started) {
        QString sender = m_bus.baseService().mid(1);
        sender.replace(u'.', u'_');
        handle = DesktopPortalRequest::kPath + QStringLiteral("/session/") + sender + u'/' + m_token;
    }
    if (handle.isEmpty()) {
        QMetaObject::invokeMethod(this, finished, Qt::QueuedConnection);
        return;
    }
    QDBusMessage close = QDBusMessage::createMethodCall(DesktopPortalRequest::kService, handle, kSessionInterface,
                                                        QStringLiteral("Close"));
    close.setAutoStartService(false);
    m_sessionHandle.clear();
    // Its answer (or error: the portal left meanwhile) says the handle is free again. A portal
    // that does not answer keeps the next session waiting a few seconds at most.
    constexpr int kCloseTimeoutMs = 5000;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(close, kCloseTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [finished](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        finished();
    });
}

void PortalShortcutSession::dropRequest() {
    if (m_request) m_request->deleteLater();
    m_request = nullptr;
}

PortalShortcutSession::ShortcutEntries PortalShortcutSession::entries() const {
    QVariantMap properties;
    properties.insert(QStringLiteral("description"), m_description);
    if (!m_preferredTrigger.isEmpty()) properties.insert(QStringLiteral("preferred_trigger"), m_preferredTrigger);
    return {{m_id, properties}};
}

PortalShortcutSession* PortalShortcutSession::closingNamesake() const {
    for (PortalShortcutSession* other : closingSessions())
        if (other != this && other->m_token == m_token && other->m_bus.name() == m_bus.name()) return other;
    return nullptr;
}

void PortalShortcutSession::start() {
    if (m_started || m_closing) return;
    // Two sessions with one handle cannot be open at once: the portal refuses the second.
    if (PortalShortcutSession* namesake = closingNamesake()) {
        connect(namesake, &PortalShortcutSession::closed, this, &PortalShortcutSession::start, Qt::QueuedConnection);
        connect(namesake, &QObject::destroyed, this, &PortalShortcutSession::start, Qt::QueuedConnection);
        return;
    }
    m_started = true;
    createSession();
}

void PortalShortcutSession::createSession() {
    // Some desktops (KDE Plasma) bind only the shortcuts named when the session is created,
    // and answer BindShortcuts by opening their settings: the shortcut goes in both.
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), m_token);
    options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(entries()));
    m_request = new DesktopPortalRequest(m_bus, kInterface, QStringLiteral("CreateSession"), {}, options,
                                         [this](const DesktopPortalRequest::Answer& answer) { created(answer); }, this);
}

void PortalShortcutSession::created(const DesktopPortalRequest::Answer& answer) {
    dropRequest();
    if (m_closing) {
        if (answer.outcome == DesktopPortalRequest::Outcome::granted)
            m_sessionHandle = PortalReplies::sessionHandle(answer.results, nullptr).value_or(QString());
        sendClose();
        return;
    }
    if (answer.outcome == DesktopPortalRequest::Outcome::ended && !m_createdAgain) {
        // Measured with KDE Plasma 5.27: after its portal's frontend restarted, the backend
        // still holds our earlier session at the same handle and refuses this one once, taking
        // the stale session away as it does.
        log(QStringLiteral("the shortcut session was not created (%1); asking once more").arg(answer.problem));
        m_createdAgain = true;
        createSession();
        return;
    }
    if (answer.outcome != DesktopPortalRequest::Outcome::granted) {
        log(QStringLiteral("the shortcut session was not created: ") + answer.problem);
        setState(State::failed, answer.outcome == DesktopPortalRequest::Outcome::unanswered
                                    ? QStringLiteral("its portal did not answer in time.")
                                    : QStringLiteral("the desktop did not open a shortcut session."));
        return;
    }
    QString problem;
    const std::optional<QString> handle = PortalReplies::sessionHandle(answer.results, &problem);
    if (!handle) {
        log(QStringLiteral("the shortcut session reply was refused: ") + problem);
        setState(State::failed, QStringLiteral("the desktop's reply could not be read."));
        return;
    }
    m_sessionHandle = *handle;
    subscribe(true);

    // A session that already holds the shortcut (bound when created, or kept from an earlier
    // run) is not asked again: the desktop may answer that with a dialog or its settings.
    if (answer.results.contains(QStringLiteral("shortcuts"))) {
        const PortalReplies::ShortcutState listed =
            PortalReplies::shortcutInList(answer.results.value(QStringLiteral("shortcuts")), m_id);
        if (listed.kind == PortalReplies::ShortcutState::Kind::bound) {
            take(listed, "the new session");
            return;
        }
    }
    m_request = new DesktopPortalRequest(
        m_bus, kInterface, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(m_sessionHandle)), QVariant::fromValue(entries()), QString()}, {},
        [this](const DesktopPortalRequest::Answer& answer) { bound(answer); }, this);
}

void PortalShortcutSession::bound(const DesktopPortalRequest::Answer& answer) {
    dropRequest();
    take(PortalReplies::shortcutAfterBind(answer, m_id), "the bind reply");
}

void PortalShortcutSession::take(const PortalReplies::ShortcutState& state, const char* from) {
    using Kind = PortalReplies::ShortcutState::Kind;
    for (const QString& note : state.notes) log(QStringLiteral("%1: %2").arg(QLatin1String(from), note));
    switch (state.kind) {
    case Kind::unreadable: return;  // says nothing either way
    case Kind::bound:
        m_trigger = state.trigger;
        setState(State::bound);
        return;
    case Kind::refused:
        m_trigger.clear();
        setState(State::refused);
        return;
    case Kind::unlisted:
    case Kind::failed:
        m_trigger.clear();
        setState(State::failed, state.problem);
        return;
    }
}

void PortalShortcutSession::subscribe(bool on) {
    if (m_sessionHandle.isEmpty()) return;
    if (on) {
        // The portal leaving the bus takes the session, and with it the binding, along.
        m_portalWatcher = new QDBusServiceWatcher(DesktopPortalRequest::kService, m_bus,
                                                  QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_portalWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &PortalShortcutSession::portalLeft);
    } else if (m_portalWatcher) {
        m_portalWatcher->deleteLater();
        m_portalWatcher = nullptr;
    }
    const auto link = [&](const QString& path, const QString& interface, const QString& name, const char* slot) {
        if (on) m_bus.connect(DesktopPortalRequest::kService, path, interface, name, this, slot);
        else m_bus.disconnect(DesktopPortalRequest::kService, path, interface, name, this, slot);
    };
    link(DesktopPortalRequest::kPath, kInterface, QStringLiteral("Activated"), SLOT(handleActivated(QDBusMessage)));
    link(DesktopPortalRequest::kPath, kInterface, QStringLiteral("Deactivated"), SLOT(handleDeactivated(QDBusMessage)));
    link(DesktopPortalRequest::kPath, kInterface, QStringLiteral("ShortcutsChanged"),
         SLOT(handleShortcutsChanged(QDBusMessage)));
    link(m_sessionHandle, kSessionInterface, QStringLiteral("Closed"), SLOT(handleSessionClosed(QDBusMessage)));
}

bool PortalShortcutSession::isOurSignal(const QDBusMessage& message) const {
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2) return false;
    const QVariant session = arguments.at(0);
    const QString path = session.metaType() == QMetaType::fromType<QDBusObjectPath>()
                             ? session.value<QDBusObjectPath>().path()
                             : session.toString();
    return path == m_sessionHandle;
}

bool PortalShortcutSession::isOurShortcut(const QDBusMessage& message) const {
    if (!isOurSignal(message)) return false;
    const QVariant id = message.arguments().at(1);
    if (id.metaType().id() == QMetaType::QString && id.toString() == m_id) return m_state == State::bound;
    log(QStringLiteral("the desktop's %1 names a shortcut this application did not ask for").arg(message.member()));
    return false;
}

void PortalShortcutSession::handleActivated(const QDBusMessage& message) {
    if (isOurShortcut(message)) emit pressed();
}

void PortalShortcutSession::handleDeactivated(const QDBusMessage& message) {
    if (isOurShortcut(message)) emit released();
}

void PortalShortcutSession::handleShortcutsChanged(const QDBusMessage& message) {
    if (!isOurSignal(message)) return;
    const std::optional<QVariant> list = PortalReplies::plainValue(message.arguments().at(1));
    if (!list) {
        log(QStringLiteral("a change of the shortcuts is nested too deeply or too large"));
        return;
    }
    take(PortalReplies::shortcutInList(*list, m_id), "a change of the shortcuts");
}

void PortalShortcutSession::handleSessionClosed(const QDBusMessage&) {
    log(QStringLiteral("the desktop closed the shortcut session"));
    end(QStringLiteral("the desktop ended its shortcut session."));
}

void PortalShortcutSession::portalLeft() {
    log(QStringLiteral("the desktop portal left the session bus"));
    end(QStringLiteral("the desktop's portal stopped."));
}

void PortalShortcutSession::backendGone() {
    if (m_sessionHandle.isEmpty() || m_closing) return;
    // The frontend still lists the session, but its shortcuts no longer fire (measured with
    // Plasma 5.27, whose backend the bus starts anew after a crash).
    log(QStringLiteral("the desktop portal's backend left the session bus: the shortcut session ended"));
    end(QStringLiteral("the desktop portal's backend stopped."));
    emit backendLeft();
}

void PortalShortcutSession::end(const QString& problem) {
    subscribe(false);
    m_sessionHandle.clear();
    m_trigger.clear();
    setState(State::failed, problem);
}

void PortalShortcutSession::setState(State state, const QString& problem) {
    if (state == State::bound && m_state != State::bound)
        log(m_trigger.isEmpty() ? QStringLiteral("the desktop bound the hotkey")
                                : QStringLiteral("the desktop bound the hotkey to %1").arg(m_trigger));
    m_state = state;
    m_problem = problem;
    emit stateChanged();
}
