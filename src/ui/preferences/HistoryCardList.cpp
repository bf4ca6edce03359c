#include "ui/preferences/HistoryCardList.h"

#include "ui/preferences/PreferencesLogItemView.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Per turn of the event loop: new cards, and the time spent making them.
constexpr int kCardsPerTurn = 4;
constexpr qint64 kBudgetNanoseconds = 4'000'000;
}  // namespace

HistoryCardList::HistoryCardList(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->addStretch();  // keeps the cards at the top while the list is short
}

QList<PreferencesLogItemView*> HistoryCardList::cards() const {
    QList<PreferencesLogItemView*> result;
    for (const QUuid& id : m_shown)
        if (PreferencesLogItemView* card = m_cards.value(id)) result.append(card);
    return result;
}

void HistoryCardList::setItems(const QList<HistoryItem>& items, const Filter& shows) {
    m_items.clear();
    m_shown.clear();
    for (const HistoryItem& item : items) {
        // Ids are unique in a sound history; a repeated id keeps its first entry.
        if (m_items.contains(item.id)) continue;
        m_items.insert(item.id, item);
        if (!shows || shows(item)) m_shown.append(item.id);
    }
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!m_items.contains(it.key())) {
            delete it.value();
            it = m_cards.erase(it);
        } else {
            it.value()->setItem(m_items.value(it.key()));
            ++it;
        }
    }
    const QSet<QUuid> shown(m_shown.cbegin(), m_shown.cend());
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it)
        if (!shown.contains(it.key())) it.value()->hide();
    build();
}

void HistoryCardList::build() {
    m_buildScheduled = false;
    QElapsedTimer clock;
    clock.start();
    int made = 0;
    int position = 0;
    for (const QUuid& id : m_shown) {
        PreferencesLogItemView* card = m_cards.value(id);
        if (!card) {
            if (made >= kCardsPerTurn || clock.nsecsElapsed() > kBudgetNanoseconds) {
                // The rest on a later turn, after this turn's layout and painting.
                m_buildScheduled = true;
                QTimer::singleShot(0, this, &HistoryCardList::build);
                return;
            }
            card = new PreferencesLogItemView(m_items.value(id), this);
            m_cards.insert(id, card);
            ++made;
        }
        // Move only cards that are out of place: one new entry on top shifts nothing else.
        if (m_layout->indexOf(card) != position) {
            m_layout->removeWidget(card);
            m_layout->insertWidget(position, card);
        }
        if (card->isHidden()) card->show();
        ++position;
    }
    emit built();
}
