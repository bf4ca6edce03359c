// GlobalHotkeys where the desktop owns the keys (Wayland). A desktop with the
// GlobalShortcuts portal (KDE Plasma, GNOME, Hyprland) binds the hotkey itself and sends its
// presses and releases; elsewhere (sway and the other wlroots compositors) the user binds a
// key in the desktop's settings to the command line's "hotkey" action, and this backend says
// which commands to bind; where the portal binds nothing, the same commands are the way
// forward. Whether the portal offers shortcuts is asked once, without waiting; a portal that
// did not answer is asked again at the next request.
#include "platform/linux/DesktopGlobalHotkeys.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/linux/DBusUnanswered.h"
#include "platform/linux/DesktopHotkeyNames.h"
#include "platform/linux/DesktopPortalRequest.h"
#include "platform/linux/PlasmaShortcutKeys.h"
#include "platform/linux/PortalShortcutSession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QKeySequence>
#include <QPointer>
#include <algorithm>

namespace {
using State = GlobalHotkeys::DesktopBinding::State;
bool isDesktop(const char* name) {
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':').contains(QLatin1String(name), Qt::CaseInsensitive);
}
bool isSway() { return !qEnvironmentVariableIsEmpty("SWAYSOCK") || isDesktop("sway"); }

// The ids of the shortcuts the desktop bound in our session's component, oldest first; a few
// per hotkey preset at most.
const QString kBoundIdsKey = QStringLiteral("DesktopShortcutIDs");
constexpr qsizetype kBoundIdsKept = 32;

QStringList boundIds() {
    QStringList ids = Defaults::standard().stringArray(kBoundIdsKey).value_or(QStringList());
    if (ids.size() > kBoundIdsKept) ids = ids.mid(ids.size() - kBoundIdsKept);
    return ids;
}

void rememberBoundId(const QString& id) {
    QStringList ids = boundIds();
    if (ids.contains(id)) return;
    ids.append(id);
    if (ids.size() > kBoundIdsKept) ids.removeFirst();
    Defaults::standard().set(kBoundIdsKey, ids);
}
}  // namespace

const QString DesktopGlobalHotkeys::kSessionToken = QStringLiteral("vellicor");

DesktopGlobalHotkeys::DesktopGlobalHotkeys(QDBusConnection bus, QString program, int probeTimeoutMs)
    : m_bus(std::move(bus)), m_program(std::move(program)), m_probeTimeoutMs(probeTimeoutMs) {
    m_retry.setSingleShot(true);
    m_retry.setInterval(kBackendRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &DesktopGlobalHotkeys::bindAgain);
}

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
    m_backendTries = 0;
    m_retry.stop();
    dropPlasmaKeys();
    if (m_session) {
        // It outlives this object until the desktop has ended it: the next session of this
        // process, with the same token, waits for that.
        PortalShortcutSession* old = m_session;
        m_session = nullptr;
        old->disconnect(this);
        old->setParent(nullptr);
        connect(old, &PortalShortcutSession::closed, old, &QObject::deleteLater);
        old->close();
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
        update(commandBinding());
        return;
    }
    if (m_portal == Portal::silent) {
        update(unbound(State::failed, QStringLiteral("its portal did not answer in time.")));
        return;
    }
    QString whyNot;
    const std::optional<QString> trigger = DesktopHotkeyNames::freedesktopTrigger(*m_request, &whyNot);
    if (!trigger) {
        // Sway runs a key binding's command whatever its portal could bind (a double tap).
        update(isSway() ? commandBinding() : DesktopBinding{State::unavailable, {}, whyNot, {}, {}, {}});
        return;
    }
    if (!m_mayAsk) {
        update(unbound(State::refused));
        return;
    }
    m_session = new PortalShortcutSession(m_bus, kSessionToken, m_request->id, m_request->description, *trigger, this);
    connect(m_session, &PortalShortcutSession::stateChanged, this, &DesktopGlobalHotkeys::sessionChanged);
    // A session whose backend went away is bound again, as a preset change would bind it: the
    // frontend asks the bus to start a backend.
    connect(
        m_session, &PortalShortcutSession::backendLeft, this,
        [this] {
            m_backendTries = kBackendTries;
            bindAgain();
        },
        Qt::QueuedConnection);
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
    // On sway its own key bindings run the hotkey, whatever a portal there could bind.
    if (m_portal == Portal::absent || isSway()) return DesktopHotkeyNames::notBindableByCommand(request);
    if (m_portal != Portal::present) return std::nullopt;
    QString whyNot;
    if (DesktopHotkeyNames::freedesktopTrigger(request, &whyNot)) return std::nullopt;
    return whyNot;
}

GlobalHotkeys::DesktopBinding DesktopGlobalHotkeys::commandBinding(const DesktopRequest& request,
                                                                  const QString& program) {
    if (const std::optional<QString> whyNot = DesktopHotkeyNames::notBindableByCommand(request))
        return {State::unavailable, {}, *whyNot, {}, {}, {}};
    DesktopBinding binding{State::byCommand, {}, DesktopHotkeyNames::commandBindingNote(request),
                           DesktopHotkeyNames::commands(request, program), {}, {}};
    if (isSway()) {
        binding.configurationLines = DesktopHotkeyNames::swayBindingLines(request, program);
        if (!binding.configurationLines.isEmpty()) binding.configurationFile = QStringLiteral("~/.config/sway/config");
    }
    return binding;
}

void DesktopGlobalHotkeys::bindAgain() {
    if (!m_request) return;
    const DesktopRequest request = *m_request;
    const int tries = m_backendTries;
    Log::line(QStringLiteral("Hotkey: binding the hotkey again with the desktop portal's new backend"));
    bindOnDesktop(request, m_mayAsk, m_onEdge, m_onChanged);
    m_backendTries = tries;
}

void DesktopGlobalHotkeys::sessionChanged() {
    if (!m_session) return;
    const PortalShortcutSession::State state = m_session->state();
    if (state != PortalShortcutSession::State::bound) dropPlasmaKeys();
    switch (state) {
    case PortalShortcutSession::State::starting: update({State::asking, {}, {}, {}, {}, {}}); return;
    case PortalShortcutSession::State::bound:
        m_backendTries = 0;
        sessionBound();
        return;
    case PortalShortcutSession::State::refused: update(unbound(State::refused)); return;
    case PortalShortcutSession::State::failed:
        if (m_backendTries > 0) {
            // A backend just started may refuse sessions until it is ready: asked again a
            // while, each second.
            --m_backendTries;
            m_retry.start();
            update(unbound(State::failed, QStringLiteral("the desktop portal's backend stopped; the hotkey is bound "
                                                         "again once a new one answers.")));
            return;
        }
        update(unbound(State::failed, m_session->problem()));
        return;
    }
}

void DesktopGlobalHotkeys::sessionBound() {
    if (!isDesktop("KDE")) {
        plasmaKeysTold(std::nullopt);
        return;
    }
    // Measured with Plasma 5.27: its portal names the key asked for also where another
    // component holds it, an empty name where the user cleared it, and none after a new login;
    // its shortcut service says what the component really holds. Asked after every bind; a
    // change the user makes in the desktop's settings comes as a signal.
    if (!m_plasmaKeys) {
        m_plasmaKeys = new PlasmaShortcutKeys(
            m_bus, kSessionToken, m_request->id,
            [this](const std::optional<QStringList>& keys) { plasmaKeysTold(keys); }, this);
    }
    // Shown as waiting only until the first answer: a bind again keeps what the page shows.
    if (m_binding.state != State::bound && m_binding.state != State::failed) update({State::asking, {}, {}, {}, {}, {}});
    m_plasmaKeys->ask();
}

void DesktopGlobalHotkeys::dropPlasmaKeys() {
    if (!m_plasmaKeys) return;
    PlasmaShortcutKeys* old = m_plasmaKeys;
    m_plasmaKeys = nullptr;
    old->stop();
    old->deleteLater();
}

void DesktopGlobalHotkeys::plasmaKeysTold(const std::optional<QStringList>& keys) {
    if (!m_session || m_session->state() != PortalShortcutSession::State::bound) return;
    const QString said = m_session->trigger();
    if (keys && keys->isEmpty()) {
        // No key: whether another shortcut holds the one asked for, Plasma's service says.
        const QString trigger = DesktopHotkeyNames::freedesktopTrigger(*m_request).value_or(QString());
        const int asked = PlasmaShortcutKeys::keyCode(trigger);
        const QString askedName = asked ? QKeySequence(asked).toString(QKeySequence::PortableText) : said;
        const auto tell = [this, said, askedName](const PlasmaShortcutKeys::Holder& holder) {
            using Kind = PlasmaShortcutKeys::Holder::Kind;
            // Where the service does not say, the portal's own name of the keys is the one
            // another shortcut holds, and no name a key the user cleared.
            const bool held = holder.kind == Kind::held || (holder.kind == Kind::unknown && !said.isEmpty());
            Log::line(QStringLiteral("Hotkey: KDE Plasma holds no key for the hotkey (%1)")
                          .arg(held ? QStringLiteral("another shortcut holds the key")
                                    : QStringLiteral("cleared in its settings")));
            update(unbound(State::failed, held ? keyNotGiven(holder.kind == Kind::held ? askedName : said,
                                                             holderName(holder.shortcut, holder.component))
                                               : keyNotGiven(QString())));
        };
        if (asked) m_plasmaKeys->askHolder(asked, tell);
        else tell({});
        return;
    }
    const QString trigger = keys ? keys->join(QStringLiteral(", ")) : said;
    const QString note = keptKeysNote(m_request->id);
    rememberBoundId(m_request->id);
    update({State::bound, trigger, note, {}, {}, {}});
}

QString DesktopGlobalHotkeys::holderName(const QString& shortcut, const QString& component) {
    if (component.isEmpty()) return {};
    if (shortcut.isEmpty()) return QStringLiteral("a shortcut of \u201c%1\u201d").arg(component);
    return QStringLiteral("\u201c%1\u201d of \u201c%2\u201d").arg(shortcut, component);
}

QString DesktopGlobalHotkeys::keyNotGiven(const QString& heldKeys, const QString& holder) {
    const QString component = QStringLiteral("\u201c%1\u201d").arg(kSessionToken);
    if (heldKeys.isEmpty())
        return QStringLiteral("its key was cleared under %1 in the desktop's Shortcuts settings, so KDE Plasma gives "
                              "it no key. Set a key for it there, or choose a different hotkey.")
            .arg(component);
    const QString holds = holder.isEmpty() ? heldKeys : QStringLiteral("%1 (%2)").arg(heldKeys, holder);
    return QStringLiteral("another shortcut holds %1, so KDE Plasma gave the hotkey no key. Free %2 in the desktop's "
                          "Shortcuts settings and give it to the hotkey under %3 there, or choose a different hotkey.")
        .arg(holds, heldKeys, component);
}

GlobalHotkeys::DesktopBinding DesktopGlobalHotkeys::unbound(DesktopBinding::State state, const QString& detail) const {
    if (!m_request) return {state, {}, detail, {}, {}, {}};
    return unbound(*m_request, m_program, state, detail);
}

GlobalHotkeys::DesktopBinding DesktopGlobalHotkeys::unbound(const DesktopRequest& request, const QString& program,
                                                           DesktopBinding::State state, const QString& detail) {
    // Not a failure on sway: its key bindings are the way there, and the portal that bound
    // nothing is another desktop's, installed beside it.
    if (isSway()) return commandBinding(request, program);
    return {state, {}, detail, DesktopHotkeyNames::commands(request, program), {}, {}};
}

QString DesktopGlobalHotkeys::keptKeysNote(const QString& boundId) const {
    if (!isDesktop("KDE")) return {};
    const QStringList earlier = boundIds();
    if (std::none_of(earlier.begin(), earlier.end(), [&](const QString& id) { return id != boundId; })) return {};
    // Measured with Plasma 5.27: a shortcut a session no longer names keeps its key, and no
    // other program gets that key, until the user clears it.
    return QStringLiteral("KDE Plasma keeps the keys of hotkeys chosen before for The Vellicor, and other programs "
                          "cannot use them: to free one, clear it under \u201c%1\u201d in the desktop's Shortcuts "
                          "settings.")
        .arg(kSessionToken);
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
