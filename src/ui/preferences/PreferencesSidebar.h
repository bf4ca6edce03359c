#pragma once

#include <QWidget>

class QLineEdit;
class QListWidget;
class QToolButton;
class PreferencesView;

// The sidebar of the preferences window: a search field and the list of pages that match
// it. The selected row follows the view's activeTab; choosing a row sets it (and keeps the
// search). Esc in the search field moves the focus to the list.
class PreferencesSidebar : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesSidebar(PreferencesView& view, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    QListWidget* pageList() const { return m_list; }
    QToolButton* clearButton() const { return m_clear; }
    // Page ids of the rows shown, in order.
    QList<int> visiblePageIDs() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildRows();
    void selectActiveRow();

    PreferencesView& m_view;
    QLineEdit* m_search = nullptr;
    QToolButton* m_clear = nullptr;
    QListWidget* m_list = nullptr;
    bool m_updatingSelection = false;
};
