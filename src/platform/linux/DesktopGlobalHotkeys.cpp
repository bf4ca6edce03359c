// GlobalHotkeys where the desktop owns the keys (Wayland). A desktop with the
// GlobalShortcuts portal (KDE Plasma, GNOME, Hyprland) binds the hotkey itself and sends its
// presses and releases; elsewhere (sway and the other wlroots compositors) the user binds a
// key in the desktop's settings to the command line's "hotkey" action, and this backend says
// which commands to bind; where the portal binds nothing, the same commands are the way
// forward. Whether the portal offers shortcuts is asked once, without waiting; a portal that
// did not answer is asked again at the next request.
#include "platform/linux/DesktopGlobalHotkeys.h"

#include "platform/Log.h"
#include "platform/linux/DBusUnanswered.h"
#include "platform/linux/DesktopHotkeyNames.h"
#include "platform/linux/DesktopPortalRequest.h"
#include "platform/linux/PortalShortcutSession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>

namespace {
using State = GlobalHotkeys::DesktopBinding::State;
bool isSway() {
    return !qEnvironmentVariableIsEmpty("SWAYSOCK") ||
           qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':').contains(QStringLiteral("sway"), Qt::CaseInsensitive);
}
}  // namespace

DesktopGlobalHotkeys::DesktopGlobalHotkeys(QDBusConnection bus, QString program, int probeTimeoutMs)
    : m_bus(std::move(bus)), m_program(std::move(program)), m_probeTimeoutMs(probeTimeoutMs) {}

DesktopGlobalHotkeys::~DesktopGlobalHotkeys() { unbindOnDesktop(); }

void DesktopGlobalHotkeys::bindOnDesktop(const DesktopRequest& request, bool mayAsk, EdgeHandler onEdge,
                                         std::function<void()> onChanged) {
    unbindOnDesktop();
    m_request = request;
    m_mayAsk = mayAsk;
    m_onEdge = std::move(onEdge);
    m_onChanged = std::move(onChanged);
    m_binding = {State::asking, {}, {}, {}, {}, {}};
    if (m_portal == Portal::unknown || m_portal == Portal::silent) probePortal();
    else proceed();
}

void DesktopGlobalHotkeys::unbindOnDesktop() {
    if (m_session) {
        m_session->disconnect(this);
        m_session->deleteLater();
        m_session = nullptr;
    }
    m_request.reset();
    m_onEdge = nullptr;
    m_onChanged = nullptr;
    m_binding = {};
}

void DesktopGlobalHotkeys::probePortal() {
    if (m_probing) return;
    m_probing = true;
    if (!m_bus.isConnected()) {
        m_probing = false;
        m_portal = Portal::absent;
        proceed();
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(DesktopPortalRequest::kService, DesktopPortalRequest::kPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.portal.GlobalShortcuts") << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, m_probeTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        m_probing = false;
        const QDBusMessage reply = done->reply();
        const QString error = reply.errorName();
        if (reply.type() == QDBusMessage::ReplyMessage) {
            m_portal = Portal::present;
            Log::line(QStringLiteral("Hotkey: the desktop binds the hotkey through its shortcut portal"));
        } else if (isUnansweredCall(reply)) {
            m_portal = Portal::silent;
            Log::line(QStringLiteral("Hotkey: the desktop portal did not answer within %1 s (%2); it is asked again "
                                     "when the hotkey is chosen or asked for again")
                          .arg(m_probeTimeoutMs / 1000.0)
                          .arg(error));
        } else {
            m_portal = Portal::absent;
            Log::line(QStringLiteral("Hotkey: the desktop has no shortcut portal (%1); a key binding of the "
                                     "desktop runs the hotkey command")
                          .arg(error));
        }
        proceed();
    });
}

void DesktopGlobalHotkeys::proceed() {
    if (!m_request) return;
    if (m_portal == Portal::absent) {
        if (const std::optional<QString> whyNot = DesktopHotkeyNames::notBindableByCommand(*m_request)) {
            update({State::unavailable, {}, *whyNot, {}, {}, {}});
            return;
        }
        DesktopBinding binding;
        binding.state = State::byCommand;
        binding.detail = DesktopHotkeyNames::commandBindingNote(*m_request);
        binding.commands = DesktopHotkeyNames::commands(*m_request, m_program);
        if (isSway()) {
            binding.configurationLines = DesktopHotkeyNames::swayBindingLines(*m_request, m_program);
            binding.configurationFile = QStringLiteral("~/.config/sway/config");
        }
        update(binding);
        return;
    }
    if (m_portal == Portal::silent) {
        update(unbound(State::failed, QStringLiteral("its portal did not answer in time.")));
        return;
    }
    QString whyNot;
    const std::optional<QString> trigger = DesktopHotkeyNames::freedesktopTrigger(*m_request, &whyNot);
    if (!trigger) {
        update({State::unavailable, {}, whyNot, {}, {}, {}});
        return;
    }
    if (!m_mayAsk) {
        update(unbound(State::refused));
        return;
    }
    m_session = new PortalShortcutSession(m_bus, m_request->id, m_request->description, *trigger, this);
    connect(m_session, &PortalShortcutSession::stateChanged, this, &DesktopGlobalHotkeys::sessionChanged);
    connect(m_session, &PortalShortcutSession::pressed, this, [this] {
        if (m_onEdge) m_onEdge(Edge::pressed);
    });
    connect(m_session, &PortalShortcutSession::released, this, [this] {
        if (m_onEdge) m_onEdge(Edge::released);
    });
    m_session->start();
    update({State::asking, {}, {}, {}, {}, {}});
}

std::optional<QString> DesktopGlobalHotkeys::whyNotBindable(const DesktopRequest& request) const {
    // The same tests as proceed() makes; a portal not asked yet (or silent) rules nothing out.
    if (m_portal == Portal::absent) return DesktopHotkeyNames::notBindableByCommand(request);
    if (m_portal != Portal::present) return std::nullopt;
    QString whyNot;
    if (DesktopHotkeyNames::freedesktopTrigger(request, &whyNot)) return std::nullopt;
    return whyNot;
}

void DesktopGlobalHotkeys::sessionChanged() {
    if (!m_session) return;
    switch (m_session->state()) {
    case PortalShortcutSession::State::starting: update({State::asking, {}, {}, {}, {}, {}}); return;
    case PortalShortcutSession::State::bound: update({State::bound, m_session->trigger(), {}, {}, {}, {}}); return;
    case PortalShortcutSession::State::refused: update(unbound(State::refused)); return;
    case PortalShortcutSession::State::failed: update(unbound(State::failed, m_session->problem())); return;
    }
}

GlobalHotkeys::DesktopBinding DesktopGlobalHotkeys::unbound(DesktopBinding::State state, const QString& detail) const {
    DesktopBinding binding;
    binding.state = state;
    binding.detail = detail;
    if (m_request) binding.commands = DesktopHotkeyNames::commands(*m_request, m_program);
    return binding;
}

void DesktopGlobalHotkeys::update(const DesktopBinding& binding) {
    m_binding = binding;
    if (m_onChanged) {
        const std::function<void()> changed = m_onChanged;
        changed();
    }
}

std::unique_ptr<GlobalHotkeys> createDesktopGlobalHotkeys() {
    return std::make_unique<DesktopGlobalHotkeys>(QDBusConnection::sessionBus(), QCoreApplication::applicationFilePath());
}
