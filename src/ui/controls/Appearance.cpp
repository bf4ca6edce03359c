/*
 * Installs one appearance for the whole application: a Fusion-based style that gives empty check
 * boxes a more visible outline, and a light or dark palette chosen from the stored mode and the
 * desktop's scheme. install() creates the single instance. That instance records the platform
 * palette, sets the style and applies the mode, then applies again whenever the mode key changes
 * in the store. apply() sets a palette and emits schemeChanged only when the scheme to show
 * differs from the last one applied.
 */
#include "ui/controls/Appearance.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyleFactory>

#include "platform/Defaults.h"
#include "ui/controls/PreferencesStyle.h"

namespace {
Appearance* g_instance = nullptr;
const QString kModeKey = QStringLiteral("AppearanceMode");

// Fusion outlines a check box in a shade of the window colour, nearly invisible around an
// empty box (worst in the dark look). The outline here is halfway between the window and
// its text colour, which stands out at least 3:1 from the window in both looks.
class ReadableFusionStyle : public QProxyStyle {
public:
    // Fusion is created by name and wrapped, so it draws every element except the extra check-box
    // outline.
    ReadableFusionStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // With keyboard focus Fusion draws the outline in the highlight colour: that one stays.
        const bool keyboardFocus =
            option->state.testFlag(State_HasFocus) && option->state.testFlag(State_KeyboardFocusChange);
        if (element != PE_IndicatorCheckBox || keyboardFocus) return;
        const QColor window = option->palette.color(QPalette::Window);
        const QColor text = option->palette.color(QPalette::WindowText);
        // Each channel is the integer mean of the two colours; for example, a window channel of
        // 200 and a text channel of 40 give 120.
        const QColor outline((window.red() + text.red()) / 2, (window.green() + text.green()) / 2,
                             (window.blue() + text.blue()) / 2);
        // save() and restore() keep the pen, brush, hint and offset from leaking into whatever is
        // drawn next.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // With antialiasing, a half-pixel offset puts the one-pixel pen on pixel centres, and
        // shrinking the rect by one keeps its right and bottom edges inside the indicator.
        painter->translate(0.5, 0.5);
        painter->setPen(outline);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};
}  // namespace

// Creates the instance on the first call only; later calls return it without reading anything
// again.
Appearance& Appearance::install() {
    if (!g_instance) g_instance = new Appearance;  // never destroyed
    return *g_instance;
}

Appearance* Appearance::instance() { return g_instance; }

Appearance::Appearance() : QObject(qApp) {
    // Read before any palette of ours replaces it.
    m_desktopPalette = QApplication::palette();
    QApplication::setStyle(new ReadableFusionStyle);
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& key) {
        if (key == kModeKey) apply();
    });
    // This first apply() always sets a palette, because m_applied is still false.
    apply();
}

// For example, mode 5 on a dark desktop shows dark, just as mode 0 does.
bool Appearance::showsDark(qint64 mode, bool desktopIsDark) {
    if (mode == Light) return false;
    if (mode == Dark) return true;
    return desktopIsDark;  // 0 and any unknown value follow the desktop
}

void Appearance::setDesktopIsDarkForTesting(bool dark) { setDesktopPaletteForTesting(dark ? darkPalette() : lightPalette()); }

void Appearance::setDesktopPaletteForTesting(const QPalette& palette) {
    m_desktopPalette = palette;
    apply();
}

bool Appearance::isDark() const { return m_appliedDark; }

bool Appearance::desktopIsDark() const { return PreferencesStyle::isDark(m_desktopPalette); }

void Appearance::apply() {
    const Defaults& store = Defaults::standard();
    // A mode that was never stored counts as FollowDesktop, whatever the store would return for an
    // absent key.
    const qint64 mode = store.object(kModeKey).isValid() ? store.integer(kModeKey) : qint64(FollowDesktop);
    const bool dark = showsDark(mode, desktopIsDark());
    // Skipping an unchanged scheme avoids resetting the palette and emitting schemeChanged when a
    // new mode looks the same, such as going from FollowDesktop to Dark on a dark desktop.
    if (m_applied && dark == m_appliedDark) return;
    m_applied = true;
    m_appliedDark = dark;
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
    emit schemeChanged(dark);
}

namespace {

// The colours that differ between the two schemes.
struct Scheme {
    QColor window, text, base, alternateBase, button, highlight, link, linkVisited, toolTipBase, placeholder;
    QColor light, midlight, mid, dark, shadow, disabledText;
};

// One text colour serves window, field, button and tooltip text. In the disabled group only
// WindowText, Text and ButtonText change, to the disabled grey.
QPalette makePalette(const Scheme& s) {
    QPalette p;
    p.setColor(QPalette::Window, s.window);
    p.setColor(QPalette::WindowText, s.text);
    p.setColor(QPalette::Base, s.base);
    p.setColor(QPalette::AlternateBase, s.alternateBase);
    p.setColor(QPalette::Text, s.text);
    p.setColor(QPalette::Button, s.button);
    p.setColor(QPalette::ButtonText, s.text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, s.highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, s.link);
    p.setColor(QPalette::LinkVisited, s.linkVisited);
    p.setColor(QPalette::ToolTipBase, s.toolTipBase);
    p.setColor(QPalette::ToolTipText, s.text);
    p.setColor(QPalette::PlaceholderText, s.placeholder);
    p.setColor(QPalette::Light, s.light);
    p.setColor(QPalette::Midlight, s.midlight);
    p.setColor(QPalette::Mid, s.mid);
    p.setColor(QPalette::Dark, s.dark);
    p.setColor(QPalette::Shadow, s.shadow);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, s.disabledText);
    return p;
}

}  // namespace

// The colours are positional, in Scheme's field order from window to disabledText, so reordering
// Scheme's fields changes both palettes.
QPalette Appearance::lightPalette() {
    return makePalette({QColor(0xEC, 0xEC, 0xEC), QColor(0x1D, 0x1D, 0x1F), Qt::white, QColor(0xF5, 0xF5, 0xF5),
                        QColor(0xF6, 0xF6, 0xF6), QColor(0x00, 0x64, 0xE1), QColor(0x00, 0x5F, 0xCC),
                        QColor(0x55, 0x3D, 0xB8), QColor(0xFF, 0xFF, 0xF0), QColor(0x50, 0x50, 0x54), Qt::white,
                        QColor(0xE3, 0xE3, 0xE3), QColor(0xC8, 0xC8, 0xC8), QColor(0xA0, 0xA0, 0xA0),
                        QColor(0x50, 0x50, 0x50), QColor(0x9A, 0x9A, 0x9E)});
}

QPalette Appearance::darkPalette() {
    return makePalette({QColor(0x26, 0x26, 0x28), QColor(0xEC, 0xEC, 0xEE), QColor(0x1C, 0x1C, 0x1E),
                        QColor(0x2C, 0x2C, 0x2E), QColor(0x3A, 0x3A, 0x3C), QColor(0x0A, 0x5F, 0xD0),
                        QColor(0x4C, 0xA2, 0xFF), QColor(0xA5, 0x8C, 0xFF), QColor(0x3A, 0x3A, 0x3C),
                        QColor(0x9A, 0x9A, 0xA0), QColor(0x4A, 0x4A, 0x4C), QColor(0x3F, 0x3F, 0x41),
                        QColor(0x48, 0x48, 0x4A), QColor(0x14, 0x14, 0x16), Qt::black, QColor(0x6E, 0x6E, 0x73)});
}
