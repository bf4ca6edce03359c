#include "ui/controls/SectionLayout.h"

#include "ui/controls/SymbolIcon.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace SectionLayout {

QVBoxLayout* column(QWidget* section, int spacing) {
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // No alignment on the column itself: an aligned layout is held to its size hint, which cuts
    // off wrapped captions once the page is narrower than their hint. Controls that must keep
    // their own width are aligned one by one.
    return layout;
}

QWidget* symbolLine(const QString& symbol, const QString& text, PreferencesStyle::NamedColor tone, QWidget* parent,
                    PreferencesStyle::ToneLabel** label, SymbolView** icon) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* view = new SymbolView(symbol, tone, 13, line);
    layout->addWidget(view, 0, Qt::AlignTop);
    auto* words = new PreferencesStyle::ToneLabel(text, tone, line);
    words->setWordWrap(true);
    words->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption));
    words->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    words->setProperty(SymbolIcon::kSymbolProperty, symbol);
    PreferencesStyle::expandHorizontally(words);
    layout->addWidget(words, 1);
    if (label) *label = words;
    if (icon) *icon = view;
    return line;
}

PreferencesStyle::ToneLabel* smallCaption(const QString& text, QWidget* parent, PreferencesStyle::NamedColor tone) {
    auto* label = new PreferencesStyle::ToneLabel(text, tone, parent);
    label->setWordWrap(true);
    QFont font = PreferencesStyle::font(PreferencesStyle::FontRole::Caption);
    font.setPointSizeF(font.pointSizeF() - 1);
    label->setFont(font);
    PreferencesStyle::expandHorizontally(label);
    return label;
}

}  // namespace SectionLayout
