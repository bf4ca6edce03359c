#pragma once

#include "ui/controls/PreferencesStyle.h"

#include <QString>

class QVBoxLayout;
class QWidget;
class SymbolView;

// Building blocks of the General and Providers sections, on top of PreferencesStyle.
namespace SectionLayout {

// The section's own leading-aligned column with the given spacing.
QVBoxLayout* column(QWidget* section, int spacing);

// A symbol and a wrapping caption-size text beside it, both in one tone. The text label
// keeps the symbol name; `label` and `icon` receive the parts when asked for.
QWidget* symbolLine(const QString& symbol, const QString& text, PreferencesStyle::NamedColor tone, QWidget* parent,
                    PreferencesStyle::ToneLabel** label = nullptr, SymbolView** icon = nullptr);

// A wrapping text one size below the caption.
PreferencesStyle::ToneLabel* smallCaption(const QString& text, QWidget* parent,
                                          PreferencesStyle::NamedColor tone = PreferencesStyle::NamedColor::Secondary);

}  // namespace SectionLayout
