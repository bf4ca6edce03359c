#pragma once

#include <QWidget>

class HistoryCardList;
class PreferencesView;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;

// The transcription history log: search, provider filter, open-folder and clear buttons,
// and one card per matching entry. The Cost & History page and the Log page each show
// one; both read and write the same search, filter and dialog of the view.
class HistoryLogSection : public QWidget {
    Q_OBJECT
public:
    enum class Placement { costAndHistory, logPage };
    HistoryLogSection(PreferencesView& view, Placement placement, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    QToolButton* clearSearchButton() const { return m_clearSearch; }
    QToolButton* folderButton() const { return m_folder; }
    QToolButton* clearButton() const { return m_clear; }
    QComboBox* providerMenu() const { return m_provider; }
    HistoryCardList* cardList() const { return m_cards; }
    QLabel* emptyLabel() const { return m_empty; }

private:
    void redrawList();
    void redrawControls();

    PreferencesView& m_view;
    Placement m_placement;
    QLineEdit* m_search;
    QToolButton* m_clearSearch;
    QToolButton* m_folder;
    QToolButton* m_clear;
    QComboBox* m_provider;
    HistoryCardList* m_cards;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_empty;
};
