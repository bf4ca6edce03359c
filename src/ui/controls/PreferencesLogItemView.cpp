/*
 * Builds one history card for an entry and paints its rounded frame. The constructor lays out a
 * header (date, cost badge, copy button), a detail row, the transcript, an optional translation,
 * the diagnostics block and a block from a shared factory. setItem refreshes the texts through
 * applyItem, which ends in applyTones, and then hands the entry to both blocks. Colours derive
 * from the current palette, so applyTones runs again on every palette change.
 */
#include "ui/controls/PreferencesLogItemView.h"

#include "delivery/ClipboardManager.h"
#include "platform/PlatformTexts.h"
#include "ui/controls/EnrichmentLogStatusView.h"
#include "ui/controls/ElidedLabel.h"
#include "ui/controls/HistoryCardStyle.h"
#include "ui/controls/HistoryCardTexts.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/controls/TranscriptionDiagnosticsView.h"
#include "ui/controls/WrappedTextView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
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

// Starts as the default factory on first use. setEnrichmentBlockFactory replaces it, and only
// cards constructed afterwards see the change, because only the constructor reads it.
HistoryCardBlockFactory& enrichmentFactory() {
    static HistoryCardBlockFactory factory = PreferencesLogItemView::defaultEnrichmentBlockFactory();
    return factory;
}

// A small text on a rounded, tinted background.
class BadgeLabel : public QLabel {
public:
    using QLabel::QLabel;
    QColor fill;

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The painter is scoped so it is finished before QLabel::paintEvent paints the text
            // over the rounded fill.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(rect()), 3, 3);
        }
        QLabel::paintEvent(event);
    }
};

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

// Runs once per process. It fills a sample entry with every optional part (translation, summary,
// diagnostics), lays a card out at 600 pixels and renders it into an image that is then dropped.
// Each block is therefore built, measured and painted once.
void PreferencesLogItemView::prepareFirstUse() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    HistoryItem sample;
    sample.id = QUuid::createUuid();
    sample.date = QDateTime::currentDateTime();
    sample.duration = 12;
    sample.text = QStringLiteral("Sample transcript, 0123456789.");
    sample.wordCount = 3;
    sample.translationText = QStringLiteral("Sample translation.");
    sample.targetLanguages = {QStringLiteral("Spanish")};
    sample.estimatedCost = 0.001;
    sample.engine = QStringLiteral("Local Whisper");
    sample.enrichmentText = QStringLiteral("Sample summary.");
    sample.enrichmentProvider = QStringLiteral("Gemini");
    sample.enrichmentState = EnrichmentState::completed;
    TranscriptionDiagnostics diagnostics;
    diagnostics.processingDuration = 1;
    diagnostics.audioFileSize = 1000;
    diagnostics.sampleRate = 16000;
    diagnostics.channelCount = 1;
    diagnostics.analyzedAudioDuration = 12;
    diagnostics.segmentCount = 1;
    diagnostics.whisperModel = QStringLiteral("base");
    sample.diagnostics = diagnostics;
    PreferencesLogItemView card(sample);
    constexpr int kWidth = 600;
    card.resize(kWidth, card.heightForWidth(kWidth));
    QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    card.render(&image);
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
    // Stretch 1 and an expanding policy give the provider label the width the row has left after
    // the duration and the bullet.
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
    // With no factory, or with a factory that returns null, the card has no enrichment block:
    // m_enrichment stays null and setItem skips it.
    if (enrichmentFactory()) {
        m_enrichment = enrichmentFactory()(m_item, this);
        if (m_enrichment) stack->addWidget(m_enrichment);
    }

    applyTones();
    applyItem();
    // Sets the button's text and icon to the not-copied look. copiedChanged fires only if m_copied
    // was true.
    setCopied(false);
}

void PreferencesLogItemView::setItem(const HistoryItem& item) {
    // An equal entry changes nothing, so an unchanged entry costs no text updates and no refresh
    // of the child blocks.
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
    // m_engine is held through its base type; the cast reaches the full-text setter of the
    // ElidedLabel built in the constructor.
    static_cast<ElidedLabel*>(m_engine)->setFullText(PlatformTexts::engineDisplayName(m_item.engine));
    m_text->setText(m_item.text);
    // An empty translation shows nothing; one of blanks still shows its (blank) line.
    const bool hasTranslation = m_item.translationText && !m_item.translationText->isEmpty();
    // For example, an unset or "" translation hides both the divider and the translation view,
    // while " " shows both.
    m_translation->setText(m_item.translationText.value_or(QString()));
    m_translationDivider->setVisible(hasTranslation);
    m_translation->setVisible(hasTranslation);
    applyTones();
}

void PreferencesLogItemView::applyTones() {
    // A cost of 0 or less picks the free look: normal weight, secondary tone and a secondary fill.
    // Any positive cost picks medium weight and green. The fill is the same tone at a tenth of its
    // alpha.
    const bool free = HistoryCardTexts::isFree(m_item.estimatedCost);
    m_badge->setFont(HistoryCardStyle::font(9, free ? QFont::Normal : QFont::Medium));
    HistoryCardStyle::setTone(m_badge, free ? Tone::secondary : Tone::green);
    static_cast<BadgeLabel*>(m_badge)->fill =
        HistoryCardStyle::colour(this, free ? Tone::secondary : Tone::green, 0.1);
    // setTone keeps these labels' colours right across later palette changes by itself. The badge
    // fill and the translation colour are plain values, derived again only when applyTones runs.
    HistoryCardStyle::setTone(m_engine, Tone::secondary);
    HistoryCardStyle::setTone(m_detail, Tone::secondary);
    m_text->setTextColorRole(QPalette::WindowText);
    m_translation->setTextColor(HistoryCardStyle::colour(this, Tone::accent));
}

void PreferencesLogItemView::copyEntry() {
    // The button shows "Copied" only if the clipboard accepted the text; a refused copy leaves it
    // at "Copy".
    const bool accepted = ClipboardManager::shared().copyText(m_item.combinedText());
    setCopied(accepted);
    // Every click schedules its own reset; the timer dies with the card.
    QTimer::singleShot(1500, this, [this] { setCopied(false); });
}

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
        // The thread-local flag is shared by every card on the thread. It drops a PaletteChange
        // that arrives while applyTones is already running, so applyTones cannot recurse.
        if (applying) return;
        applying = true;
        applyTones();
        applying = false;
    }
}

void PreferencesLogItemView::paintEvent(QPaintEvent* event) {
    constexpr qreal kRadius = 6;
    // The outline is the separator tone at half alpha, and the fill is the secondary tone at 5
    // percent.
    const QColor outline = HistoryCardStyle::colour(this, Tone::separator, 0.5);
    const QColor fill = HistoryCardStyle::colour(this, Tone::secondary, 0.05);
    const QRect exposed = event->rect();
    QPainter painter(this);
    // The card of a long transcript is taller than the view, and rasterizing an antialiased
    // outline over the whole exposed area took several milliseconds per paint. Between the
    // rounded ends the outline is two straight one-pixel edges: plain rectangles draw them.
    const int end = int(kRadius) + 2;
    // end is 8 with the 6-pixel radius. For a 100-pixel-tall card the straight part covers rows 8
    // to 91, cut to the exposed area. The interior fill spans columns 1 to width-2, and the
    // one-pixel edges sit at columns 0 and width-1.
    const QRect middle = QRect(0, end, width(), height() - 2 * end) & exposed;
    if (!middle.isEmpty()) {
        painter.fillRect(QRect(1, middle.top(), width() - 2, middle.height()), fill);
        painter.fillRect(QRect(0, middle.top(), 1, middle.height()), outline);
        painter.fillRect(QRect(width() - 1, middle.top(), 1, middle.height()), outline);
    }
    // The rounded ends, antialiased, each within its own band; a card too short for a
    // straight part is drawn whole. Each end's shape reaches past its band (its cut-off side
    // is clipped away) and does not depend on what is exposed, so a partial repaint draws
    // the same pixels as a whole one.
    const QRectF whole = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    struct End {
        QRect band;
        QRectF shape;
    };
    // Below 16 pixels there is no straight part. The first end draws the whole rounded rectangle
    // over the full card, and the loop skips the second end's empty band.
    const bool tooShort = height() < 2 * end;
    // whole is inset by half a pixel so one-pixel lines fall on pixel centres. Each end's shape is
    // 16 pixels tall while its band is 8. In a 100-pixel card the bottom shape starts at 83.5, and
    // the clip keeps only rows 92 to 99.
    const End ends[] = {
        {tooShort ? rect() : QRect(0, 0, width(), end),
         tooShort ? whole : QRectF(whole.left(), whole.top(), whole.width(), 2 * end)},
        {tooShort ? QRect() : QRect(0, height() - end, width(), end),
         QRectF(whole.left(), whole.bottom() - 2 * end, whole.width(), 2 * end)},
    };
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    for (const End& part : ends) {
        const QRect shown = part.band & exposed;
        if (shown.isEmpty()) continue;
        // The clip is the band cut to the exposed area, so a rounded end never paints over the
        // straight part or outside the repaint.
        painter.setClipRect(shown);
        painter.drawRoundedRect(part.shape, kRadius, kRadius);
    }
}
