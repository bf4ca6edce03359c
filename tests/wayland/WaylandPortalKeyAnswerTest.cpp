// The desktop portal answers each paste key after the keystroke was posted: a dictation whose
// key it refuses (while it stays on the bus) ends with the notice of a paste that was not
// sent, as a paste without consent does, its paste uncounted and the user's clipboard given
// back; one whose keys it takes ends with the usual notice. Against the real
// xdg-desktop-portal frontend and the test backend, on the harness's sway.
//
// The frontend answers a key call itself, before its backend has seen the key, so a key is
// refused by the frontend: one for a session the desktop has ended. To have the key reach the
// frontend after the end and before the application hears of it, the frontend is stopped
// while the desktop ends the session, and goes on once the keystroke was posted.
#include "PipelineRig.h"
#include "TestPortal.h"
#include "WaylandSession.h"

#include "fakes/FixedFocusedWindow.h"
#include "platform/KeyEventMonitor.h"
#include "platform/KeySynthesizer.h"
#include "platform/linux/DesktopGlobalHotkeys.h"
#include "platform/linux/DataControlPasteboard.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/WaylandConnection.h"
#include "support/TestEnvironment.h"

#include <QChildEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>

namespace {

// Nothing runs the event loop while this waits: no answer of the portal is handled meanwhile.
bool waitWithoutEvents(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(TestEnvironment::kPatience);
    while (!condition())
        if (deadline.hasExpired()) return false;
    return true;
}

unsigned keysTheDesktopGot(TestPortal& portal) {
    return unsigned(portal.control(QStringLiteral("Keys")).arguments().value(0).toStringList().size());
}

// Ends this process's portal sessions as the application itself would (Session.Close on the
// frontend), so the desktop sends no Closed signal: only a refused key tells of the end.
bool closeOwnSessionsSilently() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString folder = QStringLiteral("/org/freedesktop/portal/desktop/session/") +
                           bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QDBusMessage introspection = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), folder, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect")));
    static const QRegularExpression kNode(QStringLiteral(R"re(<node name="([^"]+)")re"));
    int closed = 0;
    for (const QRegularExpressionMatch& node :
         kNode.globalMatch(introspection.arguments().value(0).toString())) {
        const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), folder + QLatin1Char('/') + node.captured(1),
            QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
        if (reply.type() == QDBusMessage::ReplyMessage) ++closed;
    }
    return closed > 0;
}

// Each key the synthesizer sends has an answer watcher of its own, made right after the key went
// out: `sent` learns how many went so far, before any later key can.
class KeySentWatcher : public QObject {
public:
    explicit KeySentWatcher(std::function<void(unsigned)> sent) : m_sent(std::move(sent)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded) m_sent(++m_count);
        return false;
    }

private:
    std::function<void(unsigned)> m_sent;
    unsigned m_count = 0;
};

// The real frontend with the test backend, the harness's clipboard and the portal's
// keystrokes: one paste at a time through them.
struct PortalPastes {
    bool start() {
        if (!portal.start()) return false;
        connection = WaylandConnection::open(WaylandSession::waylandDisplay());
        if (!connection) return false;
        board = std::make_unique<DataControlPasteboard>(*connection, DataControlPasteboard::Selection::clipboard);
        keys.reset(createPortalKeySynthesizer());
        clipboard = std::make_unique<ClipboardManager>(board.get(), keys.get(), nullptr, &unknownFocus);
        return true;
    }
    // Whether the paste of `text` was sent; nothing when no answer came.
    std::optional<bool> paste(const QString& text) {
        std::optional<bool> sent;
        clipboard->pasteText(text, false, [&](PasteOutcome outcome) { sent = outcome != PasteOutcome::refused; });
        if (!TestEnvironment::waitUntil([&] { return sent.has_value(); })) return std::nullopt;
        return sent;
    }

    TestPortal portal;
    std::unique_ptr<WaylandConnection> connection;
    std::unique_ptr<DataControlPasteboard> board;
    std::unique_ptr<KeySynthesizer> keys;
    FixedFocusedWindow unknownFocus;  // Ctrl+V: two keys down, two up
    std::unique_ptr<ClipboardManager> clipboard;
};

// Two pastes posted together, the portal answering their keys one after another: each learns
// its own answer, and each refused one takes back its own count.
TEST(WaylandPortalKeyAnswer, EachPasteLearnsTheAnswerToItsOwnKeys) {
    if (!WaylandSession::isRunning()) GTEST_SKIP() << "needs the harness's Wayland session";
    if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus";
    enum class End { beforeTheFirstKey, afterTheFirstPaste };
    const struct Row {
        const char* name;
        End end;
        bool firstTaken;
    } rows[] = {
        {"the desktop ends the session before the first key: both refused", End::beforeTheFirstKey, false},
        {"it ends the session once the first paste's last key was taken", End::afterTheFirstPaste, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestPortal portal;
        ASSERT_TRUE(portal.start());
        std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(WaylandSession::waylandDisplay());
        ASSERT_TRUE(connection);
        DataControlPasteboard board(*connection, DataControlPasteboard::Selection::clipboard);
        std::unique_ptr<KeySynthesizer> keys(createPortalKeySynthesizer());
        FixedFocusedWindow unknownFocus;  // Ctrl+V: two keys down, two up
        ClipboardManager clipboard(&board, keys.get(), nullptr, &unknownFocus);
        clipboard.setFetchWaitSecondsForTesting(1);
        keys->prepare();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keys->route() == PasteKeyRoute::portalGranted; }));

        // The keys go one at a time, each once the one before was answered: the first paste's
        // last key is the fourth sent, and the desktop ends the session right behind it.
        const unsigned keysBefore = keysTheDesktopGot(portal);
        bool ended = false;
        KeySentWatcher endAfterFirstPaste([&](unsigned keysSent) {
            if (keysSent != 4) return;
            ended = waitWithoutEvents([&] { return keysTheDesktopGot(portal) == keysBefore + 4; });
            portal.control(QStringLiteral("CloseSessions"));
        });
        if (row.end == End::afterTheFirstPaste) {
            dynamic_cast<QObject*>(keys.get())->installEventFilter(&endAfterFirstPaste);
        } else {
            portal.pauseFrontend(true);
            portal.control(QStringLiteral("CloseSessions"));
        }
        std::optional<bool> firstSent, secondSent;
        // No window reads the first: the second waits for it until its (shortened) bound.
        clipboard.pasteText(QStringLiteral("one"), true, [&](PasteOutcome outcome) { firstSent = outcome != PasteOutcome::refused; });
        clipboard.pasteText(QStringLiteral("second"), true, [&](PasteOutcome outcome) { secondSent = outcome != PasteOutcome::refused; });
        portal.pauseFrontend(false);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return firstSent && secondSent; }));
        if (row.end == End::afterTheFirstPaste) {
            EXPECT_TRUE(ended);
        }
        EXPECT_EQ(*firstSent, row.firstTaken);
        EXPECT_FALSE(*secondSent);
        EXPECT_EQ(clipboard.auditSnapshot().count, row.firstTaken ? 1 : 0);
        EXPECT_EQ(clipboard.auditSnapshot().lastCharacterCount, row.firstTaken ? 3 : 0);
    }
}

// A key refused for a session whose end nobody announced (the application's own close, here)
// ends it on the application's side too: the desktop is asked again and pastes work again.
TEST(WaylandPortalKeyAnswer, ARefusedKeyEndsTheKeystrokeSession) {
    if (!WaylandSession::isRunning()) GTEST_SKIP() << "needs the harness's Wayland session";
    if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus";
    PortalPastes rig;
    ASSERT_TRUE(rig.start());
    TestPortal& portal = rig.portal;
    KeySynthesizer* keys = rig.keys.get();
    const auto paste = [&](const QString& text) {
        keys->prepare();  // a dictation starts
        return rig.paste(text);
    };

    keys->prepare();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keys->route() == PasteKeyRoute::portalGranted; }));
    EXPECT_EQ(paste(QStringLiteral("Taken.")), true);
    ASSERT_TRUE(closeOwnSessionsSilently());
    const unsigned starts = portal.controlNumber(QStringLiteral("StartCount"));
    EXPECT_EQ(paste(QStringLiteral("Refused.")), false);
    // The next paste finds no session and asks the desktop; the one after goes through.
    EXPECT_EQ(paste(QStringLiteral("No session yet.")), false);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keys->route() == PasteKeyRoute::portalGranted; }));
    EXPECT_EQ(portal.controlNumber(QStringLiteral("StartCount")), starts + 1) << "the desktop was asked again";
    EXPECT_EQ(paste(QStringLiteral("Taken again.")), true);
    EXPECT_EQ(rig.clipboard->auditSnapshot().count, 2);
}

// The portal's backend crashes and the bus starts a new one, while the frontend stays: the
// frontend still takes keys for the old session and answers them, yet no key reaches the
// desktop. The application notices the backend leave: the next paste is reported as not
// sent, and the next dictation opens a session with the new backend, whose keys arrive; the
// hotkey is bound again with the new backend and its presses arrive. Twice, as the new backend
// may crash too; on each desktop name the frontend may pick the backend by (XDG_CURRENT_DESKTOP
// "ubuntu:GNOME" picks GNOME's by its second name), and whether or not the backend is named
// after the desktop.
TEST(WaylandPortalKeyAnswer, APasteAfterThePortalsBackendWentAwayIsNotSentAndTheNextDictationPastesAgain) {
    if (!WaylandSession::isRunning()) GTEST_SKIP() << "needs the harness's Wayland session";
    if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus";
    const struct Row {
        const char* name;
        QString desktopNames;  // XDG_CURRENT_DESKTOP, of the frontend and the application alike
        QString useIn;         // the names the backend's file serves
        bool filesReadable;    // the application reads the backends' files where the frontend does
    } rows[] = {
        {"picked by the desktop's only name, after which it is named", QStringLiteral("vellicortest"),
         QStringLiteral("vellicortest"), false},
        {"picked by the second name, after which it is named", QStringLiteral("ubuntu:vellicortest"),
         QStringLiteral("vellicortest"), false},
        {"picked by the second name, named otherwise", QStringLiteral("ubuntu:GNOME"), QStringLiteral("GNOME"), true},
    };
    const QByteArray desktopNames = qgetenv("XDG_CURRENT_DESKTOP");
    const QByteArray backendFiles = qgetenv("XDG_DESKTOP_PORTAL_DIR");
    const auto restoreEnvironment = qScopeGuard([&] {
        for (const auto& [name, value] : {std::pair{"XDG_CURRENT_DESKTOP", desktopNames},
                                          std::pair{"XDG_DESKTOP_PORTAL_DIR", backendFiles}}) {
            if (value.isNull()) qunsetenv(name);
            else qputenv(name, value);
        }
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PortalPastes rig;
        TestPortal& portal = rig.portal;
        portal.setDesktop(row.desktopNames, row.useIn);
        qputenv("XDG_CURRENT_DESKTOP", row.desktopNames.toUtf8());
        if (row.filesReadable) qputenv("XDG_DESKTOP_PORTAL_DIR", portal.backendFilesFolder().toUtf8());
        else qunsetenv("XDG_DESKTOP_PORTAL_DIR");
        ASSERT_TRUE(rig.start());
        KeySynthesizer* keys = rig.keys.get();
        const auto paste = [&](const QString& text) { return rig.paste(text); };

        DesktopGlobalHotkeys hotkeys(QDBusConnection::sessionBus(), QStringLiteral("/usr/bin/vellicor"));
        int presses = 0;
        hotkeys.bindOnDesktop({GlobalHotkeys::DesktopRequest::Gesture::press, 49,
                               ModifierFlag::control | ModifierFlag::option,
                               QStringLiteral("press-49-%1").arg(ModifierFlag::control | ModifierFlag::option),
                               QStringLiteral("Start or stop dictation")},
                              true, [&](GlobalHotkeys::Edge edge) { presses += edge == GlobalHotkeys::Edge::pressed; },
                              [] {});
        // Bound with the backend now running, and its presses arrive.
        const auto hotkeyAnswers = [&] {
            if (!TestEnvironment::waitUntil([&] {
                    return !portal.control(QStringLiteral("ShortcutSessions")).arguments().value(0).toStringList().isEmpty() &&
                           hotkeys.desktopBinding().state == GlobalHotkeys::DesktopBinding::State::bound;
                }))
                return false;
            const int before = presses;
            portal.control(QStringLiteral("Activate"), {portal.boundShortcut().first});
            return TestEnvironment::waitUntil([&] { return presses == before + 1; });
        };
        ASSERT_TRUE(hotkeyAnswers());

        keys->prepare();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keys->route() == PasteKeyRoute::portalGranted; }));
        EXPECT_EQ(paste(QStringLiteral("Taken.")), true);
        for (int crash = 1; crash <= 2; ++crash) {
            SCOPED_TRACE(crash == 1 ? "the first crash" : "the second crash");
            ASSERT_TRUE(portal.restartBackend());
            const unsigned keysBefore = keysTheDesktopGot(portal);
            EXPECT_TRUE(TestEnvironment::waitUntil([&] { return keys->route() != PasteKeyRoute::portalGranted; }))
                << "the keystroke session of the backend that went away is still taken as granted";
            EXPECT_EQ(paste(QStringLiteral("Into no session.")), false);
            EXPECT_TRUE(hotkeyAnswers()) << "the hotkey was not bound again with the new backend";

            // The next dictation asks the new backend; its paste arrives there.
            keys->prepare();
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keys->route() == PasteKeyRoute::portalGranted; }));
            EXPECT_EQ(paste(QStringLiteral("Taken again.")), true);
            EXPECT_EQ(keysTheDesktopGot(portal), keysBefore + 4) << "Ctrl+V, down and up, reached the new backend";
            EXPECT_EQ(rig.clipboard->auditSnapshot().count, 1 + crash);
        }
    }
}

TEST(WaylandPortalKeyAnswer, APasteWhoseKeyThePortalRefusedIsReportedAsNotSent) {
    if (!WaylandSession::isRunning()) GTEST_SKIP() << "needs the harness's Wayland session";
    if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus";
    TestPortal portal;
    ASSERT_TRUE(portal.start());
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(WaylandSession::waylandDisplay());
    ASSERT_TRUE(connection);
    DataControlPasteboard board(*connection, DataControlPasteboard::Selection::clipboard);
    std::unique_ptr<KeySynthesizer> keys(createPortalKeySynthesizer());
    FixedFocusedWindow unknownFocus;  // Ctrl+V, whichever window of the test display has the focus

    PipelineRig rig;
    rig.clipboard = std::make_unique<ClipboardManager>(&board, keys.get(), nullptr, &unknownFocus);
    ClipboardManager::setSharedForTesting(rig.clipboard.get());
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 2);
    rig.defaults.set(QStringLiteral("AutoPaste"), true);
    rig.defaults.set(QStringLiteral("CopyToClipboard"), false);
    rig.setKey(APICredentialProvider::meta, QStringLiteral("meta-key"));

    // One dictation, from its start (when consent is asked) to its notice.
    const auto startDictation = [&](const QString& text) {
        rig.notices.requests.clear();
        rig.engines.instantText = text;
        rig.clipboard->preparePaste();  // as the recording's start does
        rig.beginDictation(2, PipelineRig::writeWav(1.0));
        rig.stop();
    };
    const auto notice = [&]() -> std::string {
        if (!TestEnvironment::waitUntil([&] { return !rig.notices.requests.isEmpty(); })) return {};
        return (rig.notices.requests.front().content.title + QStringLiteral(" / ") +
                rig.notices.requests.front().content.body)
            .toStdString();
    };
    const std::string sent =
        "Speech Transcribed / Text was sent to the current field, the previous clipboard was preserved, and the "
        "result was saved to History. Vellicor issued 1 paste command.";
    const std::string notSent =
        "Speech Transcribed / The paste command could not be sent. The transcription was saved to History. Vellicor "
        "issued 0 paste commands.";

    keys->prepare();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keys->route() == PasteKeyRoute::portalGranted; }));
    // Something on the clipboard, as there mostly is: offered anew as the dictation starts, it
    // shows that no other program reads every new clipboard here.
    ForeignClipboard earlier;
    ASSERT_TRUE(earlier.start(QStringLiteral("Copied before the dictations.")));
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("Copied before the dictations."); }));
    startDictation(QStringLiteral("Taken by the desktop."));
    // The keys reach no window here: another program reads the paste as the window would.
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("Taken by the desktop."); }));
    EXPECT_EQ(notice(), sent);
    EXPECT_EQ(rig.clipboard->auditSnapshot().count, 1);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.clipboard->hasPendingRestore(); }));

    ForeignClipboard user;
    ASSERT_TRUE(user.start(QStringLiteral("The user's own words.")));
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return board.data(QStringLiteral("text/plain")) == QByteArray("The user's own words."); }));
    portal.pauseFrontend(true);
    portal.control(QStringLiteral("CloseSessions"));
    startDictation(QStringLiteral("Refused by the desktop."));
    // Posted, not yet answered: no notice says anything yet.
    ASSERT_EQ(keys->route(), PasteKeyRoute::portalGranted);
    EXPECT_TRUE(rig.notices.requests.isEmpty());
    portal.pauseFrontend(false);
    EXPECT_EQ(notice(), notSent);
    EXPECT_EQ(rig.clipboard->auditSnapshot().count, 1);
    EXPECT_FALSE(rig.clipboard->hasPendingRestore());
    EXPECT_EQ(board.data(QStringLiteral("text/plain")).value_or(QByteArray()).toStdString(), "The user's own words.")
        << "the clipboard comes back at once";

    // The next paste finds the session gone before any key: the same notice.
    startDictation(QStringLiteral("No session."));
    EXPECT_EQ(notice(), notSent);
    EXPECT_EQ(rig.clipboard->auditSnapshot().count, 1);
    ClipboardManager::setSharedForTesting(nullptr);
}

}  // namespace
