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
//
// The session's token names it on the desktop: KDE Plasma keeps the shortcuts of an
// application without an app id in one component per token, across logins, and gives a key
// another component holds to no one else. The same token at every start finds the same
// component, and with it the keys it was given. Two sessions with one token cannot be open
// on one connection at once: close() ends one before the next starts.
class PortalShortcutSession : public QObject {
    Q_OBJECT
public:
    // Shortcuts in the form CreateSession and BindShortcuts take: a(sa{sv}).
    using ShortcutEntry = QPair<QString, QVariantMap>;
    using ShortcutEntries = QList<ShortcutEntry>;

    enum class State { starting, bound, refused, failed };

    PortalShortcutSession(QDBusConnection bus, QString sessionToken, QString shortcutId, QString description,
                          QString preferredTrigger, QObject* parent = nullptr);
    ~PortalShortcutSession() override;

    // Creates the session and asks for the binding (once; not after close()). While a session
    // of this connection with the same token is closing, it starts once that one has closed.
    void start();
    // Stops listening and ends the session on the desktop; `closed` follows once the portal has
    // taken the Close, or at once when there is nothing to close. A session still being created
    // is closed when the desktop answers.
    void close();

    State state() const { return m_state; }
    // How the desktop describes the keys it bound (empty when it did not say).
    QString trigger() const { return m_trigger; }
    QString problem() const { return m_problem; }

signals:
    void stateChanged();
    void closed();
    // The portal's backend left the bus or was replaced, taking the session along (the state
    // is failed); a new session binds again once a backend is there.
    void backendLeft();
    void pressed();
    void released();

private slots:
    void handleActivated(const QDBusMessage& message);
    void handleDeactivated(const QDBusMessage& message);
    void handleShortcutsChanged(const QDBusMessage& message);
    void handleSessionClosed(const QDBusMessage& message);

private:
    void createSession();
    void created(const DesktopPortalRequest::Answer& answer);
    void bound(const DesktopPortalRequest::Answer& answer);
    ShortcutEntries entries() const;
    void take(const PortalReplies::ShortcutState& state, const char* from);
    void portalLeft();
    void backendGone();
    // The session is gone (closed by the desktop, or with its portal): nothing is bound.
    void end(const QString& problem);
    bool isOurSignal(const QDBusMessage& message) const;
    // A press or release of our shortcut, while it is bound.
    bool isOurShortcut(const QDBusMessage& message) const;
    void setState(State state, const QString& problem = {});
    void subscribe(bool on);
    void dropRequest();
    void sendClose();
    // A session of this connection with the same token that is still closing, if any.
    PortalShortcutSession* closingNamesake() const;

    QDBusConnection m_bus;
    QString m_token;
    QString m_id;
    QString m_description;
    QString m_preferredTrigger;
    QString m_sessionHandle;
    QPointer<DesktopPortalRequest> m_request;
    QDBusServiceWatcher* m_portalWatcher = nullptr;
    State m_state = State::starting;
    bool m_started = false;
    bool m_closing = false;
    bool m_createdAgain = false;  // CreateSession is asked at most twice
    QString m_trigger;
    QString m_problem;
};
