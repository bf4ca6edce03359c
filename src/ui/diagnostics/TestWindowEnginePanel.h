#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class ProviderCapabilitySummaryView;
class SymbolView;

namespace PreferencesStyle {
class ToneLabel;
}

// The engine panel of the Test Window: the engine the next test uses, how it treats the
// custom vocabulary, whether a test can run now, its details card and its own options.
// Every control edits the application's real settings, so a choice here applies to every
// later dictation. Filling a control from the settings never writes them back.
class TestWindowEnginePanel : public QWidget {
    Q_OBJECT
public:
    explicit TestWindowEnginePanel(QWidget* parent = nullptr);

    // The page's state the panel reads.
    void setTranscribing(bool transcribing);
    void setSavedKeyAvailability(const QHash<QString, bool>& availability);

    QComboBox* providerPicker() const { return m_provider; }
    QString readinessMessage() const;
    QString hintText() const;
    QString vocabularySummaryText() const;
    // The option block shown: "mode", "apple", "meta", "whisper" or "" for none.
    QString optionsShown() const;
    bool detailsExpanded() const;

private:
    void redraw();
    void engineStored();
    void writeEngine(int index);

    QComboBox* m_provider;
    PreferencesStyle::ToneLabel* m_hint;
    QToolButton* m_detailsToggle;
    QWidget* m_details;
    ProviderCapabilitySummaryView* m_capabilities;
    QWidget* m_readiness;
    QLabel* m_readinessText;
    QLabel* m_vocabulary;
    QWidget* m_options;
    QList<QWidget*> m_optionPages;
    int m_optionIndex = 0;
    QComboBox* m_mode;
    QWidget* m_cleanup;
    QLabel* m_modeNote;
    QComboBox* m_whisperOutput;
    bool m_transcribing = false;
    QHash<QString, bool> m_keys;
    qint64 m_shownEngine = 0;
};
