#pragma once

#include <QColor>
#include <QLabel>
#include <QPalette>

class QFrame;

// The few looks every preferences page shares: section titles, captions in the secondary
// colour, orange warnings and dividers, and the named colours of the window. Colours come
// from the palette, so light and dark both work and follow appearance changes.
namespace PreferencesStyle {

enum class NamedColor { Primary, Secondary, Accent, Green, Orange, Red, Blue, Purple, Yellow, Indigo, LiveGreen };

// The named colour for the palette's scheme (dark when the window colour is dark).
QColor color(NamedColor name, const QPalette& palette);
bool isDark(const QPalette& palette);

enum class FontRole { Body, Headline, Title2, Title3, Callout, Caption, LargeTitle };
QFont font(FontRole role, const QFont& base = {});

// A label painted in one named colour, repainted when the palette changes.
class ToneLabel : public QLabel {
    Q_OBJECT
public:
    explicit ToneLabel(const QString& text, NamedColor tone, QWidget* parent = nullptr);
    NamedColor tone() const { return m_tone; }
    void setTone(NamedColor tone);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();
    NamedColor m_tone;
    bool m_applying = false;
};

// A label on a faint rounded tint, drawn from the palette at each paint so the tint and the
// text follow a look switch at once. (A style sheet would not: the label would keep the
// colours of the look it was set in until it was polished again.)
class TintedLabel : public QLabel {
public:
    enum class Tint { Accent, Neutral };
    explicit TintedLabel(Tint tint, int cornerRadius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tint m_tint;
    int m_cornerRadius;
};

// The line that tells a hotkey's gesture: plain wrapping text in the callout font, medium
// weight, on the accent's tint.
QLabel* gestureLine(QWidget* parent = nullptr);

// `tone`, lightened or darkened as little as it takes to read at kReadableContrast on
// `background` (the named colours are chosen against the window; a button is lighter or darker).
constexpr double kReadableContrast = 4.5;
QColor readableOn(const QColor& tone, const QColor& background);

// Keeps one role of a widget's palette in a named colour, now and after every look switch.
// A colour put into a widget's palette once stays when the application's palette changes.
// A text role's colour reads at kReadableContrast on the background it is drawn on (a
// button's text on the button).
void keepRole(QWidget* widget, QPalette::ColorRole role, NamedColor tone);

// Headline-font section title.
QLabel* sectionTitle(const QString& text, QWidget* parent = nullptr);
// Caption-font explanation in the secondary colour, wrapping over as many lines as it needs.
QLabel* caption(const QString& text, QWidget* parent = nullptr);
// An orange warning line that wraps.
QLabel* warning(const QString& text, QWidget* parent = nullptr);
// Lets a widget take all the width offered, keeping a wrapping label's height-for-width
// (a plain size policy would drop it and clip or stretch the text).
void expandHorizontally(QWidget* widget);
// A horizontal divider between sections.
QFrame* divider(QWidget* parent = nullptr);
// A vertical divider.
QFrame* verticalDivider(QWidget* parent = nullptr);

}  // namespace PreferencesStyle
