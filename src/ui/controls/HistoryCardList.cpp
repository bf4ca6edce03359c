#include "ui/controls/HistoryCardList.h"

#include "ui/controls/PreferencesLogItemView.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QSet>
#include <QTimer>
#include <algorithm>

namespace {
// Per turn of the event loop: new cards, and the time spent making them.
constexpr int kCardsPerTurn = 1;
constexpr qint64 kBudgetNanoseconds = 2'000'000;
}  // namespace

HistoryCardList::HistoryCardList(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Cards only ever join or leave below what is already drawn: growing the column
    // repaints only the new part, not the cards in view.
    setAttribute(Qt::WA_StaticContents);
    m_buildTimer.setSingleShot(true);
    m_buildTimer.setInterval(0);
    connect(&m_buildTimer, &QTimer::timeout, this, [this] { build(true); });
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
    // The first cards of an empty list come on the next turn: the list usually arrives
    // with its page, whose own making, layout and first painting fill this one.
    build(!m_cards.isEmpty());
}

void HistoryCardList::build(bool makeNew) {
    m_buildScheduled = false;
    placeCards(makeNew);
    if (!m_buildScheduled) emit built();
}

void HistoryCardList::scheduleBuild() {
    m_buildScheduled = true;
    // The rest on a later turn, after this turn's layout and painting; one turn is asked
    // for however often the items change meanwhile. A timer, not a posted call: the loop
    // delivers every call posted while it delivers posted events, so two batches would
    // share one turn.
    if (!m_buildTimer.isActive()) m_buildTimer.start();
}

int HistoryCardList::cardHeight(PreferencesLogItemView* card, int width) {
    // As a box layout sizes a height-for-width item: the card's own (cached) answer,
    // within its minimum and maximum height.
    int height = card->heightForWidth(width);
    if (height < 0) height = card->sizeHint().height();
    return std::clamp(height, card->minimumHeight(), card->maximumHeight());
}

void HistoryCardList::placeCards(bool buildNew) {
    QElapsedTimer clock;
    clock.start();
    int made = 0;
    bool busy = false;  // something was made or shown this turn
    const auto withinBudget = [&] { return !busy || clock.nsecsElapsed() <= kBudgetNanoseconds; };
    // While the list is on screen, cards in view (and a view's height around it) appear at
    // once; the others appear over the next turns, as many as the budget allows. Showing a
    // card shows its two dozen widgets: fifty at once hold the window up.
    const bool onScreen = isVisible();
    const QRect seen = onScreen ? visibleRegion().boundingRect() : QRect();
    const QRect near = seen.adjusted(0, -seen.height(), 0, seen.height());
    bool waiting = false;
    const int w = width();
    int y = 0;
    bool first = true;
    for (const QUuid& id : m_shown) {
        PreferencesLogItemView* card = m_cards.value(id);
        bool fresh = false;
        if (!card) {
            // Making a card, sizing it and showing it all count against this turn.
            if (!buildNew || made >= kCardsPerTurn || !withinBudget()) {
                waiting = true;
                continue;  // the cards after it still move to their places
            }
            card = new PreferencesLogItemView(m_items.value(id), this);
            m_cards.insert(id, card);
            fresh = true;
            ++made;
        }
        if (!first) y += kSpacing;
        first = false;
        const QRect place(0, y, w, cardHeight(card, w));
        y += place.height();
        if (card->geometry() != place) card->setGeometry(place);
        if (!card->isHidden()) continue;
        if (fresh || !onScreen || place.intersects(near) || (buildNew && withinBudget())) {
            card->show();  // at its place and width from the start
            busy = true;
        } else {
            waiting = true;
        }
    }
    if (waiting) scheduleBuild();
    // The parent asks again only when the column's needs changed.
    const QSize hint(minimumSizeHint().width(), y);
    if (hint != m_hint) {
        m_hint = hint;
        updateGeometry();
    }
}

QSize HistoryCardList::stacked(const std::function<QSize(PreferencesLogItemView*)>& sizeOf) const {
    // As a vertical box layout adds up its items: the widest, and the heights with the
    // spacing between them; unbuilt cards take no room yet, cards still to appear do.
    QSize total(0, 0);
    int placed = 0;
    for (const QUuid& id : m_shown) {
        if (PreferencesLogItemView* card = m_cards.value(id)) {
            const QSize size = sizeOf(card);
            total = QSize(std::max(total.width(), size.width()), total.height() + size.height());
            ++placed;
        }
    }
    return placed ? total + QSize(0, kSpacing * (placed - 1)) : total;
}

int HistoryCardList::heightForWidth(int width) const {
    return stacked([width](PreferencesLogItemView* card) { return QSize(0, cardHeight(card, width)); }).height();
}

QSize HistoryCardList::sizeHint() const {
    return stacked([](PreferencesLogItemView* card) { return card->sizeHint(); });
}

QSize HistoryCardList::minimumSizeHint() const {
    return stacked([](PreferencesLogItemView* card) { return card->minimumSizeHint().expandedTo(card->minimumSize()); });
}

bool HistoryCardList::event(QEvent* event) {
    // A card changed its size needs (posted by Qt for a parent without a layout), or the
    // list came into view after changes made while it was hidden.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) placeCards();
    return QWidget::event(event);
}

void HistoryCardList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCards();
}
