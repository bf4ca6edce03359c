/*
 * Maps named colours and font roles onto the current palette and base font, and builds the small
 * widgets every preferences page shares from them. Colours are picked per look through isDark, and
 * readableOn nudges a colour toward white or black until it reaches the WCAG contrast target on
 * what it is drawn on. ToneLabel and RoleKeeper both reapply their colour when a palette change
 * reaches their widget, and each stops the palette change its own setPalette raises from looping.
 * The factory functions return parented labels and frames set to plain text or plain lines.
 */
#include "ui/controls/PreferencesStyle.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>

namespace PreferencesStyle {

// Lightness runs 0 to 255, so a window colour below mid grey counts as the dark look.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// Green, orange and red are also text colours: each stands out at least 4.5:1 from the
// window and the page's boxes in its look.
QColor color(NamedColor name, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (name) {
    // Primary is read from the application's palette, not from the palette passed in.
    case NamedColor::Primary: return QApplication::palette().color(QPalette::WindowText);
    case NamedColor::Secondary: return palette.color(QPalette::PlaceholderText);
    case NamedColor::Accent: return palette.color(QPalette::Highlight);
    case NamedColor::Purple: return dark ? QColor(0xBF, 0x5A, 0xF2) : QColor(0x8E, 0x44, 0xAD);
    case NamedColor::Green: return dark ? QColor(0x32, 0xD7, 0x4B) : QColor(0x0E, 0x5C, 0x26);
    case NamedColor::Orange: return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0x9A, 0x4F, 0x00);
    case NamedColor::Red: return dark ? QColor(0xFF, 0x69, 0x61) : QColor(0xD7, 0x00, 0x15);
    case NamedColor::Blue: return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
    case NamedColor::Yellow: return dark ? QColor(0xFF, 0xD6, 0x0A) : QColor(0xB2, 0x8A, 0x00);
    case NamedColor::Indigo: return dark ? QColor(0x5E, 0x5C, 0xE6) : QColor(0x58, 0x56, 0xD6);
    case NamedColor::LiveGreen: return QColor::fromRgbF(0.58f, 1.0f, 0.04f);
    }
    // Reached only for a value outside the listed enumerators.
    return palette.color(QPalette::WindowText);
}

namespace {
// WCAG's relative luminance and contrast ratio.
double luminance(const QColor& colour) {
    // Linearises one sRGB channel in 0..1 before the channels are weighted.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double first = luminance(a);
    const double second = luminance(b);
    // The ratio runs from 1 for equal luminances up to 21 for white on black: (1 + 0.05) / (0 +
    // 0.05).
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}
}  // namespace

QColor readableOn(const QColor& tone, const QColor& background) {
    // Mixes toward white on a dark background and toward black otherwise, since that is the
    // direction that can raise the contrast.
    const QColor toward = luminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
    constexpr int kSteps = 40;
    // Forty steps of 2.5 % each; step 0 is the tone itself, so a tone that already reads comes
    // back unchanged, and step 20 is halfway to white or black.
    for (int step = 0; step < kSteps; ++step) {
        const double t = double(step) / kSteps;
        const QColor mixed = QColor::fromRgbF(float(tone.redF() + (toward.redF() - tone.redF()) * t),
                                              float(tone.greenF() + (toward.greenF() - tone.greenF()) * t),
                                              float(tone.blueF() + (toward.blueF() - tone.blueF()) * t));
        if (contrast(mixed, background) >= kReadableContrast) return mixed.toRgb();
    }
    // No step up to 39/40 reached the target, so the pure end colour is used.
    return toward;
}

QFont font(FontRole role, const QFont& base) {
    QFont result = base;
    // pointSizeF is not positive when the font is sized in pixels; 10 pt is then the base, so a
    // Caption becomes 8.8 pt.
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    switch (role) {
    case FontRole::Body: break;
    // Headline keeps the base size and only raises the weight.
    case FontRole::Headline: result.setWeight(QFont::DemiBold); break;
    case FontRole::Title2: result.setPointSizeF(size * 1.35); break;
    case FontRole::Title3: result.setPointSizeF(size * 1.2); break;
    case FontRole::Callout: result.setPointSizeF(size * 0.95); break;
    case FontRole::Caption: result.setPointSizeF(size * 0.88); break;
    case FontRole::LargeTitle: result.setPointSizeF(size * 2.0); break;
    }
    return result;
}

ToneLabel::ToneLabel(const QString& text, NamedColor tone, QWidget* parent) : QLabel(text, parent), m_tone(tone) {
    setTextFormat(Qt::PlainText);
    applyTone();
}

void ToneLabel::setTone(NamedColor tone) {
    m_tone = tone;
    applyTone();
}

void ToneLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    const QEvent::Type type = event->type();
    // A new parent can bring a different palette, so the tone is put back then as well.
    if (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange || type == QEvent::ParentChange)
        applyTone();
}

void ToneLabel::applyTone() {
    // setPalette below raises a PaletteChange that re-enters changeEvent; the flag stops that from
    // recursing.
    if (m_applying) return;
    m_applying = true;
    // Only the text role is ours; every other role keeps following the window.
    QPalette own = palette();
    own.setColor(QPalette::WindowText, color(m_tone, own));
    // Text mirrors WindowText so whichever role the style draws with shows the tone.
    own.setColor(QPalette::Text, own.color(QPalette::WindowText));
    setPalette(own);
    m_applying = false;
}

TintedLabel::TintedLabel(Tint tint, int cornerRadius, QWidget* parent)
    : QLabel(parent), m_tint(tint), m_cornerRadius(cornerRadius) {}

void TintedLabel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = m_tint == Tint::Accent ? palette().color(QPalette::Highlight) : QColor(128, 128, 128);
    // Alpha 20 of 255 is about 8 % accent; the neutral grey gets 26, about 10 %.
    tint.setAlpha(m_tint == Tint::Accent ? 20 : 26);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    // The painter is ended before QLabel opens its own painter on the same widget to draw the
    // text.
    painter.end();
    QLabel::paintEvent(event);
}

QLabel* gestureLine(QWidget* parent) {
    auto* label = new TintedLabel(TintedLabel::Tint::Accent, 8, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMargin(8);
    QFont callout = font(FontRole::Callout, label->font());
    callout.setWeight(QFont::Medium);
    label->setFont(callout);
    return label;
}

namespace {
// Puts the role's colour back whenever the widget's palette changes: the application's
// palette (a look switch) or the parent's reaches the widget as a PaletteChange.
class RoleKeeper : public QObject {
public:
    // Parented to the widget, so the keeper is deleted together with it.
    RoleKeeper(QWidget* widget, QPalette::ColorRole role, NamedColor tone)
        : QObject(widget), m_widget(widget), m_role(role), m_tone(tone) {
        widget->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == m_widget && (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange))
            apply();
        // Returning false lets the widget still handle the event itself.
        return false;
    }

private:
    void apply() {
        // The look's palette, not the widget's own: while a new look spreads through the
        // widgets, a parent's palette may still be the old one.
        const QPalette look = QApplication::palette(m_widget);
        QColor wanted = color(m_tone, look);
        if (const std::optional<QPalette::ColorRole> under = background(m_role)) {
            QColor drawnOn = look.color(*under);
            // The style paints a dark button's face lighter than its palette colour (Fusion
            // lightens it, and more towards its top, and smoothed small text never quite reaches
            // its colour): the text is made to read on half as light again.
            if (m_role == QPalette::ButtonText && isDark(look)) drawnOn = drawnOn.lighter(150);
            wanted = readableOn(wanted, drawnOn);
        }
        // A second apply after the change made here finds the colour equal and returns, so the
        // filter does not loop.
        if (m_widget->palette().color(m_role) == wanted) return;  // also ends the change this makes
        QPalette own = m_widget->palette();
        own.setColor(m_role, wanted);
        m_widget->setPalette(own);
    }

    // What a text role is drawn on.
    static std::optional<QPalette::ColorRole> background(QPalette::ColorRole role) {
        switch (role) {
        case QPalette::ButtonText: return QPalette::Button;
        case QPalette::WindowText: return QPalette::Window;
        case QPalette::Text: return QPalette::Base;
        default: return std::nullopt;
        }
    }

    QWidget* m_widget;
    QPalette::ColorRole m_role;
    NamedColor m_tone;
};
}  // namespace

// The keeper owns itself through its QObject parent; the caller keeps nothing.
void keepRole(QWidget* widget, QPalette::ColorRole role, NamedColor tone) { new RoleKeeper(widget, role, tone); }

QLabel* sectionTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(FontRole::Headline, label->font()));
    label->setAccessibleName(text);
    return label;
}

namespace {
QLabel* wrappingCaption(const QString& text, NamedColor tone, QWidget* parent) {
    auto* label = new ToneLabel(text, tone, parent);
    label->setFont(font(FontRole::Caption, label->font()));
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}
}  // namespace

QLabel* caption(const QString& text, QWidget* parent) { return wrappingCaption(text, NamedColor::Secondary, parent); }

QLabel* warning(const QString& text, QWidget* parent) { return wrappingCaption(text, NamedColor::Orange, parent); }

namespace {
QFrame* line(QFrame::Shape shape, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Plain);
    frame->setForegroundRole(QPalette::Mid);
    frame->setLineWidth(1);
    return frame;
}
}  // namespace

void expandHorizontally(QWidget* widget) {
    // Only the horizontal policy changes; the vertical policy and the height-for-width flag stay
    // as the widget had them.
    QSizePolicy policy = widget->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    widget->setSizePolicy(policy);
}

QFrame* divider(QWidget* parent) { return line(QFrame::HLine, parent); }
QFrame* verticalDivider(QWidget* parent) { return line(QFrame::VLine, parent); }

}  // namespace PreferencesStyle
