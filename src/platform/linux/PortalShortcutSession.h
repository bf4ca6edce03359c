#pragma once

#include "platform/linux/DesktopPortalRequest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QDBusServiceWatcher;

// One session of the GlobalShortcuts portal that binds one shortcut: the session is
// created with the shortcut, and bound unless the new session already holds it (the desktop
// may show its dialog and choose another trigger than the one preferred), and from then on
// the desktop's Activated and Deactivated signals for it arrive as `pressed` and `released`. A portal binds a session's shortcuts
// only once, so another shortcut takes another session. Destroying it closes the session.
class PortalShortcutSession : public QObject {
    Q_OBJECT
public:
    // Shortcuts in the form CreateSession and BindShortcuts take: a(sa{sv}).
    using ShortcutEntry = QPair<QString, QVariantMap>;
    using ShortcutEntries = QList<ShortcutEntry>;

    enum class State { starting, bound, refused, failed };

    PortalShortcutSession(QDBusConnection bus, QString shortcutId, QString description, QString preferredTrigger,
                          QObject* parent = nullptr);
    ~PortalShortcutSession() override;

    // Creates the session and asks for the binding.
    void start();

    State state() const { return m_state; }
    // How the desktop describes the keys it bound (empty when it did not say).
    QString trigger() const { return m_trigger; }
    QString problem() const { return m_problem; }

signals:
    void stateChanged();
    void pressed();
    void released();

private slots:
    void handleActivated(const QDBusMessage& message);
    void handleDeactivated(const QDBusMessage& message);
    void handleShortcutsChanged(const QDBusMessage& message);
    void handleSessionClosed(const QDBusMessage& message);

private:
    void created(const DesktopPortalRequest::Answer& answer);
    void bound(const DesktopPortalRequest::Answer& answer);
    ShortcutEntries entries() const;
    void take(const PortalReplies::ShortcutState& state, const char* from);
    void portalLeft();
    // The session is gone (closed by the desktop, or with its portal): nothing is bound.
    void end(const QString& problem);
    bool isOurSignal(const QDBusMessage& message) const;
    // A press or release of our shortcut, while it is bound.
    bool isOurShortcut(const QDBusMessage& message) const;
    void setState(State state, const QString& problem = {});
    void subscribe(bool on);
    void dropRequest();

    QDBusConnection m_bus;
    QString m_id;
    QString m_description;
    QString m_preferredTrigger;
    QString m_sessionHandle;
    QPointer<DesktopPortalRequest> m_request;
    QDBusServiceWatcher* m_portalWatcher = nullptr;
    State m_state = State::starting;
    QString m_trigger;
    QString m_problem;
};
