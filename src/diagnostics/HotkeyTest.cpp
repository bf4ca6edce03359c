/*
 * Runs the hotkey test. Arming puts the running dictation pipeline into test mode, and from then
 * on the status line follows hotkey event counts, the recorder's state and completion texts.
 * toggle() notes the event-count baseline and schedules a one-shot check after m_timeout seconds,
 * which names likely causes if nothing arrived by then. Quitting, a new shortcut or another panel
 * disarm through endQuietly, and the destructor clears test mode if the test is still armed.
 */
#include "diagnostics/HotkeyTest.h"

#include "capture/AudioRecorder.h"
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/KeyEventMonitor.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformTexts.h"
#include "transcription/DictationPipeline.h"

#include <QCoreApplication>

namespace {
// With no running pipeline this does nothing, so the flag only reaches the pipeline running at the
// moment of the call.
void setPipelineTestMode(bool enabled) {
    if (DictationPipeline* pipeline = DictationPipeline::running()) pipeline->setHotkeyTestModeEnabled(enabled);
}
}  // namespace

HotkeyTest::HotkeyTest(HotkeyManager& hotkeys, AudioRecorder& recorder, QObject* parent)
    : QObject(parent),
      m_hotkeys(hotkeys),
      m_recorder(recorder),
      m_status(QStringLiteral("Choose a shortcut, then arm the test.")) {
    connect(&hotkeys, &HotkeyManager::eventCountChanged, this, &HotkeyTest::eventCountChanged);
    connect(&recorder, &AudioRecorder::isRecordingChanged, this, &HotkeyTest::recordingChanged);
    // Without an application instance no quit hook is made, and the destructor is left to clear
    // test mode.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &HotkeyTest::endQuietly);
}

HotkeyTest::~HotkeyTest() {
    // A page that goes away by any road must not leave hotkey dictations unpasted.
    if (m_armed) setPipelineTestMode(false);
}

// Matches by substring, so every "Hotkey worked…" status set in this file counts.
bool HotkeyTest::isSuccessStatus(const QString& status) { return status.contains(QLatin1String("worked")); }

bool HotkeyTest::needsAccessibility(int preset, qint64 customModifiers) {
    // A custom preset needs the right only when its stored modifiers carry the function flag; with
    // customModifiers = -1 the sign check gives false, where the cast alone would set every bit.
    if (preset >= 4 && preset <= 7) return true;
    // A negative stored flag set is no valid set: it has no Fn flag.
    return preset == SpeechHotkeyOption::customId && customModifiers >= 0 &&
           (quint64(customModifiers) & ModifierFlag::function);
}

void HotkeyTest::setStatus(const QString& status) {
    if (m_status == status) return;
    m_status = status;
    emit statusChanged(status);
}

// The pipeline is told on every call, even with no change, so endQuietly always takes any running
// pipeline out of test mode; armedChanged fires only on a real change.
void HotkeyTest::setArmed(bool armed) {
    const bool changed = m_armed != armed;
    m_armed = armed;
    setPipelineTestMode(armed);
    if (changed) emit armedChanged(armed);
}

void HotkeyTest::endQuietly() { setArmed(false); }

void HotkeyTest::toggle() {
    setArmed(!m_armed);
    // The baseline is taken after the flip, on both arming and disarming, so later checks compare
    // against the count at this press.
    m_baseline = m_hotkeys.eventCount();
    if (!m_armed) {
        setStatus(QStringLiteral("Test ended. Hotkeys now use normal paste behavior."));
        return;
    }
    setStatus(PlatformTexts::onThisSystem(u"Armed. Perform the selected gesture. If macOS delivers it, recording "
                                          u"starts and stays in Test Window."));
    // Each arming schedules its own check, which is never cancelled: it finds the state
    // as it is when it fires.
    const qint64 baseline = m_baseline;
    // The QPointer makes a check that fires after this object is gone do nothing; the check gets
    // this arming's baseline by value.
    QPointer<HotkeyTest> self(this);
    MainQueue::asyncAfter(m_timeout, [self, baseline] {
        if (self) self->checkTimeout(baseline);
    });
}

void HotkeyTest::checkTimeout(qint64 baseline) {
    // The check stays silent once disarmed, once any event moved the count past the baseline, or
    // while recording; with baseline 5 and count 6, a gesture arrived and no warning appears.
    if (!m_armed || m_hotkeys.eventCount() != baseline || m_recorder.isRecording()) return;
    // Where the desktop owns the keys, it is the desktop's binding that did not answer.
    if (m_hotkeys.isBoundByDesktop()) {
        setStatus(QStringLiteral("No hotkey event arrived. Check the keys or the command the desktop has bound (see the "
                                 "hotkey settings), or a conflict with another shortcut of the desktop."));
        return;
    }
    setStatus(PlatformTexts::onThisSystem(u"No hotkey event arrived. Check the gesture above, Accessibility for "
                                          u"modifier-only keys, or a macOS/other-app conflict."));
}

void HotkeyTest::eventCountChanged() {
    if (!m_armed) return;
    const QString gesture = m_hotkeys.lastDetectedGesture();
    // A running recording, or a gesture text containing "release", is read as the stop gesture;
    // anything else shows the gesture while recordingChanged waits for the recorder.
    if (m_recorder.isRecording() || gesture.contains(QLatin1String("release")))
        setStatus(QStringLiteral("Hotkey worked: stop gesture received. Waiting for the selected provider's result."));
    else
        setStatus(gesture + QStringLiteral(". Checking recording…"));
}

void HotkeyTest::recordingChanged() {
    // Only the start of a recording updates the status here.
    if (!m_armed || !m_recorder.isRecording()) return;
    setStatus(QStringLiteral("Hotkey worked: recording started. Speak, then stop using the same gesture. The result "
                             "stays here."));
}

void HotkeyTest::completionReceived(const QString& text) {
    if (!m_armed) return;
    // A text containing "Error:" or starting with "No speech detected" counts as a failed
    // transcription; any other text counts as a transcript.
    if (text.contains(QLatin1String("Error:")) || text.startsWith(QLatin1String("No speech detected")))
        setStatus(QStringLiteral("Hotkey worked, but transcription failed. Read the result and check the provider or "
                                 "microphone."));
    else
        setStatus(QStringLiteral("Hotkey worked and the selected provider returned a transcript."));
}

void HotkeyTest::shortcutSelected() {
    // Disarms first, so the test has to be armed again for the new shortcut.
    endQuietly();
    NotificationCenter::defaultCenter().post(QStringLiteral("ShortcutChanged"));
    setStatus(QStringLiteral("New shortcut selected. Arm the test and try it."));
}

void HotkeyTest::panelChanged(int panel) {
    // Panel 0 (General) keeps the test running; any other panel ends it.
    if (panel == 0) return;
    endQuietly();
    setStatus(QStringLiteral("Test Window ended. Hotkeys now use normal paste behavior."));
}
