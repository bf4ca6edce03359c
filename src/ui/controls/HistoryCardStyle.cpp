#include "ui/controls/HistoryCardStyle.h"

#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/controls/WrappingLabel.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QFontMetricsF>
#include <cmath>

namespace HistoryCardStyle {

PreferencesStyle::NamedColor named(Tone tone) {
    using PreferencesStyle::NamedColor;
    switch (tone) {
    case Tone::primary: return NamedColor::Primary;
    case Tone::green: return NamedColor::Green;
    case Tone::red: return NamedColor::Red;
    case Tone::accent: return NamedColor::Accent;
    case Tone::secondary:
    case Tone::separator: break;
    }
    return NamedColor::Secondary;
}

QFont font(double pointSize, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    return f;
}

namespace {

const char* const kToneProperty = "historyCardTone";

// Tones derive from the application's palette, the one the light and dark looks set: a
// toned label's own palette holds the colour its tone gave it, and while a new look spreads
// through the widgets a parent's palette may still be the old one.
QPalette lookPalette(const QWidget* widget) {
    return widget ? QApplication::palette(widget) : QApplication::palette();
}

void applyTone(QLabel* label, Tone tone) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour(label, tone));
    label->setPalette(p);
}

// Derives a toned label's colour again whenever its palette changes, so switching between
// the light and dark looks never leaves dark text on a dark card.
class ToneKeeper : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange)
            if (auto* label = qobject_cast<QLabel*>(watched))
                if (const QVariant tone = label->property(kToneProperty); tone.isValid())
                    applyTone(label, Tone(tone.toInt()));
        return false;
    }
};

ToneKeeper* toneKeeper() {
    static ToneKeeper* keeper = new ToneKeeper(qApp);
    return keeper;
}

}  // namespace

QColor colour(const QWidget* widget, Tone tone, double opacity) {
    const QPalette palette = lookPalette(widget);
    QColor c = tone == Tone::separator ? palette.color(QPalette::Mid) : PreferencesStyle::color(named(tone), palette);
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

void setTone(QLabel* label, Tone tone) {
    if (!label->property(kToneProperty).isValid()) label->installEventFilter(toneKeeper());
    label->setProperty(kToneProperty, int(tone));
    applyTone(label, tone);
}

QLabel* label(const QString& text, double pointSize, QFont::Weight weight, Tone tone, QWidget* parent) {
    auto* l = new WrappingLabel(parent);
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
    const int size = int(std::lround(QFontMetricsF(font(pointSize, weight)).height() * 0.9));
    auto* icon = new SymbolView(symbol, named(tone), size, row);
    icon->setObjectName(QStringLiteral("symbol"));
    layout->addWidget(icon, 0, Qt::AlignTop);
    QLabel* t = label(text, pointSize, weight, tone, row);
    layout->addWidget(t);
    layout->addStretch();
    if (textLabel) *textLabel = t;
    return row;
}

}  // namespace HistoryCardStyle
