#pragma once

#include "history/HistoryItem.h"
#include "ui/controls/HistoryCardBlock.h"

class QPushButton;
class QVBoxLayout;

// The enrichment part of a history card: pending, the result with its provider and
// estimated charge, or the failure with a retry. It shows the entry it was given and
// never reloads it; the lists hand it each reloaded version (setItem) or build a new
// card. A retry keeps "Retrying…" across new versions until its outcome is recorded, and
// a retry whose block is destroyed meanwhile runs to its end without touching it.
class EnrichmentLogStatusView : public HistoryCardBlock {
    Q_OBJECT
public:
    enum class Layout { none, pending, failed, result };
    static Layout layoutFor(const HistoryItem& item);

    explicit EnrichmentLogStatusView(const HistoryItem& item, QWidget* parent = nullptr);

    // Shows another version of the entry in place; the retry state stays.
    void setItem(const HistoryItem& item) override;
    const HistoryItem& item() const { return m_item; }

    Layout shownLayout() const { return m_layout; }
    bool isRetrying() const { return m_retrying; }
    // Marks the entry pending and asks the enrichment service again with the sections
    // that are switched on now.
    void retryEnrichment();
    void finishRetry();

    // The text beside the estimate's cost: red when the transcription itself was free.
    static bool costIsForFreeTranscription(const QString& engine);

private:
    void buildPending(QWidget* content, QVBoxLayout* column);
    void buildFailed(QWidget* content, QVBoxLayout* column);
    void buildResult(QWidget* content, QVBoxLayout* column);
    void updateRetryButton();

    HistoryItem m_item;
    Layout m_layout = Layout::none;
    bool m_retrying = false;
    QWidget* m_content = nullptr;
    QPushButton* m_retryButton = nullptr;
};
