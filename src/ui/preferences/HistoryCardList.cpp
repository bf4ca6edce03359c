#include "ui/preferences/HistoryCardList.h"

#include "ui/preferences/PreferencesLogItemView.h"

#include <QSet>
#include <QVBoxLayout>

HistoryCardList::HistoryCardList(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
}

QList<PreferencesLogItemView*> HistoryCardList::cards() const {
    QList<PreferencesLogItemView*> result;
    for (const QUuid& id : m_order) result.append(m_cards.value(id));
    return result;
}

void HistoryCardList::setItems(const QList<HistoryItem>& items) {
    QList<QUuid> order;
    QSet<QUuid> wanted;
    order.reserve(items.size());
    for (const HistoryItem& item : items) {
        // Ids are unique in a sound history; a repeated id keeps its first entry.
        if (wanted.contains(item.id)) continue;
        wanted.insert(item.id);
        order.append(item.id);
    }

    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!wanted.contains(it.key())) {
            delete it.value();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }

    QSet<QUuid> placed;
    int position = 0;
    for (const HistoryItem& item : items) {
        if (placed.contains(item.id)) continue;
        placed.insert(item.id);
        PreferencesLogItemView* card = m_cards.value(item.id);
        if (card) {
            card->setItem(item);
        } else {
            card = new PreferencesLogItemView(item, this);
            m_cards.insert(item.id, card);
        }
        // Move only cards that are out of place: one new entry on top shifts nothing else.
        if (m_layout->indexOf(card) != position) {
            m_layout->removeWidget(card);
            m_layout->insertWidget(position, card);
        }
        card->show();
        ++position;
    }
    m_order = order;
}
