/*
 * Builds two sections of usage figures. ProviderPricingSection lists each TranscriptionProvider
 * with its label, its price, this month's figure and its all-time figure. Its header shows a month
 * estimate, which moves between the title's line and a line of its own to fit the width.
 * DictationLengthSection rebuilds one row per engine from the view's history each time the history
 * changes: the engine name, the longest completed dictation, a count and any warnings. When there
 * are no summaries it shows an empty-state caption instead. Both sections redraw once at
 * construction and then on PreferencesView signals.
 */
#include "ui/preferences/UsageScienceSections.h"

#include "history/UsageTracker.h"
#include "platform/PlatformTexts.h"
#include "ui/controls/ElidedLabel.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/preferences/CostHistoryTexts.h"
#include "ui/preferences/PreferencesView.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

using PreferencesStyle::NamedColor;

namespace {

QLabel* smallLabel(const QString& text, NamedColor tone, bool monospacedDigits, QWidget* parent,
                   QFont::Weight weight = QFont::Normal) {
    auto* label = new PreferencesStyle::ToneLabel(text, tone, parent);
    // The system font's digits share one width, so figures line up without a fixed-pitch font.
    Q_UNUSED(monospacedDigits);
    QFont f = label->font();
    // Every small label uses a fixed 9 pt size; the weight is the only font setting callers can
    // choose.
    f.setPointSizeF(9);
    f.setWeight(weight);
    label->setFont(f);
    return label;
}

QLabel* semiboldCaption(const QString& text, QWidget* parent) {
    auto* label = new PreferencesStyle::ToneLabel(text, NamedColor::Primary, parent);
    QFont f = PreferencesStyle::font(PreferencesStyle::FontRole::Caption, label->font());
    // Caption font at DemiBold, used for the provider names.
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

// A row: name on the left, at least 8 px of space, the figures on the right.
QHBoxLayout* figureRow() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    return row;
}

}  // namespace

ProviderPricingSection::ProviderPricingSection(PreferencesView& view, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    // Grid layout: the title sits at (0,0) and column 1 stretches. The estimate goes into column 2
    // or onto row 1, as placeEstimate decides.
    m_header = new QGridLayout;
    m_header->setContentsMargins(0, 0, 0, 0);
    m_header->setVerticalSpacing(2);
    m_title = PreferencesStyle::sectionTitle(QStringLiteral("Provider Pricing & This Month"), this);
    // The estimate is not added to the grid here. placeEstimate places it on the first redraw,
    // because indexOf is still -1 at that point.
    m_estimate = new PreferencesStyle::ToneLabel(QString(), NamedColor::Green, this);
    m_estimate->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption, m_estimate->font()));
    m_estimate->setAccessibleName(QStringLiteral("Estimated this month"));
    m_header->addWidget(m_title, 0, 0);
    m_header->setColumnStretch(1, 1);
    stack->addLayout(m_header);

    // Labels are appended in allCases order, so m_month[i] and m_allTime[i] belong to the same
    // provider.
    for (TranscriptionProvider provider : TranscriptionProvider::allCases()) {
        auto* entry = new QVBoxLayout;
        entry->setContentsMargins(0, 2, 0, 2);
        entry->setSpacing(2);
        auto* first = figureRow();
        first->addWidget(semiboldCaption(CostHistoryTexts::pricingLabel(provider), this));
        first->addStretch();
        first->addSpacing(8);
        QLabel* month = smallLabel(QString(), NamedColor::Primary, true, this);
        month->setAccessibleName(CostHistoryTexts::pricingLabel(provider) + QStringLiteral(" this month"));
        first->addWidget(month);
        entry->addLayout(first);
        auto* second = figureRow();
        second->addWidget(smallLabel(CostHistoryTexts::priceText(provider), NamedColor::Secondary, false, this));
        second->addStretch();
        second->addSpacing(8);
        QLabel* allTime = smallLabel(QString(), NamedColor::Primary, true, this);
        allTime->setAccessibleName(CostHistoryTexts::pricingLabel(provider) + QStringLiteral(" all time"));
        second->addWidget(allTime);
        entry->addLayout(second);
        stack->addLayout(entry);
        m_month.append(month);
        m_allTime.append(allTime);
    }
    QLabel* footnote = smallLabel(QStringLiteral("Estimates use the rates shown above; taxes, free tiers, negotiated "
                                                 "pricing, and provider-side rounding are not included."),
                                  NamedColor::Secondary, false, this);
    footnote->setWordWrap(true);
    stack->addWidget(footnote);

    // Usage changes come with every refresh of the view's figures.
    for (auto signal : {&PreferencesView::historyChanged, &PreferencesView::totalCostChanged,
                        &PreferencesView::totalDurationChanged})
        connect(&view, signal, this, &ProviderPricingSection::redraw);
    redraw();
}

void ProviderPricingSection::redraw() {
    const QList<ProviderUsageSummary> month = UsageTracker::currentMonthSummaries();
    m_estimate->setText(CostHistoryTexts::monthEstimate(month));
    // Pairs by position: the i-th month summary fills the i-th pair of labels. Labels beyond the
    // shorter of the two lists keep their text.
    for (int i = 0; i < month.size() && i < m_month.size(); ++i) {
        m_month[i]->setText(CostHistoryTexts::monthLine(month[i]));
        // The all-time figure is looked up by the summary's own provider, not by the index.
        m_allTime[i]->setText(CostHistoryTexts::allTimeLine(UsageTracker::allTimeSummary(month[i].provider)));
    }
    // Runs after the text changes, because the estimate's width, and so its placement, depends on
    // its text.
    placeEstimate();
}

void ProviderPricingSection::resizeEvent(QResizeEvent* event) {
    // The base class handles the resize first; then the placement is decided against the new
    // width.
    QWidget::resizeEvent(event);
    placeEstimate();
}

void ProviderPricingSection::placeEstimate() {
    // The one-line header when title, space and estimate fit; otherwise two lines.
    const int needed = m_title->sizeHint().width() + 16 + m_estimate->sizeHint().width();
    // A zero width (not yet laid out) counts as fitting, so the first placement is on one line.
    const bool below = width() > 0 && needed > width();
    // Returns early when the placement is unchanged and the estimate is already in the grid.
    if (below == m_estimateBelow && m_header->indexOf(m_estimate) >= 0) return;
    m_estimateBelow = below;
    m_header->removeWidget(m_estimate);
    // Below: row 1, spanning three columns, aligned left. Beside: row 0, column 2, aligned right.
    if (below) m_header->addWidget(m_estimate, 1, 0, 1, 3, Qt::AlignLeft);
    else m_header->addWidget(m_estimate, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
}

DictationLengthSection::DictationLengthSection(PreferencesView& view, QWidget* parent) : QWidget(parent), m_view(view) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(7);
    stack->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Dictation Length Science"), this));
    stack->addWidget(PreferencesStyle::caption(
        QStringLiteral("The Vellicor now measures the captured audio and processing time for every completed dictation. "
                       "Local Whisper also reports how much audio it analyzed and where its recognized text begins "
                       "and ends."),
        this));
    m_empty = PreferencesStyle::caption(
        QStringLiteral("No measured dictations yet. New recordings will begin building evidence here."), this);
    // The empty-state caption is shown only while there are no summaries; redraw switches it.
    stack->addWidget(m_empty);
    m_rowStack = new QVBoxLayout;
    m_rowStack->setContentsMargins(0, 0, 0, 0);
    m_rowStack->setSpacing(7);
    stack->addLayout(m_rowStack);
    QLabel* footnote = smallLabel(QStringLiteral("These are completed recordings, not promised limits. Interrupted and "
                                                 "failed attempts will be added to the study as the beta produces more "
                                                 "evidence."),
                                  NamedColor::Secondary, false, this);
    footnote->setWordWrap(true);
    stack->addWidget(footnote);
    connect(&view, &PreferencesView::historyChanged, this, &DictationLengthSection::redraw);
    redraw();
}

void DictationLengthSection::redraw() {
    // The view's history is the stored history as last reloaded; decoding it again here
    // would only repeat that work on the GUI thread.
    const QList<DictationLengthSummary> summaries = UsageTracker::dictationLengthSummaries(m_view.history());
    // Rows are deleted and rebuilt on every redraw. A deleted widget also leaves m_rowStack and
    // takes its children with it.
    qDeleteAll(m_rows);
    m_rows.clear();
    m_empty->setVisible(summaries.isEmpty());
    for (const DictationLengthSummary& summary : summaries) {
        auto* row = new QWidget(this);
        const QString engine = PlatformTexts::engineDisplayName(summary.engine);
        row->setAccessibleName(engine);
        auto* line = figureRow();
        row->setLayout(line);
        // The name has stretch 1, so when width runs short the name gives way and the figures keep
        // their width.
        auto* name = new ElidedLabel(row);
        name->setFullText(engine);
        QFont nameFont = PreferencesStyle::font(PreferencesStyle::FontRole::Caption, name->font());
        nameFont.setWeight(QFont::DemiBold);
        name->setFont(nameFont);
        // Fixed object names, "engine" here and "warnings" below, let the parts of each row be
        // found by name.
        name->setObjectName(QStringLiteral("engine"));
        line->addWidget(name, 1);
        line->addSpacing(8);
        line->addWidget(smallLabel(CostHistoryTexts::longestCompleted(summary), NamedColor::Primary, true, row));
        line->addWidget(smallLabel(CostHistoryTexts::measuredCount(summary), NamedColor::Secondary, false, row));
        const QString warnings = CostHistoryTexts::warningCount(summary);
        // The warnings label is added only when the warning text is not empty. With no warnings, a
        // row holds just the name and two figure labels.
        if (!warnings.isEmpty()) {
            QLabel* label = smallLabel(warnings, NamedColor::Red, false, row, QFont::DemiBold);
            label->setObjectName(QStringLiteral("warnings"));
            line->addWidget(label);
        }
        m_rowStack->addWidget(row);
        m_rows.append(row);
    }
}
