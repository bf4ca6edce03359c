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
#include "platform/KeySynthesizer.h"
#include "platform/linux/DataControlPasteboard.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/WaylandConnection.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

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
        keys->prepare();
        rig.beginDictation(2, PipelineRig::writeWav(1.0));
        rig.delegate->stopAndTranscribe();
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
    startDictation(QStringLiteral("Taken by the desktop."));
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
