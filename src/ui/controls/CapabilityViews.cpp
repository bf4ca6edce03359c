/*
 * Turns an engine's descriptive texts into rows of a symbol beside a wrapping caption.
 * Capabilities::detailItems builds titled sections from a full option, and summaryItems builds
 * untitled ones from an engine id; itemRow renders each item. CapabilityDetailsView renders its
 * list once. ProviderCapabilitySummaryView keeps the engine id and rebuilds its rows whenever
 * setEngine changes it. The colour of the tradeoff item and the symbol of the privacy item depend
 * on the engine id.
 */
#include "ui/controls/CapabilityViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/controls/SymbolIcon.h"

using PreferencesStyle::NamedColor;

namespace {

// Engine id 2 gets orange tradeoff symbols; every other id, known or not, gets the secondary tone.
NamedColor tradeoffTone(qint64 engineID) { return engineID == 2 ? NamedColor::Orange : NamedColor::Secondary; }

QString privacySymbol(qint64 engineID) {
    // Ids 1 and 4 get the lock symbol; all other ids get the network symbol.
    return engineID == 1 || engineID == 4 ? QStringLiteral("lock.fill") : QStringLiteral("network");
}

// The icon beside a wrapping text, top-aligned; the text is in `textTone`.
QWidget* itemRow(const CapabilityItem& item, NamedColor textTone, bool titled) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new SymbolView(item.symbol, item.tone, 13);
    auto* iconColumn = new QVBoxLayout;
    // The 2-pixel top margin and the trailing stretch hold the icon level with the first line when
    // the text wraps onto several lines.
    iconColumn->setContentsMargins(0, 2, 0, 0);
    iconColumn->addWidget(icon);
    iconColumn->addStretch();
    layout->addLayout(iconColumn);
    auto* label = new PreferencesStyle::ToneLabel(QString(), textTone);
    label->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption, label->font()));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (titled) {
        // Our own texts, escaped: the title in semibold flows straight into the text.
        label->setTextFormat(Qt::RichText);
        label->setText(QStringLiteral("<span style=\"font-weight:600\">%1: </span>%2")
                           .arg(item.title.toHtmlEscaped(), item.text.toHtmlEscaped()));
        // The accessible name carries the plain title and text, without the markup used for
        // display.
        label->setAccessibleName(item.title + QStringLiteral(": ") + item.text);
    } else {
        label->setText(item.text);
        label->setAccessibleName(item.text);
    }
    PreferencesStyle::expandHorizontally(label);
    // With stretch 1, the label takes all the width the icon leaves.
    layout->addWidget(label, 1);
    return row;
}

}  // namespace

namespace Capabilities {

QList<CapabilityItem> detailItems(const TranscriptionEngineOption& option) {
    // The order here is the order drawn. The last item has an empty title, so the details view
    // draws it as an untitled footer.
    return {
        {QStringLiteral("Settings it controls"), QStringLiteral("slider.horizontal.3"), NamedColor::Accent, option.controls},
        {QStringLiteral("Why choose it"), QStringLiteral("checkmark.circle.fill"), NamedColor::Green, option.strengths},
        {QStringLiteral("Keep in mind"), QStringLiteral("exclamationmark.circle.fill"), tradeoffTone(option.id),
         option.tradeoffs},
        {QStringLiteral("Languages it can hear"), QStringLiteral("ear"), NamedColor::Blue, option.languageSupport},
        {QStringLiteral("Translation afterward"), QStringLiteral("character.bubble"), NamedColor::Purple,
         option.translationSupport},
        {QString(), privacySymbol(option.id), NamedColor::Secondary, option.privacyAndCost},
    };
}

QList<CapabilityItem> summaryItems(qint64 engineID) {
    const std::optional<TranscriptionEngineOption> option = TranscriptionEngineOption::find(engineID);
    // An id with no option yields an empty list, so the summary view shows no rows at all.
    if (!option) return {};
    return {
        {QString(), QStringLiteral("checkmark.circle.fill"), NamedColor::Green, option->strengths},
        {QString(), QStringLiteral("exclamationmark.circle.fill"), tradeoffTone(engineID), option->tradeoffs},
        {QString(), QStringLiteral("ear"), NamedColor::Blue, option->languageSupport},
        {QString(), QStringLiteral("character.bubble"), NamedColor::Purple, option->translationSupport},
        {QString(), privacySymbol(engineID), NamedColor::Secondary, option->privacyAndCost},
    };
}

}  // namespace Capabilities

CapabilityDetailsView::CapabilityDetailsView(const TranscriptionEngineOption& option, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("CapabilityDetailsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 0, 10, 10);
    column->setSpacing(7);
    for (const CapabilityItem& item : Capabilities::detailItems(option))
        column->addWidget(itemRow(item, NamedColor::Secondary, !item.title.isEmpty()));
}

ProviderCapabilitySummaryView::ProviderCapabilitySummaryView(qint64 engineID, QWidget* parent)
    : QWidget(parent), m_engine(engineID) {
    setObjectName(QStringLiteral("ProviderCapabilitySummaryView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    rebuild();
}

void ProviderCapabilitySummaryView::setEngine(qint64 engineID) {
    // The same id keeps the current rows as they are.
    if (engineID == m_engine) return;
    m_engine = engineID;
    rebuild();
}

void ProviderCapabilitySummaryView::rebuild() {
    QLayout* column = layout();
    // takeAt(0) until the layout is empty removes every entry. The widget and its layout item are
    // deleted separately, because taking an item out of a layout does not delete its widget. The
    // layout itself stays, with the margins and spacing set in the constructor.
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Unlike the details, summary rows draw their text in each item's own tone.
    for (const CapabilityItem& item : Capabilities::summaryItems(m_engine)) column->addWidget(itemRow(item, item.tone, false));
}
