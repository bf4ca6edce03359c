#pragma once

#include "history/HistoryItem.h"
#include "ui/controls/HistoryCardBlock.h"

#include <QFrame>

class QLabel;
class QToolButton;
class QVBoxLayout;
class TranscriptionDiagnosticsView;
class WrappedTextView;

// The card of one history entry, shared by every history list: time, cost badge, copy
// button, duration and provider, transcript, translation, the "Recording science" block
// and, when installed, the enrichment status block.
//
// Lists keep one card per entry id and call setItem() with each reloaded version of the
// entry, so a card keeps its copy feedback and its blocks keep their state across reloads.
// Every text shown is plain text.
class PreferencesLogItemView : public QFrame {
    Q_OBJECT
public:
    explicit PreferencesLogItemView(const HistoryItem& item, QWidget* parent = nullptr);

    const HistoryItem& item() const { return m_item; }
    // Shows another version of the same entry (or a different entry) in place.
    void setItem(const HistoryItem& item);

    bool copied() const { return m_copied; }
    // Puts the entry's combined text on the clipboard; "Copied" shows for 1.5 s after a
    // click whose write the clipboard accepted.
    void copyEntry();

    // The enrichment status block of every card created from now on (none: no block).
    static void setEnrichmentBlockFactory(HistoryCardBlockFactory factory);
    // The enrichment status block every card shows unless a test installs another.
    static HistoryCardBlockFactory defaultEnrichmentBlockFactory();
    // Makes, measures and draws one throw-away card with every block, once per process:
    // the first card otherwise loads the font engines of its styles, its symbols and their
    // glyphs while the history list is opening (several milliseconds). Call it at an idle
    // moment.
    static void prepareFirstUse();

    QToolButton* copyButton() const { return m_copyButton; }
    QLabel* dateLabel() const { return m_date; }
    QLabel* costBadge() const { return m_badge; }
    QLabel* detailLabel() const { return m_detail; }
    QLabel* engineLabel() const { return m_engine; }
    WrappedTextView* textView() const { return m_text; }
    WrappedTextView* translationView() const { return m_translation; }
    TranscriptionDiagnosticsView* diagnosticsView() const { return m_diagnostics; }
    HistoryCardBlock* enrichmentBlock() const { return m_enrichment; }

signals:
    void copiedChanged(bool copied);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setCopied(bool copied);
    void applyItem();
    void applyTones();

    HistoryItem m_item;
    bool m_copied = false;
    QLabel* m_date;
    QLabel* m_badge;
    QToolButton* m_copyButton;
    QLabel* m_detail;
    QLabel* m_engine;
    WrappedTextView* m_text;
    QFrame* m_translationDivider;
    WrappedTextView* m_translation;
    TranscriptionDiagnosticsView* m_diagnostics;
    HistoryCardBlock* m_enrichment = nullptr;
};
