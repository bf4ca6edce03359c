#pragma once

#include <QWidget>

class QCheckBox;

// The three Smart-mode cleanup switches and the note on Verbatim mode. Every switch writes
// its setting at once; another view bound to the same keys follows.
class DictationCleanupPreferencesView : public QWidget {
    Q_OBJECT
public:
    explicit DictationCleanupPreferencesView(QWidget* parent = nullptr);

    QCheckBox* automaticPunctuation() const { return m_punctuation; }
    QCheckBox* removeFillerWords() const { return m_fillers; }
    QCheckBox* formatParagraphs() const { return m_paragraphs; }

private:
    QCheckBox* m_punctuation = nullptr;
    QCheckBox* m_fillers = nullptr;
    QCheckBox* m_paragraphs = nullptr;
};
