#include "platform/linux/PortalShortcutSession.h"

#include "platform/Log.h"

#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace {
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// One shortcut in the form BindShortcuts takes: a(sa{sv}).
using ShortcutEntry = QPair<QString, QVariantMap>;
using ShortcutEntries = QList<ShortcutEntry>;

void log(const QString& line) { Log::line(QStringLiteral("Hotkey: ") + line); }
}  // namespace

PortalShortcutSession::PortalShortcutSession(QDBusConnection bus, QString shortcutId, QString description,
                                             QString preferredTrigger, QObject* parent)
    : QObject(parent),
      m_bus(std::move(bus)),
      m_id(std::move(shortcutId)),
      m_description(std::move(description)),
      m_preferredTrigger(std::move(preferredTrigger)) {
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<ShortcutEntries>();
}

PortalShortcutSession::~PortalShortcutSession() {
    dropRequest();
    subscribe(false);
    if (!m_sessionHandle.isEmpty()) {
        m_bus.asyncCall(QDBusMessage::createMethodCall(DesktopPortalRequest::kService, m_sessionHandle,
                                                       kSessionInterface, QStringLiteral("Close")));
    }
}

void PortalShortcutSession::dropRequest() {
    if (m_request) m_request->deleteLater();
    m_request = nullptr;
}

void PortalShortcutSession::start() {
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), DesktopPortalRequest::newToken());
    m_request = new DesktopPortalRequest(m_bus, kInterface, QStringLiteral("CreateSession"), {}, options,
                                         [this](const DesktopPortalRequest::Answer& answer) { created(answer); }, this);
}

void PortalShortcutSession::created(const DesktopPortalRequest::Answer& answer) {
    dropRequest();
    if (answer.outcome != DesktopPortalRequest::Outcome::granted) {
        log(QStringLiteral("the shortcut session was not created: ") + answer.problem);
        setState(State::failed, QStringLiteral("the desktop did not open a shortcut session."));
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

    QVariantMap properties;
    properties.insert(QStringLiteral("description"), m_description);
    if (!m_preferredTrigger.isEmpty()) properties.insert(QStringLiteral("preferred_trigger"), m_preferredTrigger);
    const ShortcutEntries shortcuts{{m_id, properties}};
    m_request = new DesktopPortalRequest(
        m_bus, kInterface, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(m_sessionHandle)), QVariant::fromValue(shortcuts), QString()}, {},
        [this](const DesktopPortalRequest::Answer& answer) { bound(answer); }, this);
}

void PortalShortcutSession::bound(const DesktopPortalRequest::Answer& answer) {
    dropRequest();
    switch (answer.outcome) {
    case DesktopPortalRequest::Outcome::granted:
        break;
    case DesktopPortalRequest::Outcome::cancelled:
        log(QStringLiteral("the desktop's shortcut dialog was refused or closed"));
        setState(State::refused);
        return;
    case DesktopPortalRequest::Outcome::ended:
    case DesktopPortalRequest::Outcome::broken:
        log(QStringLiteral("the shortcut was not bound: ") + answer.problem);
        setState(State::failed, QStringLiteral("its shortcut service did not bind it."));
        return;
    }
    if (!answer.results.contains(QStringLiteral("shortcuts"))) {
        // Bound, but the desktop did not say how: the trigger stays unknown.
        m_trigger.clear();
        setState(State::bound);
        return;
    }
    takeShortcuts(answer.results.value(QStringLiteral("shortcuts")), "the bind reply");
    if (m_state == State::starting) setState(State::bound);
}

void PortalShortcutSession::takeShortcuts(const QVariant& plainList, const char* from) {
    QString problem;
    const std::optional<std::vector<PortalReplies::Shortcut>> list = PortalReplies::shortcuts(plainList, &problem);
    if (!problem.isEmpty()) log(QStringLiteral("%1: %2").arg(QLatin1String(from), problem));
    if (!list) return;
    bool found = false;
    for (const PortalReplies::Shortcut& shortcut : *list) {
        if (shortcut.id != m_id) {
            log(QStringLiteral("%1 names a shortcut this application did not ask for").arg(QLatin1String(from)));
            continue;
        }
        found = true;
        if (shortcut.trigger.isEmpty())
            log(QStringLiteral("%1 gives no trigger that can be shown").arg(QLatin1String(from)));
        m_trigger = shortcut.trigger;
    }
    if (!found) {
        // The desktop left our shortcut out: it is not bound (any more).
        log(QStringLiteral("%1 does not list the dictation shortcut").arg(QLatin1String(from)));
        m_trigger.clear();
        setState(State::failed, QStringLiteral("its shortcut service does not list the hotkey."));
        return;
    }
    setState(State::bound);
}

void PortalShortcutSession::subscribe(bool on) {
    if (m_sessionHandle.isEmpty()) return;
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
    takeShortcuts(*list, "a change of the shortcuts");
}

void PortalShortcutSession::handleSessionClosed(const QDBusMessage&) {
    log(QStringLiteral("the desktop closed the shortcut session"));
    subscribe(false);
    m_sessionHandle.clear();
    m_trigger.clear();
    setState(State::failed, QStringLiteral("the desktop ended its shortcut session."));
}

void PortalShortcutSession::setState(State state, const QString& problem) {
    if (state == State::bound && m_state != State::bound)
        log(m_trigger.isEmpty() ? QStringLiteral("the desktop bound the hotkey")
                                : QStringLiteral("the desktop bound the hotkey to %1").arg(m_trigger));
    m_state = state;
    m_problem = problem;
    emit stateChanged();
}
