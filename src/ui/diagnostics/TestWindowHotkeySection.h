#pragma once

#include <QWidget>

class CustomSpeechHotkeyRecorder;
class HotkeyTest;
class QComboBox;
class QLabel;
class QPushButton;
class SymbolView;

namespace PreferencesStyle {
class ToneLabel;
}

// The Test Window's hotkey box: the speech hotkey picker, the gesture it expects, whether
// the desktop accepted it, and the armed test of the real gesture (HotkeyTest).
class TestWindowHotkeySection : public QWidget {
    Q_OBJECT
public:
    explicit TestWindowHotkeySection(QWidget* parent = nullptr);

    HotkeyTest& test() const { return *m_test; }
    void setTranscribing(bool transcribing);

    QComboBox* picker() const { return m_picker; }
    QPushButton* armButton() const { return m_arm; }
    QString gestureText() const;
    bool showsGesture() const;
    QString adviceText() const;
    QString registrationSymbol() const;
    bool statusIsGreen() const;
    bool showsRecorder() const;

private:
    void redraw();
    void presetChosen(int index);

    HotkeyTest* m_test;
    QComboBox* m_picker;
    QLabel* m_gesture;
    QLabel* m_advice;
    QWidget* m_customBlock;
    SymbolView* m_registrationSymbol;
    QLabel* m_registration;
    QPushButton* m_arm;
    PreferencesStyle::ToneLabel* m_status;
    bool m_transcribing = false;
};
