/*
 * Draws one line of text that scrolls left when it does not fit, with the arithmetic kept in
 * Marquee and the painting in MarqueeText. Each paint works out the offset from the time elapsed
 * since construction and draws two copies one cycle apart, so the second copy takes the first's
 * place seamlessly. Changes to the text and resize, show and hide events all call updateTimer,
 * which starts the repaint timer only while the widget is visible and scrolling.
 */
#include "ui/preferences/MarqueeText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace Marquee {

QString bulleted(const QString& text) {
    QString result = text;
    // "a\nb" becomes "a  •  b".
    result.replace(QLatin1Char('\n'), QStringLiteral("  \u2022  "));
    return result;
}

// With 200 points of room, a 195-point line scrolls (195 > 192), while a 190-point line stays
// still.
bool scrolls(qreal textWidth, qreal availableWidth) { return textWidth > availableWidth - kSlack; }

qreal offset(qreal textWidth, qreal speed, double elapsedSeconds) {
    const qreal cycle = textWidth + kGap;
    const double elapsed = elapsedSeconds < 0 ? 0 : elapsedSeconds;
    if (cycle <= 0) return 0;
    // For a 300-point line the cycle is 370. At speed 26 after 20 s, 520 mod 370 = 150, so the
    // offset is -150. The offset always lies in (-cycle, 0].
    return -std::fmod(elapsed * speed, cycle);
}

}  // namespace Marquee

MarqueeText::MarqueeText(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MarqueeText"));
    m_font = font();
    m_font.setPixelSize(13);
    m_font.setWeight(QFont::Medium);
    // The clock starts at construction and is never restarted, so a line that begins to scroll
    // later can start at any phase.
    m_started.start();
    m_timer.setInterval(Marquee::kFrameMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void MarqueeText::setText(const QString& text) {
    if (m_text == text) return;
    m_text = text;
    setAccessibleName(text);
    updateTimer();
    update();
}

qreal MarqueeText::textWidth() const { return QFontMetricsF(m_font).horizontalAdvance(m_text); }

bool MarqueeText::isScrolling() const { return Marquee::scrolls(textWidth(), width()); }

qreal MarqueeText::currentOffset() const {
    return Marquee::offset(textWidth(), m_speed, double(m_started.elapsed()) / 1000.0);
}

QSize MarqueeText::sizeHint() const { return QSize(int(std::ceil(textWidth())) + 8, 20); }

void MarqueeText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setFont(m_font);
    painter.setPen(palette().color(QPalette::WindowText));
    const qreal width = textWidth();
    if (!Marquee::scrolls(width, this->width())) {
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
        return;
    }
    const qreal x = currentOffset();
    // The extra point keeps the last glyph from being clipped by the rect's own edge.
    const QRectF first(x, 0, width + 1, height());
    painter.drawText(first, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
    // The second copy starts kGap past the end of the first. When the offset reaches -cycle, this
    // copy sits at 0, exactly where the first copy began.
    painter.drawText(first.translated(width + Marquee::kGap, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_text);
}

void MarqueeText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateTimer();
}

void MarqueeText::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTimer();
}

void MarqueeText::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTimer();
}

void MarqueeText::updateTimer() {
    const bool run = isVisible() && isScrolling();
    if (run && !m_timer.isActive()) m_timer.start();
    else if (!run && m_timer.isActive()) m_timer.stop();
}
