#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class PreferencesView;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// "Vellicor Vocabulary": the custom vocabulary editor, saved as typed (one term per line),
// with the hint for the selected engine and the comma-separated import and export.
// File failures go to standard output only, as the page shows no file errors.
class VocabularySection : public QWidget {
    Q_OBJECT
public:
    explicit VocabularySection(PreferencesView& view, QWidget* parent = nullptr);

    // Stores the editor's terms under "CustomVocabulary" (order and repeats as typed).
    static void saveVocabularyText(const QString& text);
    // Open panel, then merge the file's terms into the stored list.
    void importVocabularyCSV();
    // Save panel, then write the stored list.
    void exportVocabularyCSV();
    // Merges one file into the stored list and the editor; false when it could not be read.
    bool importFile(const QString& path);
    // Writes the stored list to the path; false when it could not be written.
    static bool exportFile(const QString& path);

    // Test seam: answers the open (false) or save (true) panel instead of showing it; an
    // empty path is a cancelled panel.
    using FileChooser = std::function<QString(bool save)>;
    static void setFileChooserForTesting(FileChooser chooser);

    QPlainTextEdit* editor() const { return m_editor; }
    QLabel* hintLabel() const { return m_hint; }
    QPushButton* importButton() const { return m_import; }
    QPushButton* exportButton() const { return m_export; }

private:
    void redrawEditor();

    PreferencesView& m_view;
    QLabel* m_hint;
    QPlainTextEdit* m_editor;
    QPushButton* m_import;
    QPushButton* m_export;
};
