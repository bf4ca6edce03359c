/*
 * Builds and refreshes one history card: a header with the date, cost badge and copy button, a
 * line with duration and provider, the transcript, an optional translation, a diagnostics block
 * and an optional enrichment block. The constructor lays out the widgets and then runs applyTones,
 * applyItem and setCopied in that order. setItem reruns applyItem and passes the new item on to
 * the diagnostics and enrichment blocks. Colours are taken from the current palette in applyTones,
 * which runs again for every new item and on palette changes. The enrichment block comes from one
 * factory shared by every card and replaceable through setEnrichmentBlockFactory.
 */
#include "ui/preferences/PreferencesLogItemView.h"

#include "delivery/ClipboardManager.h"
#include "ui/preferences/EnrichmentLogStatusView.h"
#include "ui/preferences/ElidedLabel.h"
#include "ui/preferences/HistoryCardStyle.h"
#include "ui/preferences/HistoryCardTexts.h"
#include "ui/preferences/SymbolIcon.h"
#include "ui/preferences/TranscriptionDiagnosticsView.h"
#include "ui/preferences/WrappedTextView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using HistoryCardStyle::Tone;

namespace {

// Built on first use from the default factory; setEnrichmentBlockFactory overwrites it, so only
// cards constructed afterwards get blocks from the new factory.
HistoryCardBlockFactory& enrichmentFactory() {
    static HistoryCardBlockFactory factory = PreferencesLogItemView::defaultEnrichmentBlockFactory();
    return factory;
}

// A small text on a rounded, tinted background.
class BadgeLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Background colour of the capsule; applyTones sets it and paintEvent reads it on the next
    // repaint.
    QColor fill;

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // This painter lives in its own scope so it has ended before QLabel::paintEvent opens
            // a painter of its own on the same widget.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(rect()), 3, 3);
        }
        QLabel::paintEvent(event);
    }
};

// Shared setup of the transcript and translation views: the 11-point card font and an accessible
// name.
WrappedTextView* bodyText(QWidget* parent, const QString& accessibleName) {
    auto* view = new WrappedTextView(parent);
    view->setFont(HistoryCardStyle::font(11));
    view->setAccessibleName(accessibleName);
    return view;
}

}  // namespace

HistoryCardBlockFactory PreferencesLogItemView::defaultEnrichmentBlockFactory() {
    return [](const HistoryItem& item, QWidget* parent) -> HistoryCardBlock* {
        return new EnrichmentLogStatusView(item, parent);
    };
}

void PreferencesLogItemView::setEnrichmentBlockFactory(HistoryCardBlockFactory factory) {
    enrichmentFactory() = std::move(factory);
}

PreferencesLogItemView::PreferencesLogItemView(const HistoryItem& item, QWidget* parent)
    : QFrame(parent), m_item(item) {
    setObjectName(QStringLiteral("historyCard"));
    setAccessibleName(QStringLiteral("History entry"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_date = HistoryCardStyle::label(QString(), 11, QFont::Bold, Tone::primary, this);
    m_date->setAccessibleName(QStringLiteral("Date"));
    header->addWidget(m_date);
    header->addStretch();
    auto* badge = new BadgeLabel(this);
    badge->setTextFormat(Qt::PlainText);
    badge->setContentsMargins(5, 1, 5, 1);
    badge->setAccessibleName(QStringLiteral("Estimated cost"));
    m_badge = badge;
    header->addWidget(m_badge);
    m_copyButton = new QToolButton(this);
    m_copyButton->setAutoRaise(true);
    m_copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copyButton->setFont(HistoryCardStyle::font(10, QFont::Medium));
    m_copyButton->setToolTip(QStringLiteral("Copy Entry"));
    m_copyButton->setAccessibleName(QStringLiteral("Copy Entry"));
    m_copyButton->setFocusPolicy(Qt::StrongFocus);
    connect(m_copyButton, &QToolButton::clicked, this, &PreferencesLogItemView::copyEntry);
    header->addWidget(m_copyButton);
    stack->addLayout(header);

    auto* detail = new QHBoxLayout;
    detail->setSpacing(5);
    m_detail = HistoryCardStyle::label(QString(), 9, QFont::Normal, Tone::secondary, this);
    m_detail->setAccessibleName(QStringLiteral("Audio duration"));
    detail->addWidget(m_detail);
    detail->addWidget(HistoryCardStyle::label(QStringLiteral("\u2022"), 9, QFont::Normal, Tone::secondary, this));
    m_engine = new ElidedLabel(this);
    m_engine->setFont(HistoryCardStyle::font(9));
    m_engine->setAccessibleName(QStringLiteral("Provider"));
    m_engine->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    detail->addWidget(m_engine, 1);
    stack->addLayout(detail);

    m_text = bodyText(this, QStringLiteral("Transcript"));
    stack->addWidget(m_text);
    m_translationDivider = new QFrame(this);
    m_translationDivider->setFrameShape(QFrame::HLine);
    m_translationDivider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(m_translationDivider);
    m_translation = bodyText(this, QStringLiteral("Translation"));
    stack->addWidget(m_translation);

    m_diagnostics = new TranscriptionDiagnosticsView(m_item, this);
    stack->addWidget(m_diagnostics);
    // An empty factory adds no block, and so does a factory that returns null; setItem checks
    // m_enrichment before forwarding to it.
    if (enrichmentFactory()) {
        m_enrichment = enrichmentFactory()(m_item, this);
        if (m_enrichment) stack->addWidget(m_enrichment);
    }

    applyTones();
    applyItem();
    setCopied(false);
}

void PreferencesLogItemView::setItem(const HistoryItem& item) {
    // An equal item changes nothing, so a repeated refresh with the same data skips relabelling
    // and the child updates.
    if (item == m_item) return;
    m_item = item;
    applyItem();
    m_diagnostics->setItem(m_item);
    if (m_enrichment) m_enrichment->setItem(m_item);
}

void PreferencesLogItemView::applyItem() {
    m_date->setText(HistoryCardTexts::dateText(m_item.date));
    m_badge->setText(HistoryCardTexts::costBadge(m_item.estimatedCost));
    m_detail->setText(HistoryCardTexts::durationText(m_item.duration));
    // m_engine is the ElidedLabel made in the constructor, so the cast holds; setFullText receives
    // the whole provider name.
    static_cast<ElidedLabel*>(m_engine)->setFullText(m_item.engine);
    m_text->setText(m_item.text);
    // An empty translation shows nothing; one of blanks still shows its (blank) line.
    const bool hasTranslation = m_item.translationText && !m_item.translationText->isEmpty();
    m_translation->setText(m_item.translationText.value_or(QString()));
    m_translationDivider->setVisible(hasTranslation);
    m_translation->setVisible(hasTranslation);
    // Tones depend on the cost, so a new item can switch the badge between its free and priced
    // look.
    applyTones();
}

void PreferencesLogItemView::applyTones() {
    // A free cost gets a normal-weight badge in the secondary tone; any other cost gets a
    // medium-weight green one, with a fill of the same tone at 0.1.
    const bool free = HistoryCardTexts::isFree(m_item.estimatedCost);
    m_badge->setFont(HistoryCardStyle::font(9, free ? QFont::Normal : QFont::Medium));
    HistoryCardStyle::setTone(m_badge, free ? Tone::secondary : Tone::green);
    static_cast<BadgeLabel*>(m_badge)->fill =
        HistoryCardStyle::colour(this, free ? Tone::secondary : Tone::green, 0.1);
    HistoryCardStyle::setTone(m_engine, Tone::secondary);
    HistoryCardStyle::setTone(m_detail, Tone::secondary);
    m_text->setTextColorRole(QPalette::WindowText);
    m_translation->setTextColor(HistoryCardStyle::colour(this, Tone::accent));
}

void PreferencesLogItemView::copyEntry() {
    // The button shows Copied only when the clipboard accepted the text; a refused copy leaves it
    // at Copy, though a reset is still scheduled.
    const bool accepted = ClipboardManager::shared().copyText(m_item.combinedText());
    setCopied(accepted);
    // Every click schedules its own reset; the timer dies with the card.
    QTimer::singleShot(1500, this, [this] { setCopied(false); });
}

// Text and icon are set on every call, so the constructor's call gives the button its first face;
// copiedChanged fires only on an actual change.
void PreferencesLogItemView::setCopied(bool copied) {
    const bool changed = copied != m_copied;
    m_copied = copied;
    m_copyButton->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    SymbolIcon::apply(m_copyButton, copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                      PreferencesStyle::NamedColor::Accent);
    if (changed) emit copiedChanged(copied);
}

void PreferencesLogItemView::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Light and dark palettes: re-derive the tones from the new palette.
        static thread_local bool applying = false;
        // The flag is shared by all cards on this thread and stops a PaletteChange raised while
        // applyTones runs from re-entering it.
        if (applying) return;
        applying = true;
        applyTones();
        applying = false;
    }
}

void PreferencesLogItemView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr qreal kRadius = 6;
    // The half-pixel inset puts the 1-pixel border on pixel centres so it stays sharp.
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The card of a long transcript is mostly out of view, and rasterizing its whole
    // outline costs more than the little shown: outline only the exposed band. Ends cut
    // off this way lie beyond the exposed area (clipped), so the pixels drawn are the same.
    const QRectF exposed(event->rect());
    const qreal beyond = kRadius + 2;
    // Example: a 5000-pixel card with the band 1000 to 1200 exposed gets kRadius + 2 = 8 pixels of
    // slack, so the outline runs from 992 to 1208 and its rounded ends near those edges fall
    // outside the exposed band.
    box.setTop(std::max(box.top(), exposed.top() - beyond));
    box.setBottom(std::min(box.bottom(), exposed.bottom() + beyond));
    painter.setPen(QPen(HistoryCardStyle::colour(this, Tone::separator, 0.5), 1));
    painter.setBrush(HistoryCardStyle::colour(this, Tone::secondary, 0.05));
    painter.drawRoundedRect(box, kRadius, kRadius);
}
