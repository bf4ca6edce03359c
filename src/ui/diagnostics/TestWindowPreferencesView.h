#pragma once

#include "history/HistoryItem.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class HistoryCardList;
class QAbstractButton;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QStackedWidget;
class TestWindowEnginePanel;
class TestWindowHotkeySection;

namespace PreferencesStyle {
class ToneLabel;
}

// The Test Window page: a dictation through the real pipeline that never pastes, its live
// words and result with copy, the engine panel, the hotkey test and, on the "Log" panel,
// the history with search and clearing. It owns no recording logic: it starts, stops and
// cancels through the running dictation pipeline and follows its notifications and
// the recorder's published state. Built anew each time the page is shown.
class TestWindowPreferencesView : public QWidget {
    Q_OBJECT
public:
    explicit TestWindowPreferencesView(QWidget* parent = nullptr);
    ~TestWindowPreferencesView() override;

    // The microphone button: cancel, stop or start (without pasting) through the pipeline.
    void recordToggle();
    // Both copy buttons.
    void copyResult();
    void selectPanel(int panel);
    // The clear-history dialog's two destructive choices.
    void clearHistory(bool deleteExportedFiles);
    void presentClearHistoryDialog();

    // State, for tests and accessibility tools.
    int selectedPanel() const { return m_selectedPanel; }
    QString resultText() const { return m_resultText; }
    QString displayedText() const;
    QString statusText() const;
    bool isTranscribing() const { return m_isTranscribing; }
    bool copied() const { return m_copied; }
    const QList<HistoryItem>& history() const { return m_history; }
    QList<HistoryItem> filteredHistory() const;
    QHash<QString, bool> savedKeyAvailability() const { return m_savedKeyAvailability; }
    TestWindowEnginePanel* enginePanel() const { return m_enginePanel; }
    TestWindowHotkeySection* hotkeySection() const { return m_hotkeySection; }
    QLineEdit* searchField() const { return m_search; }
    HistoryCardList* historyCards() const { return m_list; }
    QString emptyHistoryText() const;
    QString historyNotice() const;
    QAbstractButton* copyButton() const { return m_copyButton; }
    QAbstractButton* microphoneButton() const { return m_micButton; }
    QAbstractButton* trashButton() const { return m_trash; }
    QMessageBox* clearHistoryDialog() const { return m_clearDialog; }

signals:
    // The keyring's answers of a key-availability refresh are shown.
    void savedKeyAvailabilityRefreshed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The status dot and the filled buttons take their colours from the look: a look switch
    // draws them again.
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildTestPanel();
    QWidget* buildHistoryPanel();
    void redraw();
    void redrawHistory();
    void reloadHistory();
    void refreshKeyAvailability();
    void completionReceived(const QVariant& object);
    void setCopied(bool copied);

    bool m_built = false;  // every widget exists
    int m_selectedPanel = 0;
    QString m_resultText;
    bool m_isTranscribing = false;
    bool m_copied = false;
    QList<HistoryItem> m_history;
    QHash<QString, bool> m_savedKeyAvailability;
    quint64 m_keyRequest = 0;
    QString m_historyNotice;

    QList<QAbstractButton*> m_panelButtons;
    QStackedWidget* m_panels;
    TestWindowEnginePanel* m_enginePanel;
    TestWindowHotkeySection* m_hotkeySection;
    QWidget* m_statusDot;
    PreferencesStyle::ToneLabel* m_status;
    QLabel* m_result;
    QAbstractButton* m_copyIcon;
    QAbstractButton* m_copyButton;
    QAbstractButton* m_micButton;
    QLineEdit* m_search;
    QAbstractButton* m_trash;
    QWidget* m_emptyState;
    QLabel* m_emptyText;
    QLabel* m_notice;
    QWidget* m_listArea;
    HistoryCardList* m_list;
    QPointer<QMessageBox> m_clearDialog;
};
