#pragma once

#include "platform/GlobalHotkeys.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>

class PlasmaShortcutKeys;
class PortalShortcutSession;

// GlobalHotkeys where the desktop owns the keys (Wayland): through the GlobalShortcuts
// portal where the desktop has one, otherwise through a key binding of the desktop's own
// settings that runs `program hotkey ...`.
class DesktopGlobalHotkeys final : public QObject, public GlobalHotkeys {
    Q_OBJECT
public:
    // A portal that is being started by the bus answers within seconds; one that never
    // answers must not keep the hotkey waiting for ever.
    static constexpr int kProbeTimeoutMs = 15000;
    // The shortcut session's token, the same at every start and every new request: the name
    // under which a desktop without app ids for us (KDE Plasma) keeps our shortcuts.
    static const QString kSessionToken;

    DesktopGlobalHotkeys(QDBusConnection bus, QString program, int probeTimeoutMs = kProbeTimeoutMs);
    ~DesktopGlobalHotkeys() override;

    Kind kind() const override { return Kind::desktop; }
    bool isAvailable() const override { return false; }
    int registerHotKey(quint32, quint32) override { return kNotGrabbed; }
    int installHandler(Handler) override { return kNotGrabbed; }
    void unregisterHotKey() override {}
    void removeHandler() override {}

    void bindOnDesktop(const DesktopRequest& request, bool mayAsk, EdgeHandler onEdge,
                       std::function<void()> onChanged) override;
    void unbindOnDesktop() override;
    DesktopBinding desktopBinding() const override { return m_binding; }
    std::optional<QString> whyNotBindable(const DesktopRequest& request) const override;

    // The binding where a key binding of the desktop's own runs `program`'s commands for
    // `request` (no shortcut portal), with sway's configuration lines on sway; or why none can.
    static DesktopBinding commandBinding(const DesktopRequest& request, const QString& program);
    // The binding where the portal bound nothing (`state` refused or failed, `detail` why): on
    // sway its own key bindings, which run the hotkey there whatever the portal of another
    // desktop installed beside it answered; elsewhere that state, with the commands a key
    // binding of the desktop's own can run instead.
    static DesktopBinding unbound(const DesktopRequest& request, const QString& program, DesktopBinding::State state,
                                  const QString& detail = {});
    // Why KDE Plasma gave the hotkey no key, and how to mend it: another shortcut (`holder`,
    // where known) holds `heldKeys`, or (none named) the user cleared its key.
    static QString keyNotGiven(const QString& heldKeys, const QString& holder = {});
    // How the holder of a key is named in keyNotGiven(): its shortcut's and component's
    // friendly names, as Plasma's shortcut service gives them; empty without a component.
    static QString holderName(const QString& shortcut, const QString& component);

private:
    // X11's BadImplementation: no key is grabbed here.
    static constexpr int kNotGrabbed = 17;
    // `silent`: the portal did not answer in time; it is asked again at the next request.
    enum class Portal { unknown, present, absent, silent };

    void probePortal();
    void proceed();
    DesktopBinding commandBinding() const { return commandBinding(*m_request, m_program); }
    void sessionChanged();
    // Binds the same request again in a new session (its backend went away).
    void bindAgain();
    // The session is bound: what the desktop says it bound, once KDE Plasma's shortcut service
    // confirmed the keys where it runs (its portal names keys it did not give).
    void sessionBound();
    void dropPlasmaKeys();
    void plasmaKeysTold(const std::optional<QStringList>& keys);
    // Where the desktop keeps the keys of shortcuts a session no longer names (KDE Plasma): how
    // to free those of hotkeys chosen before; empty otherwise.
    QString keptKeysNote(const QString& boundId) const;
    void update(const DesktopBinding& binding);
    DesktopBinding unbound(DesktopBinding::State state, const QString& detail = {}) const;

    QDBusConnection m_bus;
    QString m_program;
    int m_probeTimeoutMs;
    Portal m_portal = Portal::unknown;
    bool m_probing = false;
    std::optional<DesktopRequest> m_request;
    bool m_mayAsk = true;
    EdgeHandler m_onEdge;
    std::function<void()> m_onChanged;
    DesktopBinding m_binding;
    QPointer<PortalShortcutSession> m_session;
    QPointer<PlasmaShortcutKeys> m_plasmaKeys;
    // After the portal's backend went away: how many more binds may fail while a new one
    // starts, each after kBackendRetryMs.
    static constexpr int kBackendTries = 30;
    static constexpr int kBackendRetryMs = 1000;
    int m_backendTries = 0;
    QTimer m_retry;
};

std::unique_ptr<GlobalHotkeys> createDesktopGlobalHotkeys();
