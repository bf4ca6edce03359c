#pragma once

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QListWidget;

// The sheet that chooses the target languages of translation. It edits a copy of the
// chosen list and reports every change at once (the caller stores it); "Done" and closing
// write nothing further and undo nothing.
class LanguageSelectionView : public QDialog {
    Q_OBJECT
public:
    explicit LanguageSelectionView(const QStringList& selectedLanguages, QWidget* parent = nullptr);

    // The 40 built-in names in code-point order.
    static const QStringList& allLanguages();
    // Names of allLanguages() containing the search text (case-insensitive, untrimmed).
    static QStringList filteredLanguages(const QString& searchText);
    // A tap on a row: removes every entry equal to the name, or appends it.
    static QStringList toggled(const QStringList& selected, const QString& name);

    QStringList selectedLanguages() const { return m_selected; }
    QString searchText() const;
    void setSearchText(const QString& text);
    // The names of the rows shown, in order.
    QStringList visibleLanguages() const;

    void toggle(const QString& name);
    void clearAll();

signals:
    void selectedLanguagesChanged(const QStringList& languages);

private:
    void setSelected(const QStringList& languages);
    void rebuildRows();
    void refreshMarks();

    QStringList m_selected;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
};
