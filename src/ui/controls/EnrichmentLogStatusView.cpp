/*
 * Shows a history entry's enrichment state inside a card. setItem picks a layout from the entry:
 * result text wins over failed, and failed wins over pending. It discards the previous content
 * widget and builds a new one beneath a divider, or hides the whole block when there is nothing to
 * show. A retry sets m_retrying, marks the entry pending through UsageTracker and asks
 * AIEnrichmentService again. finishRetry clears the flag once the outcome has been delivered, but
 * only if the block still exists. m_retrying survives setItem, so a rebuilt failed layout still
 * shows "Retrying…".
 */
#include "ui/controls/EnrichmentLogStatusView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "automation/AIEnrichmentService.h"
#include "history/UsageTracker.h"
#include "transcription/TranscriptionProvider.h"
#include "ui/controls/IconTextLabel.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/WrappingLabel.h"

using PreferencesStyle::FontRole;
using PreferencesStyle::NamedColor;

namespace {

// A small spinning arc: the pending enrichment's activity indicator.
class BusyIndicator : public QWidget {
public:
    explicit BusyIndicator(QWidget* parent) : QWidget(parent) {
        setFixedSize(14, 14);
        setAccessibleName(QStringLiteral("In progress"));
        // The arc advances 30 degrees every 80 ms, one full turn every 12 ticks (960 ms); the
        // modulo keeps the angle between 0 and 330.
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the indicator is shown, so hidden cards do not keep repainting.
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::WindowText), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt measures arcs in sixteenths of a degree. A negative start angle turns the arc
        // clockwise as m_angle grows, and the 270-degree span leaves a 90-degree gap. The 2-pixel
        // inset keeps the 2-pixel pen inside the 14-pixel box.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

QFont captionFont(const QWidget* widget, bool bold, qreal scale = 1.0) {
    QFont font = PreferencesStyle::font(FontRole::Caption, widget->font());
    // A scale of 0.9 makes a caption nine tenths of the caption size; 1.0 leaves the size
    // untouched.
    if (scale != 1.0) font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    return font;
}

constexpr qreal kSmallerCaption = 0.9;

}  // namespace

EnrichmentLogStatusView::Layout EnrichmentLogStatusView::layoutFor(const HistoryItem& item) {
    // A non-empty result text wins even when the state still says failed or pending. An empty
    // string counts as no result.
    if (item.enrichmentText && !item.enrichmentText->isEmpty()) return Layout::result;
    if (item.enrichmentState == EnrichmentState::failed) return Layout::failed;
    if (item.enrichmentState == EnrichmentState::pending) return Layout::pending;
    return Layout::none;
}

bool EnrichmentLogStatusView::costIsForFreeTranscription(const QString& engine) {
    const std::optional<TranscriptionProvider> provider = TranscriptionProvider::fromEngineName(engine);
    // An engine name that maps to no provider gives false; only the two named providers count as
    // free.
    return provider && (*provider == TranscriptionProvider::onDeviceSpeech || *provider == TranscriptionProvider::localWhisper);
}

EnrichmentLogStatusView::EnrichmentLogStatusView(const HistoryItem& item, QWidget* parent) : HistoryCardBlock(parent) {
    setObjectName(QStringLiteral("EnrichmentLogStatusView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The outer layout must exist before setItem, which adds each new content widget to it.
    setItem(item);
}

void EnrichmentLogStatusView::setItem(const HistoryItem& item) {
    m_item = item;
    m_layout = layoutFor(item);
    // Safe to delete at once: the retry button's click arrives queued, never from inside
    // the button's own code.
    delete m_content;
    // Both pointers are cleared because the retry button was a child of the deleted content.
    // Otherwise updateRetryButton would reach a deleted button.
    m_content = nullptr;
    m_retryButton = nullptr;
    if (m_layout == Layout::none) {
        hide();  // nothing at all, not even the divider
        return;
    }
    if (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide)) show();  // only undo our own hide()

    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Every visible layout starts with the divider. The none layout returned above, so it shows no
    // divider either.
    column->addWidget(PreferencesStyle::divider(m_content));
    switch (m_layout) {
    case Layout::pending: buildPending(m_content, column); break;
    case Layout::failed: buildFailed(m_content, column); break;
    case Layout::result: buildResult(m_content, column); break;
    case Layout::none: break;
    }
    // The outer layout only ever holds the current m_content, which is replaced on each setItem.
    static_cast<QVBoxLayout*>(QWidget::layout())->addWidget(m_content);
}

void EnrichmentLogStatusView::buildPending(QWidget* content, QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->setSpacing(7);
    row->addWidget(new BusyIndicator(content), 0, Qt::AlignVCenter);
    auto* text = new PreferencesStyle::ToneLabel(QStringLiteral("AI enrichment is pending…"), NamedColor::Orange, content);
    text->setObjectName(QStringLiteral("EnrichmentPendingLabel"));
    text->setFont(captionFont(this, true));
    text->setAccessibleName(text->text());
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addStretch();
    column->addLayout(row);
}

void EnrichmentLogStatusView::buildFailed(QWidget* content, QVBoxLayout* column) {
    auto* title = new IconTextLabel(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("AI enrichment failed"),
                                    NamedColor::Red, captionFont(this, true), false, content);
    title->setObjectName(QStringLiteral("EnrichmentFailedLabel"));
    column->addWidget(title, 0, Qt::AlignLeft);
    // A missing or empty error leaves just the title and the retry button.
    if (m_item.enrichmentError && !m_item.enrichmentError->isEmpty()) {
        auto* error = new PreferencesStyle::ToneLabel(*m_item.enrichmentError, NamedColor::Secondary, content);
        error->setObjectName(QStringLiteral("EnrichmentErrorText"));
        error->setFont(captionFont(this, false, kSmallerCaption));
        error->setWordWrap(true);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        error->setAccessibleName(QStringLiteral("Enrichment error"));
        column->addWidget(error);
    }
    m_retryButton = new QPushButton(content);
    m_retryButton->setObjectName(QStringLiteral("RetryEnrichmentButton"));
    m_retryButton->setFont(captionFont(this, false));
    // Queued: the retry saves the history, and the list may rebuild this card in answer;
    // the click must have left the button's own code by then.
    connect(m_retryButton, &QPushButton::clicked, this, &EnrichmentLogStatusView::retryEnrichment, Qt::QueuedConnection);
    column->addWidget(m_retryButton, 0, Qt::AlignLeft);
    // The label comes from m_retrying, so a block rebuilt during a retry shows a disabled
    // "Retrying…" from the start.
    updateRetryButton();
}

void EnrichmentLogStatusView::buildResult(QWidget* content, QVBoxLayout* column) {
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // A missing provider name shows the placeholder "Provider".
    const QString provider = m_item.enrichmentProvider.value_or(QStringLiteral("Provider"));
    auto* title = new IconTextLabel(QStringLiteral("sparkles"), QStringLiteral("AI Enrichment • ") + provider,
                                    NamedColor::Purple, captionFont(this, true), false, content);
    title->setObjectName(QStringLiteral("EnrichmentResultTitle"));
    header->addWidget(title);
    header->addStretch();
    if (m_item.enrichmentEstimatedCost) {
        // Red marks a charge on a transcription that was itself free; any other engine, including
        // an unknown one, gets orange.
        const NamedColor tone = costIsForFreeTranscription(m_item.engine) ? NamedColor::Red : NamedColor::Orange;
        auto* cost = new PreferencesStyle::ToneLabel(
            QStringLiteral("Est. ") + UsageTracker::formatCost(*m_item.enrichmentEstimatedCost), tone, content);
        cost->setObjectName(QStringLiteral("EnrichmentCostLabel"));
        cost->setFont(captionFont(this, true, kSmallerCaption));
        cost->setToolTip(QStringLiteral("Estimated enrichment API charge based on tokens reported by the provider. Free "
                                        "tiers and invoices can differ."));
        cost->setAccessibleName(cost->text());
        header->addWidget(cost);
    }
    column->addLayout(header);

    // Markdown shown as it came: plain text, never rendered.
    auto* text = new WrappingLabel(*m_item.enrichmentText, content);
    text->setObjectName(QStringLiteral("EnrichmentResultText"));
    text->setTextFormat(Qt::PlainText);
    QFont body = font();
    // The size is 12/13 of the block's font, so 13 pt becomes 12 pt. A font sized in pixels
    // reports a point size of -1, and then 9 pt is used instead.
    body.setPointSizeF(body.pointSizeF() > 0 ? body.pointSizeF() * 12.0 / 13.0 : 9.0);
    text->setFont(body);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setAccessibleName(QStringLiteral("AI enrichment"));
    column->addWidget(text);
}

void EnrichmentLogStatusView::updateRetryButton() {
    if (!m_retryButton) return;
    m_retryButton->setText(m_retrying ? QStringLiteral("Retrying…") : QStringLiteral("Retry Enrichment"));
    m_retryButton->setAccessibleName(m_retryButton->text());
    m_retryButton->setEnabled(!m_retrying);
}

void EnrichmentLogStatusView::retryEnrichment() {
    // A second call during a retry is ignored; the button is also disabled meanwhile.
    if (m_retrying) return;
    m_retrying = true;
    updateRetryButton();
    // Everything the retry needs is copied now: marking the entry pending posts
    // "UsageStatsUpdated", and the list may destroy this block in answer.
    const QUuid itemID = m_item.id;
    const QString text = m_item.text;
    const QList<EnrichmentType> types = enabledEnrichmentTypes();
    // The QPointer turns null if the block is destroyed, and then the final callback skips
    // finishRetry.
    QPointer<EnrichmentLogStatusView> self(this);
    // From this call on, only the copied locals and `self` are used, never the members.
    UsageTracker::markEnrichmentPending(itemID);
    // The outer callback hands the outcome to deliverEnrichmentResult to record it against the
    // entry. Only the inner callback, after that recording, ends the retry state.
    AIEnrichmentService::shared().enrich(text, types, [itemID, self](const AIEnrichmentService::Outcome& outcome) {
        AIEnrichmentService::shared().deliverEnrichmentResult(outcome, itemID, [self](const AIEnrichmentService::Outcome&) {
            if (self) self->finishRetry();
        });
    });
}

void EnrichmentLogStatusView::finishRetry() {
    // Clearing the flag and relabelling re-enables the button, if the current layout has one.
    m_retrying = false;
    updateRetryButton();
}
