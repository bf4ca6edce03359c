#pragma once

#include "history/HistoryItem.h"

#include <QWidget>
#include <functional>

// A block that a history card shows for its entry (the recording measurements, the AI
// enrichment status). The card keeps a block while the entry stays in the list and hands
// it each reloaded version of the entry, so the block keeps its own view state. A block
// with nothing to show hides itself.
class HistoryCardBlock : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setItem(const HistoryItem& item) = 0;
};

// Builds the block for an entry; the card owns the result.
using HistoryCardBlockFactory = std::function<HistoryCardBlock*(const HistoryItem& item, QWidget* parent)>;
