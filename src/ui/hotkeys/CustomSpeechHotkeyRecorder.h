#pragma once

#include "platform/KeyEventMonitor.h"

#include <QWidget>

class QKeyEvent;
class QLabel;
class QPushButton;

// Records one key combination as the speech hotkey: at least one of Shift, Control,
// Option (Alt), Command (Super) and Fn, plus one key. The combination goes into the
// settings "CustomSpeechHotkeyKeyCode", "CustomSpeechHotkeyModifiers" and
// "CustomSpeechHotkeyDisplay", the custom preset is selected, and "ShortcutChanged"
// re-registers the hotkey. While it listens the global hotkey is suspended and every key
// press of this application's windows is consumed.
class CustomSpeechHotkeyRecorder : public QWidget {
    Q_OBJECT
public:
    explicit CustomSpeechHotkeyRecorder(QWidget* parent = nullptr);
    ~CustomSpeechHotkeyRecorder() override;

    // How a key event is written: the modifiers in a fixed order, then the key.
    static QString shortcutDisplayText(const KeyEvent& event);
    // The stored text of the saved combination, "Not recorded yet" when there is none.
    static QString storedDisplay();

    // Settings-backed fields.
    int keyCode() const;
    quint64 modifiers() const;
    QString display() const;
    int selectedShortcutIndex() const;

    bool isRecording() const { return m_isRecording; }
    QString message() const { return m_message; }

    void toggleRecording();
    void startRecording();
    void stopRecording();
    void clear();

    // One key press while listening; the key never reaches any other widget.
    void handleRecordedKey(const KeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setMessage(const QString& message);
    void refresh();

    bool m_isRecording = false;
    bool m_monitorInstalled = false;
    bool m_functionKeyDown = false;
    QString m_message;
    QLabel* m_displayLabel;
    QPushButton* m_recordButton;
    QPushButton* m_clearButton;
    QLabel* m_messageLabel;
};
