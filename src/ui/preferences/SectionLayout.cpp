/*
 * Builds the small shared pieces of preference sections: a vertical column with no margins that
 * keeps its content at the top left, a line with a symbol and a caption in one tone, and a caption
 * one point smaller than usual. symbolLine returns the line widget and can also hand back its
 * label and icon through optional out-pointers.
 */
#include "ui/preferences/SectionLayout.h"

#include "ui/preferences/SymbolIcon.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace SectionLayout {

QVBoxLayout* column(QWidget* section, int spacing) {
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return layout;
}

// Either out-pointer may be null. When one is given, it receives the created label or icon, so the
// caller can change its text or tone later.
QWidget* symbolLine(const QString& symbol, const QString& text, PreferencesStyle::NamedColor tone, QWidget* parent,
                    PreferencesStyle::ToneLabel** label, SymbolView** icon) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* view = new SymbolView(symbol, tone, 13, line);
    // The icon is aligned to the top, so it stays beside the first line when the caption wraps.
    layout->addWidget(view, 0, Qt::AlignTop);
    auto* words = new PreferencesStyle::ToneLabel(text, tone, line);
    words->setWordWrap(true);
    words->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption));
    words->setProperty(SymbolIcon::kSymbolProperty, symbol);
    layout->addWidget(words, 1);
    if (label) *label = words;
    if (icon) *icon = view;
    return line;
}

PreferencesStyle::ToneLabel* smallCaption(const QString& text, QWidget* parent, PreferencesStyle::NamedColor tone) {
    auto* label = new PreferencesStyle::ToneLabel(text, tone, parent);
    label->setWordWrap(true);
    QFont font = PreferencesStyle::font(PreferencesStyle::FontRole::Caption);
    // Takes one point off the caption size, e.g. an 11 pt caption becomes 10 pt.
    font.setPointSizeF(font.pointSizeF() - 1);
    label->setFont(font);
    return label;
}

}  // namespace SectionLayout
