#pragma once

#include "app/HistoryItem.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

class PreferencesLogItemView;
class QVBoxLayout;

// A column of history cards, one per entry, identified by the entry's id. A new list
// reuses the card of every id it already shows (updated in place) and creates or drops
// only the others, so an update of 100 entries does not rebuild 100 cards.
class HistoryCardList : public QWidget {
    Q_OBJECT
public:
    explicit HistoryCardList(QWidget* parent = nullptr);

    void setItems(const QList<HistoryItem>& items);

    int count() const { return int(m_order.size()); }
    // The cards in their shown order.
    QList<PreferencesLogItemView*> cards() const;
    PreferencesLogItemView* card(const QUuid& id) const { return m_cards.value(id); }

private:
    QVBoxLayout* m_layout;
    QHash<QUuid, PreferencesLogItemView*> m_cards;
    QList<QUuid> m_order;
};
