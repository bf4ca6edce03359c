// A whole dictation on the harness's real services: the recorder on the virtual
// microphone, a stand-in engine, a real XTest Ctrl+V into another application's text
// field, the user's clipboard coming back, and the notice on the session bus.
#include "ClipboardTools.h"
#include "PipelineRig.h"

#include "capture/AudioRecorder.h"
#include "history/UsageTracker.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using ClipboardTools::readClipboard;

namespace {

// Every test here needs a real X display, sound server and session bus; SetUp skips the test when
// the harness did not provide one of them.
class PipelineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body, and the rig is never built.
        for (const char* service : {"DISPLAY", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"})
            if (!TestEnvironment::hasService(service)) GTEST_SKIP() << "needs the harness's " << service;
    }

    // Starts a dictation and waits until the recorder has written half a second of audio (at
    // the virtual microphone's 48 kHz): enough to hold a word.
    static bool recordSomeAudio(PipelineRig& rig, const std::function<void()>& start) {
        // start is either startRecording or menuToggleRecording, so the same wait serves a press
        // and the menu.
        start();
        PipelineRig::settle();
        // No job after the settle means the start was refused; returning false lets the caller's
        // ASSERT stop the test before the job is dereferenced.
        if (!rig.delegate->currentTranscriptionJob) return false;
        const QUrl url = QUrl::fromLocalFile(rig.delegate->currentTranscriptionJob->audioURL);
        // The capture record is looked up by the job's recording URL; 24000 frames at 48 kHz is
        // 0.5 s. It waits up to 20 s, because the recorder starts on the real sound server.
        return TestEnvironment::waitUntil(
            [&] { return AudioRecorder::shared().captureIntegrityState().snapshot(url).framesWritten > 24000; }, 20s);
    }
};

// Watches the session bus for notifications sent to the notification service.
class NotifyWatcher {
public:
    // The match rule limits the output to Notify calls on the notification interface.
    bool start() {
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"),
                         QStringLiteral("interface='org.freedesktop.Notifications',member='Notify'")});
        // NameAcquired in the output shows the monitor is on the bus, so no notification sent
        // after start() returns can be missed.
        return TestEnvironment::waitUntil([&] { return seen().contains("NameAcquired"); });
    }
    bool waitFor(const QString& text) {
        // The text is matched against everything the monitor has printed since it started.
        return TestEnvironment::waitUntil([&] { return seen().contains(text.toUtf8()); });
    }
    QByteArray seen() {
        // readAllStandardOutput drains the pipe, so output is kept in m_seen and every call
        // returns all that was seen so far.
        m_seen += m_monitor.readAllStandardOutput();
        return m_seen;
    }
    ~NotifyWatcher() {
        // kill and waitForFinished make sure the monitor does not outlive the test.
        m_monitor.kill();
        m_monitor.waitForFinished();
    }

private:
    QProcess m_monitor;
    QByteArray m_seen;
};

TEST_F(PipelineEndToEnd, DictatedTextIsPastedIntoAnotherApplicationAndTheClipboardComesBack) {
    // Real notices go to the session bus and a real Ctrl+V goes to the X server, so the checks
    // below watch the other processes rather than the rig's records.
    PipelineRig rig(PipelineRig::Options{/*realNotifications=*/true, /*realKeystrokes=*/true});
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 2);
    rig.defaults.set(QStringLiteral("AutoPaste"), true);
    rig.defaults.set(QStringLiteral("CopyToClipboard"), false);
    rig.setKey(APICredentialProvider::meta, QStringLiteral("meta-key"));
    // The leading spaces and the trailing newline must be trimmed: the field is expected to
    // receive the sentence alone.
    rig.engines.instantText = QStringLiteral("  Dictated straight into the field.\n");

    // Another process owns the clipboard with this text; after the paste the same text must come
    // back.
    ClipboardTools::ForeignOwner user;
    ASSERT_TRUE(user.start("copied before the dictation"));
    ClipboardTools::PasteTarget target;
    ASSERT_TRUE(target.start());
    NotifyWatcher notices;
    ASSERT_TRUE(notices.start());

    // The arguments are isPushToTalk false and allowsPaste true.
    ASSERT_TRUE(recordSomeAudio(rig, [&] { rig.delegate->startRecording(false, true); }));
    EXPECT_EQ(rig.delegate->currentState, AppDelegate::StatusItemState::recording);
    // The path is saved before the stop, because the job, with its audioURL, is gone once the
    // dictation is delivered.
    const QString recording = rig.delegate->currentTranscriptionJob->audioURL;
    rig.delegate->stopAndTranscribe();

    QString seen;
    // seen receives the field's last text, so a failure shows what arrived instead.
    EXPECT_TRUE(target.waitForText(QStringLiteral("Dictated straight into the field."), &seen)) << seen.toStdString();
    EXPECT_TRUE(notices.waitFor(QStringLiteral(
        "Text was sent to the current field, the previous clipboard was preserved, and the result was saved to "
        "History. Vellicor issued 1 paste command.")))
        << notices.seen().constData();
    // The clipboard may come back some time after the paste; the test waits up to 30 s.
    EXPECT_TRUE(TestEnvironment::waitUntil([] { return readClipboard() == "copied before the dictation"; }, 30s));

    // One sound at the start of the recording and one for the delivered text, in that order.
    EXPECT_EQ(rig.sounds.played(), (QStringList{QStringLiteral("Submarine"), QStringLiteral("Hero")}));
    ASSERT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_EQ(UsageTracker::loadHistory().front().engine, QStringLiteral("Meta Muse API"));
    EXPECT_GT(UsageTracker::loadHistory().front().duration, 0.0);
    EXPECT_FALSE(QFile::exists(recording)) << "a delivered dictation deletes its recording";
    EXPECT_EQ(rig.delegate->currentState, AppDelegate::StatusItemState::idle);
}

// The test armed in the Test Window page wins over the menu's permission to paste.
TEST_F(PipelineEndToEnd, WhileTheHotkeyTestIsArmedEvenTheMenuDoesNotPaste) {
    // Real keystrokes are used here, so a paste, if one were sent, would really be sent; the check
    // rests on the clipboard's audit count.
    PipelineRig rig(PipelineRig::Options{/*realNotifications=*/false, /*realKeystrokes=*/true});
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 2);
    rig.setKey(APICredentialProvider::meta, QStringLiteral("meta-key"));
    rig.engines.instantText = QStringLiteral("kept off the field");
    // While the hotkey test is armed, a job started from the menu must not allow pasting.
    rig.delegate->hotkeyTestModeEnabled = true;

    ASSERT_TRUE(recordSomeAudio(rig, [&] { rig.delegate->menuToggleRecording(); }));
    EXPECT_FALSE(rig.delegate->currentTranscriptionJob->allowsPaste);
    // The second toggle stops the running recording and hands it to the engine.
    rig.delegate->menuToggleRecording();  // "Stop & Transcribe"
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.notices.requests.isEmpty(); }));
    EXPECT_EQ(rig.notices.requests.front().content.body,
              QStringLiteral("Text was copied and saved to History. Vellicor issued 0 paste commands."));
    // A count of 0 shows that no paste command was sent at all, not just that the notice said so.
    EXPECT_EQ(rig.clipboard->auditSnapshot().count, 0);
}

// A right click during a recording throws it away; a left click transcribes it.
TEST_F(PipelineEndToEnd, StatusItemClicksDuringARecording) {
    // The default rig records notices, keystrokes and the clipboard, and AutoPaste is off, so no
    // paste is involved.
    PipelineRig rig;
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 2);
    rig.defaults.set(QStringLiteral("AutoPaste"), false);
    rig.setKey(APICredentialProvider::meta, QStringLiteral("meta-key"));
    rig.engines.instantText = QStringLiteral("clicked");

    ASSERT_TRUE(recordSomeAudio(rig, [&] { rig.delegate->startRecording(false, true); }));
    const QString discarded = rig.delegate->currentTranscriptionJob->audioURL;
    // A left click with control held counts as the discarding click: the recording must stop, its
    // file must be deleted and the job cleared.
    rig.delegate->statusItemClicked(StatusItemClick{StatusItemClick::Button::left, /*controlHeld=*/true});
    EXPECT_FALSE(AudioRecorder::shared().isRecording());
    EXPECT_FALSE(QFile::exists(discarded));
    EXPECT_FALSE(rig.delegate->currentTranscriptionJob.has_value());
    EXPECT_EQ(rig.noticeLines(), QStringList{QStringLiteral("Recording Cancelled / Audio recording was discarded.")});
    // A discard is expected to close a live session even though engine 2 runs no live session.
    EXPECT_TRUE(rig.engines.operations().contains(QStringLiteral("liveCancel")));

    ASSERT_TRUE(recordSomeAudio(rig, [&] { rig.delegate->startRecording(false, true); }));
    // A plain left click on the second recording must stop it and transcribe it, delivering the
    // engine's text as the one completed line.
    rig.delegate->statusItemClicked(StatusItemClick{StatusItemClick::Button::left, false});
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return rig.completedLines == QStringList{QStringLiteral("clicked")}; }));
}

}  // namespace
