#pragma once

#include "history/HistoryItem.h"

#include <QHash>
#include <QUuid>
#include <QTimer>
#include <QWidget>
#include <functional>

class PreferencesLogItemView;

// A column of history cards, one per entry, identified by the entry's id.
//
// setItems() takes the whole history and which entries to show. A card is reused for its
// id as long as the entry stays in the history (updated in place, so it keeps its state);
// cards of entries that leave the history are deleted, cards filtered out are only hidden,
// so a search keystroke creates nothing. New cards are built a few per turn of the event
// loop, so a first show of 100 long entries never holds up the window for long; while the
// list is on screen, cards shown again by a filter change appear at once where they are
// in view and over the next turns elsewhere.
//
// The column places its cards itself rather than through a QLayout: showing a card inside
// a layout makes Qt lay out the whole column at once, and a card's height comes from the
// card's own cached height-for-width, so adding, moving or hiding one card only moves the
// others.
class HistoryCardList : public QWidget {
    Q_OBJECT
public:
    using Filter = std::function<bool(const HistoryItem&)>;

    explicit HistoryCardList(QWidget* parent = nullptr);

    // Every entry of the history in order; `shows` picks those shown (none: all).
    void setItems(const QList<HistoryItem>& items, const Filter& shows = {});

    // Entries shown once building is done.
    int count() const { return int(m_shown.size()); }
    // True while cards are still being built or shown on later turns of the event loop.
    bool isBuilding() const { return m_buildScheduled; }
    // The cards built so far for the shown entries, in their order.
    QList<PreferencesLogItemView*> cards() const;
    PreferencesLogItemView* card(const QUuid& id) const { return m_cards.value(id); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Space between two cards.
    static constexpr int kSpacing = 8;

signals:
    // Building finished: every shown entry has its card.
    void built();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build(bool makeNew);
    // Puts the shown cards one below the other at the list's width, each placed before it
    // is shown; with `buildNew`, also makes and shows what this turn's budget allows.
    void placeCards(bool buildNew = false);
    void scheduleBuild();
    static int cardHeight(PreferencesLogItemView* card, int width);
    QSize stacked(const std::function<QSize(PreferencesLogItemView*)>& sizeOf) const;

    QHash<QUuid, HistoryItem> m_items;
    QList<QUuid> m_shown;
    QHash<QUuid, PreferencesLogItemView*> m_cards;
    bool m_buildScheduled = false;
    QTimer m_buildTimer;
    QSize m_hint;  // the size hints of the last placement: a change tells the parent
};
