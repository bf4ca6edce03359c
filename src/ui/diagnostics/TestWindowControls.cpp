/*
 * Paints the Test Window's controls with QPainter, using palette colours and colours set by the
 * caller. The two button types share drawSymbol, which loads an SVG from the resource path
 * ":/symbols/<name>.svg", puts a single colour in place of its currentColor, and centres it in a
 * target rectangle while keeping its aspect ratio. Each setter stores its value and calls
 * update(), so a change appears on the next paint. The framed box positions one child by hand over
 * its top-right corner and moves it again after every resize.
 */
#include "ui/diagnostics/TestWindowControls.h"

#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace TestWindowControls {
namespace {
// A bundled symbol drawn in one colour into `target`.
void drawSymbol(QPainter& painter, const QString& symbol, const QColor& color, const QRectF& target) {
    // A missing resource, including one looked up with an empty symbol name, returns without
    // drawing anything.
    QFile file(QStringLiteral(":/symbols/%1.svg").arg(symbol));
    if (!file.open(QIODevice::ReadOnly)) return;
    QByteArray svg = file.readAll();
    // A plain text substitution: every "currentColor" becomes "#rrggbb". HexRgb drops alpha, so a
    // translucent colour is drawn opaque.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QSizeF size = renderer.defaultSize();
    // Scales to fit inside the target; for example, a 24×16 default size in a 22×22 target becomes
    // 22×14.67, and moveCenter then centres it vertically.
    size.scale(target.size(), Qt::KeepAspectRatio);
    QRectF box(QPointF(), size);
    box.moveCenter(target.center());
    renderer.render(&painter, box);
}
}  // namespace

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(9, 9); }

void StatusDot::setColor(const QColor& color) {
    m_color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}

// The one-pixel margins keep laid-out children off the one-pixel border that paintEvent draws.
RoundedBox::RoundedBox(QWidget* parent) : QFrame(parent) { setContentsMargins(1, 1, 1, 1); }

void RoundedBox::setCornerWidget(QWidget* widget, int inset) {
    m_corner = widget;
    m_inset = inset;
    // The corner widget is not placed in any layout, so it is sized to its own hint and positioned
    // by placeCorner.
    m_corner->resize(m_corner->sizeHint());
    placeCorner();
}

void RoundedBox::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // Called after the base handler so the corner widget follows the right edge at the new width.
    placeCorner();
}

void RoundedBox::placeCorner() {
    if (!m_corner) return;
    // x = width − child width − inset; for example, a 300-wide box with a 30-wide child and inset
    // 9 puts the child at (261, 9). raise() keeps it above siblings created later.
    m_corner->move(width() - m_corner->width() - m_inset, 9);
    m_corner->raise();
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(palette().color(QPalette::Base));
    // The half-pixel inset puts the one-pixel pen on pixel centres, so the anti-aliased border is
    // not clipped at the widget's edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

FilledButton::FilledButton(Shape shape, QWidget* parent) : QAbstractButton(parent), m_shape(shape) {
    setCursor(Qt::PointingHandCursor);
    // The 58-pixel circle plus 10 horizontal and 12 vertical pixels of room matches the 68×70 that
    // sizeHint returns.
    if (shape == Shape::circle) setFixedSize(58 + 10, 58 + 12);  // room for the shadow
}

void FilledButton::setFill(const QColor& fill) {
    m_fill = fill;
    update();
}

void FilledButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    setProperty(SymbolIcon::kSymbolProperty, symbol);
    update();
}

QSize FilledButton::sizeHint() const {
    if (m_shape == Shape::circle) return {68, 70};
    const QFontMetrics metrics(font());
    // Pads the text with 60 pixels of width and 26 of height. The measurement uses the widget's
    // font(), while paintEvent draws with the Headline role font.
    return {metrics.horizontalAdvance(text()) + 60, metrics.height() + 26};
}

void FilledButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to everything drawn afterwards: the fill, shadow, symbol, text and focus
    // ring.
    if (!isEnabled()) painter.setOpacity(m_disabledOpacity);
    const QColor white(Qt::white);
    if (m_shape == Shape::circle) {
        // In the 68×70 widget the circle covers x 5–63 and y 3–61. The shadow is that circle moved
        // down 2 pixels and grown by 2 on each side, covering 3–65 on both axes, so it still fits
        // inside the widget.
        const QRectF circle(5, 3, 58, 58);
        QColor shadow = m_fill;
        shadow.setAlphaF(0.25f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shadow);
        painter.drawEllipse(circle.translated(0, 2).adjusted(-2, -2, 2, 2));
        painter.setBrush(m_fill);
        painter.drawEllipse(circle);
        // A 22×22 symbol centred on the circle's centre, (34, 32).
        drawSymbol(painter, m_symbol, white, QRectF(0, 0, 22, 22).translated(circle.center() - QPointF(11, 11)));
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            // The focus ring sits 3 pixels outside the circle, within the padding left for the
            // shadow.
            painter.drawEllipse(circle.adjusted(-3, -3, 3, 3));
        }
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    QFont headline = PreferencesStyle::font(PreferencesStyle::FontRole::Headline, font());
    painter.setFont(headline);
    const QFontMetrics metrics(headline);
    const int iconSize = metrics.height();
    const int textWidth = metrics.horizontalAdvance(text());
    const int total = iconSize + 6 + textWidth;
    // Centres the icon, the 6-pixel gap and the text as one group; for example, a width of 200
    // with a 17-pixel icon and 80 pixels of text gives total 103 and left 48.
    const int left = (width() - total) / 2;
    drawSymbol(painter, m_symbol, white, QRectF(left, (height() - iconSize) / 2.0, iconSize, iconSize));
    painter.setPen(white);
    // The text box starts after the icon and gap and is 2 pixels wider than the measured advance.
    painter.drawText(QRect(left + iconSize + 6, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

CornerIconButton::CornerIconButton(QWidget* parent) : QAbstractButton(parent) {
    // NoFocus keeps this button out of the tab chain, and it draws no focus ring.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void CornerIconButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    setProperty(SymbolIcon::kSymbolProperty, symbol);
    update();
}

void CornerIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor patch = palette().color(QPalette::Window);
    // At 90% opacity, the content of the box under the corner shows through the patch slightly.
    patch.setAlphaF(0.9f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(patch);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    // Set after the patch is drawn, so only the symbol fades when the button is disabled.
    if (!isEnabled()) painter.setOpacity(0.4);
    // A 7-pixel inset on a 30×30 button leaves a 16×16 area for the symbol.
    drawSymbol(painter, m_symbol, palette().color(QPalette::WindowText), QRectF(rect()).adjusted(7, 7, -7, -7));
}

}  // namespace TestWindowControls
