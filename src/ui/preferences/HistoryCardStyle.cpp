/*
 * Helpers that give history cards their fonts, colours and labels. Fonts start from the
 * application font with a chosen size and weight. Colours come from a named tone, read from the
 * widget's palette or the application's, with alpha scaled by an opacity. label and symbolLabel
 * build plain-text labels in one call, the latter in a row after a symbol label.
 */
#include "ui/preferences/HistoryCardStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

namespace HistoryCardStyle {

QFont font(double pointSize, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    return f;
}

QColor colour(const QWidget* widget, Tone tone, double opacity) {
    // A null widget falls back to the application palette.
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    QColor c;
    switch (tone) {
    case Tone::primary: c = palette.color(QPalette::WindowText); break;
    case Tone::secondary: c = palette.color(QPalette::PlaceholderText); break;
    case Tone::green: c = QColor(0x28, 0xa7, 0x45); break;
    case Tone::red: c = QColor(0xe0, 0x30, 0x28); break;
    case Tone::accent: c = palette.color(QPalette::Highlight); break;
    case Tone::separator: c = palette.color(QPalette::Mid); break;
    }
    // Opacity multiplies the colour's own alpha: an opaque colour at 0.5 ends at 0.5, and a
    // half-transparent one ends at 0.25.
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

void setTone(QLabel* label, Tone tone) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour(label, tone));
    label->setPalette(p);
}

QLabel* label(const QString& text, double pointSize, QFont::Weight weight, Tone tone, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font(pointSize, weight));
    setTone(l, tone);
    return l;
}

QWidget* symbolLabel(const QString& symbol, const QString& text, double pointSize, QFont::Weight weight, Tone tone,
                     QLabel** textLabel, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setProperty("symbol", symbol);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("symbol"));
    icon->setProperty("symbol", symbol);
    layout->addWidget(icon);
    QLabel* t = label(text, pointSize, weight, tone, row);
    layout->addWidget(t);
    layout->addStretch();
    // textLabel is optional; when given, it receives the text label so the caller can change it
    // later.
    if (textLabel) *textLabel = t;
    return row;
}

}  // namespace HistoryCardStyle
