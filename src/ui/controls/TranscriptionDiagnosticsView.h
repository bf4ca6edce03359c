#pragma once

#include "ui/controls/HistoryCardBlock.h"

class QLabel;

// "Recording science": how the recording of one entry was captured and processed, from
// its non-content measurements. Empty (hidden) for an entry without them. Every line is
// plain text: the stored strings are never read as markup or as format strings.
class TranscriptionDiagnosticsView : public HistoryCardBlock {
    Q_OBJECT
public:
    explicit TranscriptionDiagnosticsView(const HistoryItem& item, QWidget* parent = nullptr);
    void setItem(const HistoryItem& item) override;

    QLabel* captureLabel() const { return m_capture; }
    QLabel* whisperLabel() const { return m_whisper; }
    QLabel* warningLabel() const { return m_warning; }
    QLabel* coverageLabel() const { return m_coverage; }

private:
    QLabel* m_capture;
    QLabel* m_whisper;
    QLabel* m_warning;
    QLabel* m_coverage;
    QWidget* m_warningRow;
    QWidget* m_coverageRow;
};
