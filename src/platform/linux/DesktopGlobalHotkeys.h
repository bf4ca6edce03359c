#pragma once

#include "platform/GlobalHotkeys.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <optional>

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

private:
    // X11's BadImplementation: no key is grabbed here.
    static constexpr int kNotGrabbed = 17;
    // `silent`: the portal did not answer in time; it is asked again at the next request.
    enum class Portal { unknown, present, absent, silent };

    void probePortal();
    void proceed();
    // The binding where a key binding of the desktop's own runs the commands, or why none can.
    DesktopBinding commandBinding() const;
    void sessionChanged();
    // Where the desktop keeps the keys of shortcuts a session no longer names (KDE Plasma): how
    // to free those of hotkeys chosen before; empty otherwise.
    QString keptKeysNote(const QString& boundId) const;
    void update(const DesktopBinding& binding);
    // Where the desktop bound nothing: the state, with the commands a key binding of the
    // desktop's own can run instead.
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
};

std::unique_ptr<GlobalHotkeys> createDesktopGlobalHotkeys();
