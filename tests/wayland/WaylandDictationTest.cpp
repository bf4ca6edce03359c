// A dictation on the real Wayland backends whose compositor goes away while the user speaks:
// the application goes on (its own connection only breaks), the recording is kept,
// transcribed and saved to the history, and the paste is refused with the usual notice.
#include "WaylandSession.h"
#include "PipelineRig.h"

#include "capture/AudioRecorder.h"
#include "history/UsageTracker.h"
#include "platform/KeySynthesizer.h"
#include "platform/linux/DataControlPasteboard.h"
#include "platform/linux/ForeignToplevelFocusedWindow.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/WaylandConnection.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {
using Selection = DataControlPasteboard::Selection;

TEST(WaylandDictation, TheCompositorGoneMidDictationLeavesTheRecordingTranscribedAndInTheHistory) {
    if (!WaylandSession::isRunning()) GTEST_SKIP() << "needs the harness's Wayland session";
    for (const char* service : {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"})
        if (!TestEnvironment::hasService(service)) GTEST_SKIP() << "needs the harness's " << service;

    // A compositor of this test's own, which it can end.
    QTemporaryDir folder;
    const std::optional<WaylandSession::Private> sway = WaylandSession::startPrivate(folder.path());
    ASSERT_TRUE(sway);
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(sway->waylandDisplay);
    ASSERT_TRUE(connection);
    DataControlPasteboard clipboard(*connection, Selection::clipboard);
    DataControlPasteboard primary(*connection, Selection::primary);
    std::unique_ptr<KeySynthesizer> keys(createVirtualKeyboardKeySynthesizer(*connection));
    ForeignToplevelFocusedWindow focus(*connection);

    PipelineRig rig;
    rig.clipboard = std::make_unique<ClipboardManager>(&clipboard, keys.get(), &primary, &focus);
    ClipboardManager::setSharedForTesting(rig.clipboard.get());
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 2);
    rig.defaults.set(QStringLiteral("AutoPaste"), true);
    rig.defaults.set(QStringLiteral("CopyToClipboard"), false);
    rig.setKey(APICredentialProvider::meta, QStringLiteral("meta-key"));
    rig.engines.instantText = QStringLiteral("Said while the desktop went away.");

    rig.delegate->startRecording(false, true);
    PipelineRig::settle();
    ASSERT_TRUE(rig.delegate->currentTranscriptionJob);
    const QUrl url = QUrl::fromLocalFile(rig.delegate->currentTranscriptionJob->audioURL);
    // Half a second at the virtual microphone's 48 kHz: a word's worth.
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return AudioRecorder::shared().captureIntegrityState().snapshot(url).framesWritten > 24000; }));

    ::kill(pid_t(sway->pid), SIGKILL);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !connection->isAlive(); }));
    // Still recording: what the user says now is kept too.
    const qint64 before = AudioRecorder::shared().captureIntegrityState().snapshot(url).framesWritten;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return AudioRecorder::shared().captureIntegrityState().snapshot(url).framesWritten > before + 4000; }));

    rig.delegate->stopAndTranscribe();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.completedLines.isEmpty(); }));
    EXPECT_EQ(rig.completedLines, QStringList{QStringLiteral("Said while the desktop went away.")});
    ASSERT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_EQ(UsageTracker::loadHistory().front().text, QStringLiteral("Said while the desktop went away."));
    EXPECT_GT(UsageTracker::loadHistory().front().duration, 0.0);
    EXPECT_EQ(rig.clipboard->auditSnapshot().count, 0) << "no paste reached a window";
    EXPECT_TRUE(rig.noticeLines().join(u'\n').contains(QStringLiteral("The paste command could not be sent")))
        << rig.noticeLines().join(u'\n').toStdString();
    EXPECT_EQ(rig.delegate->currentState, AppDelegate::StatusItemState::idle);

    ClipboardManager::setSharedForTesting(nullptr);
}

}  // namespace
