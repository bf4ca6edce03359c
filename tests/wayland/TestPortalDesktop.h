#pragma once

// The desktop side of the portal for the Wayland tests: the GlobalShortcuts and
// RemoteDesktop backends that xdg-desktop-portal forwards its callers to, with every answer
// chosen by the test through the control interface (TestPortalBackend.cpp).

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class WaylandConnection;
class WaylandVirtualKeyboard;
struct xkb_context;
struct xkb_keymap;

// One entry of a(sa{sv}): a shortcut's id and its properties.
using PortalShortcut = QPair<QString, QVariantMap>;
using PortalShortcutList = QList<PortalShortcut>;
// a(ss)
using PortalStringPairList = QList<QPair<QString, QString>>;

void registerPortalTypes();

// A session the frontend opened, exported at its handle until either side ends it.
class PortalSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.Session")
    Q_PROPERTY(uint version READ version)
public:
    enum class Kind { Shortcuts, RemoteDesktop };
    PortalSession(Kind kind, QString path) : m_kind(kind), m_path(std::move(path)) {}

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    uint version() const { return 1; }
    // The shortcuts last granted to this session, as ListShortcuts reports them.
    PortalShortcutList bound;
    // The application's id as the frontend gave it when the session was created.
    QString appId;
    // plasma: the shortcut component the session's shortcuts belong to.
    QString component;

    // What to do when the frontend closes the session.
    std::function<void()> onClose;

public slots:
    void Close() {
        if (onClose) onClose();
    }

signals:
    // Declared for introspection; PortalDesktop::closeSessions sends it.
    void Closed();

private:
    Kind m_kind;
    QString m_path;
};

// A call left unanswered, exported at its request handle so the frontend can cancel it.
class PortalRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.Request")
public:
    PortalRequest(QString path, QDBusMessage call, PortalShortcutList requested, QString session)
        : path(std::move(path)), call(std::move(call)), requested(std::move(requested)), session(std::move(session)) {}

    const QString path;
    const QDBusMessage call;
    const PortalShortcutList requested;
    const QString session;

    // What to do when the frontend gives up on the call.
    std::function<void()> onClose;

public slots:
    void Close() {
        if (onClose) onClose();
    }
};

// Everything the backend holds: the test's chosen answers, the sessions, the records of
// what the frontend asked, and the keyboard that key calls go to. Exported at
// /org/freedesktop/portal/desktop; the two adaptors below give it its interfaces.
class PortalDesktop : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";

    explicit PortalDesktop(QDBusConnection connection);
    ~PortalDesktop() override;

    // Exports the desktop object; false when the path is taken.
    bool exportObjects();
    // Makes a keyboard on the compositor named by WAYLAND_DISPLAY, if any.
    void openKeyboard();
    // Ends every session and unanswered call; lets go of the keyboard's keys.
    void shutDown();

    // GlobalShortcuts, called by its adaptor.
    uint createShortcutsSession(const QDBusObjectPath& session, const QString& appId, const QVariantMap& options,
                                QVariantMap& results);
    uint bindShortcuts(const QDBusObjectPath& handle, const QDBusObjectPath& session,
                       const PortalShortcutList& shortcuts, QVariantMap& results);
    uint listShortcuts(const QDBusObjectPath& session, QVariantMap& results);

    // RemoteDesktop, called by its adaptor.
    uint createRemoteSession(const QDBusObjectPath& session, QVariantMap& results);
    uint start(QVariantMap& results);
    void keysym(int keysym, uint state);
    void keycode(int keycode, uint state);

    // Which desktop the backend acts as:
    // - dialog: binds what BindShortcuts asks for, after the dialog the test answers for the user
    //   (GNOME's and most others' way); RemoteDesktop asks consent in a dialog.
    // - plasma: KDE Plasma 5.27. CreateSession binds the shortcuts named in its "shortcuts"
    //   option at once, into a component named by the app id or, without one, by the
    //   session's token; the components live in a file and outlast the backend (as
    //   kglobalshortcutsrc outlasts a login). Within a component an id keeps the key it was
    //   first given; a new id gets its preferred trigger unless another id of any component
    //   holds that key, and then gets none, while the reply still names it; an id a session
    //   no longer names keeps its key. A session with a handle still open is refused.
    //   BindShortcuts ignores its list, opens the settings' shortcuts page
    //   (systemsettings://kcm_keys/<component>, recorded here) and answers with the session's
    //   current shortcuts. RemoteDesktop asks no consent: Start grants the keyboard and shows
    //   the notification "Remote control session started".
    enum class Desktop { dialog, plasma };
    Desktop desktop = Desktop::dialog;
    static std::optional<Desktop> desktopNamed(const QString& name);

    // The control interface's settings and questions.
    struct BindAnswer {
        uint response = 0;
        // Empty: the preferred trigger, as the desktop writes it ("CTRL+ALT+space" is
        // "Ctrl+Alt+Space").
        QString trigger;
    };
    BindAnswer bindAnswer;
    QString bindForm = QStringLiteral("normal");
    bool bindPending = false;
    // Whether a new session starts with the shortcuts granted last, as a desktop that keeps
    // them between runs does.
    bool rememberShortcuts = false;
    uint startResponse = 0;
    uint startDevices = 1;
    uint bindCount = 0;
    uint startCount = 0;
    uint remoteSessionCount = 0;  // RemoteDesktop sessions created
    QStringList settingsOpened;   // plasma: the pages BindShortcuts opened
    QStringList notices;          // plasma: the notifications shown
    PortalStringPairList lastBound;
    QStringList keys;

    static bool isBindForm(const QString& form);
    static bool isChangeForm(const QString& form);
    // Answers the calls held back; false when none was waiting.
    bool answerPendingBinds();
    // The newest GlobalShortcuts session, or nullptr.
    PortalSession* newestShortcutsSession() const;
    void closeSessions();
    int sessionCount() const { return int(m_sessions.size()); }
    // The shortcuts of a ShortcutsChanged or BindShortcuts answer in one of the forms.
    PortalShortcutList shortcutsInForm(const QString& form, const PortalShortcutList& requested,
                                       const QString& trigger) const;

    // plasma: the file the components are kept in, read now.
    void useComponentsFile(const QString& path);
    // plasma: another program's component takes `key` for `id`.
    void holdKey(const QString& component, const QString& id, const QString& key);
    // plasma: the key pressed on the keyboard. Its holder's open session that names it gets
    // Activated and Deactivated; the session's path, or nothing when no session heard it.
    QString pressKey(const QString& key);
    // plasma: what the desktop gave `id` of `component`: its key (empty when it got none).
    QString keyOf(const QString& component, const QString& id) const;

    // GlobalShortcuts' signals for `session`.
    void sendActivation(const PortalSession& session, const QString& id, bool activated);
    void sendShortcutsChanged(const PortalSession& session, const PortalShortcutList& shortcuts);

private:
    PortalSession* addSession(PortalSession::Kind kind, const QDBusObjectPath& path);
public:
    PortalSession* findSession(const QString& path) const;
    // The GlobalShortcuts sessions, oldest first.
    QStringList shortcutSessionPaths() const;

private:
    void notify(const QString& summary);
    void forgetSession(PortalSession* session);
    void forgetRequest(PortalRequest* request);
    // Unexports and deletes `object` once the current call is answered.
    void retire(QObject* object, const QString& path);
    QVariantMap bindResults(const PortalShortcutList& requested, PortalSession* session);
    // The trigger the desktop names for `asked`: the test's, else its preferred one.
    QString triggerFor(const PortalShortcut& asked, const QString& trigger) const;
    // plasma: binds `asked` in the session's component, as Plasma does; the shortcuts listed.
    PortalShortcutList bindInComponent(PortalSession& session, const PortalShortcutList& asked);
    void saveComponents() const;
    void deliver(quint32 keysym, bool down);
    void sendShortcutSignal(const QString& member, const QVariantList& arguments);

    QDBusConnection m_connection;
    std::vector<PortalSession*> m_sessions;  // oldest first
    std::vector<PortalRequest*> m_pending;   // oldest first
    PortalShortcutList m_remembered;         // the shortcuts granted last
    // plasma: component -> id -> {the key it holds (empty: none), the key it was first named}.
    QMap<QString, QMap<QString, QPair<QString, QString>>> m_components;
    QString m_componentsFile;
    std::unique_ptr<WaylandConnection> m_wayland;
    std::unique_ptr<WaylandVirtualKeyboard> m_keyboard;
    xkb_context* m_xkbContext = nullptr;
    xkb_keymap* m_usKeymap = nullptr;  // turns evdev key codes into key symbols
};

class GlobalShortcutsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    explicit GlobalShortcutsAdaptor(PortalDesktop* desktop);
    uint version() const { return 1; }

public slots:
    uint CreateSession(const QDBusObjectPath& handle, const QDBusObjectPath& session, const QString& appId,
                       const QVariantMap& options, QVariantMap& results);
    uint BindShortcuts(const QDBusObjectPath& handle, const QDBusObjectPath& session,
                       const PortalShortcutList& shortcuts, const QString& parentWindow, const QVariantMap& options,
                       QVariantMap& results);
    uint ListShortcuts(const QDBusObjectPath& handle, const QDBusObjectPath& session, QVariantMap& results);

signals:
    // Declared for introspection; PortalDesktop sends them.
    void Activated(const QDBusObjectPath& session_handle, const QString& shortcut_id, qulonglong timestamp,
                   const QVariantMap& options);
    void Deactivated(const QDBusObjectPath& session_handle, const QString& shortcut_id, qulonglong timestamp,
                     const QVariantMap& options);
    void ShortcutsChanged(const QDBusObjectPath& session_handle, const PortalShortcutList& shortcuts);

private:
    PortalDesktop* m_desktop;
};

class RemoteDesktopAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.RemoteDesktop")
    Q_PROPERTY(uint AvailableDeviceTypes READ availableDeviceTypes)
    Q_PROPERTY(uint version READ version)
public:
    explicit RemoteDesktopAdaptor(PortalDesktop* desktop);
    uint availableDeviceTypes() const { return 1; }  // keyboard
    uint version() const { return 1; }

public slots:
    uint CreateSession(const QDBusObjectPath& handle, const QDBusObjectPath& session, const QString& appId,
                       const QVariantMap& options, QVariantMap& results);
    uint SelectDevices(const QDBusObjectPath& handle, const QDBusObjectPath& session, const QString& appId,
                       const QVariantMap& options, QVariantMap& results);
    uint Start(const QDBusObjectPath& handle, const QDBusObjectPath& session, const QString& appId,
               const QString& parentWindow, const QVariantMap& options, QVariantMap& results);
    void NotifyKeyboardKeysym(const QDBusObjectPath& session, const QVariantMap& options, int keysym, uint state);
    void NotifyKeyboardKeycode(const QDBusObjectPath& session, const QVariantMap& options, int keycode, uint state);
    // This desktop has no pointer or touch screen: those calls are taken and dropped.
    void NotifyPointerMotion(const QDBusObjectPath&, const QVariantMap&, double, double) {}
    void NotifyPointerMotionAbsolute(const QDBusObjectPath&, const QVariantMap&, uint, double, double) {}
    void NotifyPointerButton(const QDBusObjectPath&, const QVariantMap&, int, uint) {}
    void NotifyPointerAxis(const QDBusObjectPath&, const QVariantMap&, double, double) {}
    void NotifyPointerAxisDiscrete(const QDBusObjectPath&, const QVariantMap&, uint, int) {}
    void NotifyTouchDown(const QDBusObjectPath&, const QVariantMap&, uint, uint, double, double) {}
    void NotifyTouchMotion(const QDBusObjectPath&, const QVariantMap&, uint, uint, double, double) {}
    void NotifyTouchUp(const QDBusObjectPath&, const QVariantMap&, uint) {}

private:
    PortalDesktop* m_desktop;
};
