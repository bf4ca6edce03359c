// vellicor-test-portal: the desktop's side of the GlobalShortcuts and RemoteDesktop portals
// for the Wayland tests. It owns org.freedesktop.impl.portal.desktop.vellicortest on the
// session bus, for the real xdg-desktop-portal to forward its callers to (see
// portal/vellicortest.portal), and takes the test's orders on /org/vellicor/TestPortal
// (interface org.vellicor.TestPortal): what to answer, which shortcut to fire, what was asked.
// Key calls go to a virtual keyboard on the compositor named by WAYLAND_DISPLAY, if set.
// Acting as Plasma, it keeps its shortcut components in the file named by
// VELLICOR_TEST_PORTAL_COMPONENTS, if set.
//
// It prints "ready" once its name is owned and ends on SIGTERM or Quit(). Diagnostics go to
// standard error.
#include "TestPortalDesktop.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {
// The name the frontend's portal file points at; main takes it without queueing or replacing an
// owner, so a second backend exits instead of waiting for the name.
const QString kServiceName = QStringLiteral("org.freedesktop.impl.portal.desktop.vellicortest");
const QString kControlPath = QStringLiteral("/org/vellicor/TestPortal");

// Self-pipe for SIGTERM and SIGINT: the handler writes one byte to the write end and a notifier on
// the read end quits the event loop outside the handler. Both ends stay -1 until main's pipe2
// succeeds.
int signalPipe[2] = {-1, -1};

// Only write, which is async-signal-safe, runs here; its result is dropped because a full pipe
// already holds an unread byte that wakes the notifier.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}
}  // namespace

// Each public slot is a method of org.vellicor.TestPortal. Setters change fields of the shared
// PortalDesktop, getters read its records, and refusals become D-Bus error replies through
// QDBusContext, which only works while a bus call is being handled.
class PortalControl : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vellicor.TestPortal")
public:
    explicit PortalControl(PortalDesktop& desktop) : m_desktop(desktop) {}

public slots:
    // Only the names desktopNamed knows are taken; any other name gets InvalidArgs and the desktop
    // stays as it was.
    void SetDesktop(const QString& name) {
        if (const std::optional<PortalDesktop::Desktop> desktop = PortalDesktop::desktopNamed(name))
            m_desktop.desktop = *desktop;
        else
            refuse(QStringLiteral("no such desktop: ") + name);
    }

    // A response of 0 grants binding and any other value is returned as the refusal; an empty
    // trigger makes triggerFor write each shortcut's preferred trigger instead.
    void SetBindAnswer(uint response, const QString& trigger) { m_desktop.bindAnswer = {response, trigger}; }

    void SetBindReplyForm(const QString& form) {
        if (PortalDesktop::isBindForm(form))
            m_desktop.bindForm = form;
        else
            refuse(QStringLiteral("no such reply form: ") + form);
    }

    void SetBindPending(bool pending) { m_desktop.bindPending = pending; }
    void SetRememberShortcuts(bool remember) { m_desktop.rememberShortcuts = remember; }

    // Replies to every held BindShortcuts call with the bind answer set now, not the one set when
    // the call arrived.
    void AnswerPendingBind() {
        if (!m_desktop.answerPendingBinds()) refuse(QStringLiteral("no BindShortcuts call is waiting"));
    }

    void Activate(const QString& id) { sendActivation(id, true); }
    void Deactivate(const QString& id) { sendActivation(id, false); }
    // The same on the session at `path` rather than the newest.
    void ActivateIn(const QString& path, const QString& id) {
        // On a null session, sessionAt has already sent the error reply, so nothing more is done.
        if (PortalSession* session = sessionAt(path)) m_desktop.sendActivation(*session, id, true);
    }

    void ChangeShortcut(const QString& id, const QString& trigger) { changeShortcut(newestSession(), id, trigger); }
    void ChangeShortcutIn(const QString& path, const QString& id, const QString& trigger) {
        changeShortcut(sessionAt(path), id, trigger);
    }
    QStringList ShortcutSessions() { return m_desktop.shortcutSessionPaths(); }
    // plasma: a key pressed on the keyboard; the path of the session that heard it, or "".
    QString PressKey(const QString& key) { return m_desktop.pressKey(key); }
    void HoldKey(const QString& component, const QString& id, const QString& key) {
        m_desktop.holdKey(component, id, key);
    }
    QString KeyOf(const QString& component, const QString& id) { return m_desktop.keyOf(component, id); }

private:
    // Example: with ("open", {description: "Open", trigger_description: "Ctrl+A"}) bound,
    // ChangeShortcut("open", "Ctrl+B") rewrites the trigger and signals the whole property map.
    // For an id that is not bound, the signal carries only trigger_description; for duplicate ids,
    // the last match's properties go out.
    void changeShortcut(PortalSession* session, const QString& id, const QString& trigger) {
        if (session == nullptr) return;
        PortalShortcut changed{id, {{QStringLiteral("trigger_description"), trigger}}};
        for (PortalShortcut& bound : session->bound) {
            if (bound.first != id) continue;
            bound.second.insert(QStringLiteral("trigger_description"), trigger);
            changed.second = bound.second;
        }
        // Plasma keeps the change in the component.
        if (!session->component.isEmpty()) m_desktop.holdKey(session->component, id, trigger);
        m_desktop.sendShortcutsChanged(*session, {changed});
    }

public slots:

    // The form is checked before any session is looked up, so a bad form sends no signal. A
    // session with nothing bound falls back to the ids of the last bind request, with empty
    // properties.
    void ChangeShortcutsGarbage(const QString& form) {
        if (!PortalDesktop::isChangeForm(form)) {
            refuse(QStringLiteral("no such change form: ") + form);
            return;
        }
        PortalSession* session = newestSession();
        if (session == nullptr) return;
        PortalShortcutList asked = session->bound;
        if (asked.isEmpty())
            for (const auto& [bound, preferred] : m_desktop.lastBound) asked.append({bound, {}});
        m_desktop.sendShortcutsChanged(*session, m_desktop.shortcutsInForm(form, asked, m_desktop.bindAnswer.trigger));
    }

    // Sends Closed for every session, RemoteDesktop ones too, and forgets them all.
    void CloseSessions() { m_desktop.closeSessions(); }

    // On the plasma desktop the response is ignored and the devices are always granted.
    void SetStartAnswer(uint response, uint devices) {
        m_desktop.startResponse = response;
        m_desktop.startDevices = devices;
    }

    PortalStringPairList BoundShortcuts() { return m_desktop.lastBound; }
    uint BindCount() { return m_desktop.bindCount; }
    uint StartCount() { return m_desktop.startCount; }
    uint RemoteSessionCount() { return m_desktop.remoteSessionCount; }
    QStringList SettingsOpened() { return m_desktop.settingsOpened; }
    QStringList Notices() { return m_desktop.notices; }
    uint SessionCount() { return uint(m_desktop.sessionCount()); }
    QStringList Keys() { return m_desktop.keys; }

    // Queued, so this call's reply is sent before the event loop ends.
    void Quit() {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }

private:
    // Only meaningful during a bus call, since the error reply goes to the message being handled.
    void refuse(const QString& why) { sendErrorReply(QDBusError::InvalidArgs, why); }

    // Newest means the GlobalShortcuts session added last; when there is none, the caller's call
    // is failed here.
    PortalSession* newestSession() {
        PortalSession* session = m_desktop.newestShortcutsSession();
        if (session == nullptr)
            sendErrorReply(QDBusError::Failed, QStringLiteral("no GlobalShortcuts session is open"));
        return session;
    }

    // A RemoteDesktop session at the path counts as absent.
    PortalSession* sessionAt(const QString& path) {
        PortalSession* session = m_desktop.findSession(path);
        if (session == nullptr || session->kind() != PortalSession::Kind::Shortcuts) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no GlobalShortcuts session at ") + path);
            return nullptr;
        }
        return session;
    }

    void sendActivation(const QString& id, bool activated) {
        if (PortalSession* session = newestSession()) m_desktop.sendActivation(*session, id, activated);
    }

    PortalDesktop& m_desktop;
};

// The order matters: types are registered before anything is exported, objects are exported before
// the name is owned so the frontend's first forwarded call finds them, and "ready" is printed only
// after every step has succeeded.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Log::useStandardError();
    registerPortalTypes();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "vellicor-test-portal: no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    PortalDesktop desktop(bus);
    // A missing compositor or keyboard only warns; key calls are then just recorded.
    desktop.openKeyboard();
    if (const QString components = qEnvironmentVariable("VELLICOR_TEST_PORTAL_COMPONENTS"); !components.isEmpty())
        desktop.useComponentsFile(components);
    PortalControl control(desktop);
    if (!desktop.exportObjects() || !bus.registerObject(kControlPath, &control, QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "vellicor-test-portal: could not export the portal objects\n");
        return 1;
    }
    // With DontQueueService, a name held elsewhere comes back as something other than
    // ServiceRegistered, which ends the process with code 1.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned = bus.interface()->registerService(
        kServiceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        std::fprintf(stderr, "vellicor-test-portal: could not own %s: %s\n", qPrintable(kServiceName),
                     owned.isValid() ? "another process has it" : qPrintable(owned.error().message()));
        return 1;
    }

    // A failure here exits with code 1 before "ready" is printed.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) return 1;
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    const int code = application.exec();
    // Unexports sessions and pending requests and releases held keys before the name is given up.
    desktop.shutDown();
    // A call to the bus, answered after every message queued before it (Quit's answer too).
    bus.interface()->unregisterService(kServiceName);
    return code;
}

#include "TestPortalBackend.moc"
