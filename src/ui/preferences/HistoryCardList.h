#pragma once

#include "app/HistoryItem.h"

#include <QHash>
#include <QUuid>
#include <QWidget>
#include <functional>

class PreferencesLogItemView;
class QVBoxLayout;

// A column of history cards, one per entry, identified by the entry's id.
//
// setItems() takes the whole history and which entries to show. A card is reused for its
// id as long as the entry stays in the history (updated in place, so it keeps its state);
// cards of entries that leave the history are deleted, cards filtered out are only hidden,
// so a search keystroke creates nothing. New cards are built a few per turn of the event
// loop, so a first show of 100 long entries never holds up the window for long.
class HistoryCardList : public QWidget {
    Q_OBJECT
public:
    using Filter = std::function<bool(const HistoryItem&)>;

    explicit HistoryCardList(QWidget* parent = nullptr);

    // Every entry of the history in order; `shows` picks those shown (none: all).
    void setItems(const QList<HistoryItem>& items, const Filter& shows = {});

    // Entries shown once building is done.
    int count() const { return int(m_shown.size()); }
    // True while cards are still being built on later turns of the event loop.
    bool isBuilding() const { return m_buildScheduled; }
    // The cards built so far for the shown entries, in their order.
    QList<PreferencesLogItemView*> cards() const;
    PreferencesLogItemView* card(const QUuid& id) const { return m_cards.value(id); }

signals:
    // Building finished: every shown entry has its card.
    void built();

private:
    void build();

    QVBoxLayout* m_layout;
    QHash<QUuid, HistoryItem> m_items;
    QList<QUuid> m_shown;
    QHash<QUuid, PreferencesLogItemView*> m_cards;
    bool m_buildScheduled = false;
};
