// The paste on a Wayland session, on the harness's sway: the transcript set on the clipboard
// through the compositor's clipboard control while another application has the focus, the
// keystroke sent through a virtual keyboard of the application's own and chosen by the focused
// window's app id, and the user's clipboard put back afterwards.
#include "WaylandSession.h"

#include "delivery/ClipboardManager.h"
#include "platform/KeySynthesizer.h"
#include "platform/linux/DataControlPasteboard.h"
#include "platform/linux/ForeignToplevelFocusedWindow.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/WaylandConnection.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;
using Selection = DataControlPasteboard::Selection;

namespace {


class WaylandDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WaylandSession::isRunning()) GTEST_SKIP() << "needs the harness's Wayland session";
        connection = WaylandConnection::open(WaylandSession::waylandDisplay());
        ASSERT_TRUE(connection) << "the compositor does not answer";
        ASSERT_TRUE(keyboard.start());
    }

    // A clipboard manager on the real Wayland backends of `connection`.
    std::unique_ptr<ClipboardManager> manager(WaylandConnection& on) {
        clipboard = std::make_unique<DataControlPasteboard>(on, Selection::clipboard);
        primary = std::make_unique<DataControlPasteboard>(on, Selection::primary);
        keys.reset(createVirtualKeyboardKeySynthesizer(on));
        focus = std::make_unique<ForeignToplevelFocusedWindow>(on);
        return std::make_unique<ClipboardManager>(clipboard.get(), keys.get(), primary.get(), focus.get());
    }

    std::unique_ptr<WaylandConnection> connection;
    SessionKeyboard keyboard;
    std::unique_ptr<DataControlPasteboard> clipboard, primary;
    std::unique_ptr<KeySynthesizer> keys;
    std::unique_ptr<ForeignToplevelFocusedWindow> focus;
};

// Foot passes Ctrl+V on to its program (a ^V would reach the file instead of the text): it
// pastes with Ctrl+Shift+V. The native text field pastes with Ctrl+V. Each paste is the first
// key of a new virtual keyboard, so a lost first key would lose the paste.
TEST_F(WaylandDelivery, TheTranscriptLandsInTheFocusedWindowAndTheUsersClipboardComesBack) {
    struct Case {
        PasteWindow::Kind kind;
        const char* name;
    };
    for (const Case& c : {Case{PasteWindow::Kind::foot, "foot"}, Case{PasteWindow::Kind::textField, "text field"}}) {
        SCOPED_TRACE(c.name);
        PasteWindow window;
        ASSERT_TRUE(window.start(c.kind, keyboard));
        ForeignClipboard user;
        ASSERT_TRUE(user.start(QStringLiteral("copied before the dictation")));
        ASSERT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied before the dictation"); }));

        std::unique_ptr<ClipboardManager> delivery = manager(*connection);
        ASSERT_EQ(focus->windowClass().value_or(WindowClass{}).className, window.appId());
        ASSERT_TRUE(delivery->pasteText(QStringLiteral("Dictated on Wayland."), /*restorePreviousClipboard=*/true));
        EXPECT_TRUE(window.waitFor(QStringLiteral("Dictated on Wayland."))) << window.received().toStdString();
        EXPECT_EQ(window.received(), QStringLiteral("Dictated on Wayland."));
        // Put back once the window has read the paste, while the window still has the focus.
        EXPECT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied before the dictation"); }));
        EXPECT_EQ(WaylandSession::focusedAppId(), window.appId());
        EXPECT_EQ(delivery->auditSnapshot().count, 1);
    }
}

// The keyboard of the paste has a modifier state of its own: a key the user still holds on
// their keyboard does not turn the paste into another shortcut.
TEST_F(WaylandDelivery, AKeyTheUserHoldsDoesNotChangeThePasteKeystroke) {
    PasteWindow window;
    ASSERT_TRUE(window.start(PasteWindow::Kind::textField, keyboard));
    std::unique_ptr<ClipboardManager> delivery = manager(*connection);
    ASSERT_TRUE(keyboard.send(QStringLiteral("down Alt_L")));
    ASSERT_TRUE(delivery->pasteText(QStringLiteral("Held keys stay out."), false));
    EXPECT_TRUE(window.waitFor(QStringLiteral("Held keys stay out.")));
    ASSERT_TRUE(keyboard.send(QStringLiteral("up Alt_L")));
    // Without a restore the transcript stays on the clipboard for the user.
    EXPECT_EQ(WaylandSession::pasteElsewhere(), QStringLiteral("Held keys stay out."));
}

// Our own contents are served from this process and read back without a pipe; another
// application's change is counted; a clear empties the selection for everybody.
TEST_F(WaylandDelivery, TheClipboardControlCountsChangesAndReadsEveryOwner) {
    DataControlPasteboard board(*connection, Selection::clipboard);
    PasteboardItem item;
    item.representations = {{QStringLiteral("text/plain;charset=utf-8"), QByteArray("ours")},
                            {QStringLiteral("application/x-vellicor-test"), QByteArray("\x01\x02", 2)}};
    ASSERT_TRUE(board.write({item}));
    const qint64 afterWrite = board.changeCount();
    EXPECT_EQ(board.items(), std::vector<PasteboardItem>{item});
    EXPECT_EQ(WaylandSession::pasteElsewhere(), QStringLiteral("ours"));
    EXPECT_GE(board.fetchCount(), 1);
    EXPECT_EQ(board.changeCount(), afterWrite) << "our own write is no change by somebody else";

    ForeignClipboard user;
    ASSERT_TRUE(user.start(QStringLiteral("theirs")));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return board.data(QStringLiteral("text/plain")) == QByteArray("theirs"); }));
    EXPECT_GT(board.changeCount(), afterWrite);

    board.clear();
    EXPECT_TRUE(board.items().empty());
    EXPECT_EQ(WaylandSession::pasteElsewhere(), std::nullopt);
}

// The compositor ends while the backends hold its objects: they say so, refuse the paste
// and keep the process alive.
TEST_F(WaylandDelivery, ACompositorThatGoesAwayLeavesThePasteRefusedAndNothingBroken) {
    QTemporaryDir folder;
    const std::optional<WaylandSession::Private> sway = WaylandSession::startPrivate(folder.path());
    ASSERT_TRUE(sway);
    std::unique_ptr<WaylandConnection> own = WaylandConnection::open(sway->waylandDisplay);
    ASSERT_TRUE(own);
    std::unique_ptr<ClipboardManager> delivery = manager(*own);
    keys->prepare();
    ASSERT_TRUE(clipboard->write({PasteboardItem{{{QStringLiteral("text/plain"), QByteArray("before")}}}}));

    ::kill(pid_t(sway->pid), SIGKILL);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !own->isAlive(); }));
    EXPECT_FALSE(delivery->pasteText(QStringLiteral("Nobody receives this."), true));
    EXPECT_EQ(delivery->auditSnapshot().count, 0);
    EXPECT_FALSE(delivery->copyText(QStringLiteral("Nor this.")));
    EXPECT_FALSE(focus->windowClass());
    EXPECT_TRUE(clipboard->items().empty());
    // The backends go before the connection they were made on.
    delivery.reset();
    focus.reset();
    keys.reset();
    primary.reset();
    clipboard.reset();
}

}  // namespace
