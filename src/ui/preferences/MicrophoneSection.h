#pragma once

#include <QWidget>

class AudioInputLevelMeter;
class PreferencesView;
class QComboBox;
class QLabel;
class QPushButton;
class SymbolView;

// The microphone part of the Audio & Vocabulary page: the choice of microphone, the level
// meter the user switches on while the page shows, the calibration verdict and the
// recoverable recordings. It reads the recorder's published fields and the view's state;
// it never records.
class MicrophoneSection : public QWidget {
    Q_OBJECT
public:
    explicit MicrophoneSection(PreferencesView& view, QWidget* parent = nullptr);

    // The meter button: start on request, or stop a running or requested meter.
    void toggleLevelMeter();

    QComboBox* microphoneMenu() const { return m_menu; }
    QPushButton* meterButton() const { return m_meterButton; }
    QLabel* meterStateLabel() const { return m_stateText; }
    QLabel* verdictLabel() const { return m_verdict; }
    QLabel* statusLabel() const { return m_status; }
    AudioInputLevelMeter* meter() const { return m_meter; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QLabel* recoverableLabel() const { return m_recoverable; }

private:
    void handleRecorderError();
    void handleMicrophoneChange();
    void refreshDevicesInBackground();
    void redrawMenu();
    void redrawMeterState();
    void redrawLevels();
    void redrawStatus();
    void redrawRecoverable();

    PreferencesView& m_view;
    QComboBox* m_menu;
    SymbolView* m_stateSymbol;
    QLabel* m_stateText;
    QPushButton* m_meterButton;
    QLabel* m_verdict;
    AudioInputLevelMeter* m_meter;
    QLabel* m_status;
    QPushButton* m_deleteButton;
    QLabel* m_recoverable;
    bool m_refreshPending = false;
};
