#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "ui/controls/PreferencesStyle.h"

class QLabel;
class QWidget;

// Fonts, colours and symbol labels of the history card and its blocks.
namespace HistoryCardStyle {
enum class Tone { primary, secondary, green, red, accent, separator };

PreferencesStyle::NamedColor named(Tone tone);
QFont font(double pointSize, QFont::Weight weight = QFont::Normal);
QColor colour(const QWidget* widget, Tone tone, double opacity = 1.0);
// A plain-text label in the given font and tone.
QLabel* label(const QString& text, double pointSize, QFont::Weight weight, Tone tone, QWidget* parent = nullptr);
void setTone(QLabel* label, Tone tone);
// A small icon of the named symbol beside `text`, in one row widget; the symbol name is
// kept as the row's "symbol" property.
QWidget* symbolLabel(const QString& symbol, const QString& text, double pointSize, QFont::Weight weight, Tone tone,
                     QLabel** textLabel = nullptr, QWidget* parent = nullptr);
}  // namespace HistoryCardStyle
