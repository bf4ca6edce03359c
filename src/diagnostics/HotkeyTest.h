#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class AudioRecorder;
class HotkeyManager;

// The hotkey test of the Test Window: while armed, the running dictation pipeline keeps hotkey
// dictations in the Test Window instead of pasting them, and the status line follows the
// real gesture through the hotkey manager and the recorder. Every way out (ending the
// test, another shortcut, the Log panel, the page hidden or destroyed, the application
// quitting) clears that test mode, so everyday dictation pastes again. Main thread only.
class HotkeyTest : public QObject {
    Q_OBJECT
public:
    static constexpr double kTimeoutSeconds = 8.0;

    HotkeyTest(HotkeyManager& hotkeys, AudioRecorder& recorder, QObject* parent = nullptr);
    ~HotkeyTest() override;

    bool isArmed() const { return m_armed; }
    QString status() const { return m_status; }
    qint64 baseline() const { return m_baseline; }

    // The arm/end button.
    void toggle();
    // Disarms without a new status.
    void endQuietly();
    // Another preset was chosen in the picker: the application controller registers it anew.
    void shortcutSelected();
    // The Test Window switched between its "General" (0) and "Log" panels.
    void panelChanged(int panel);
    // A "TranscriptionCompleted" text reached the page.
    void completionReceived(const QString& text);

    // A status that reports a gesture that arrived ("worked"), drawn in green.
    static bool isSuccessStatus(const QString& status);
    // Whether the preset needs the right to watch keys system-wide: the modifier-only
    // presets, and a recorded combination that includes Fn.
    static bool needsAccessibility(int preset, qint64 customModifiers);

    // Test seam: the seconds before the no-event check (kTimeoutSeconds by default).
    void setTimeoutForTesting(double seconds) { m_timeout = seconds; }

signals:
    void statusChanged(const QString& status);
    void armedChanged(bool armed);

private:
    void setStatus(const QString& status);
    void setArmed(bool armed);
    void eventCountChanged();
    void recordingChanged();
    void checkTimeout(qint64 baseline);

    HotkeyManager& m_hotkeys;
    AudioRecorder& m_recorder;
    bool m_armed = false;
    QString m_status;
    qint64 m_baseline = 0;
    double m_timeout = kTimeoutSeconds;
};
