/*
 * Lays the text out with its own QTextLayout routine, and the size hints, height-for-width,
 * painting and shownLines all go through that routine at a given width. Lines break at word
 * boundaries and, failing that, anywhere. The least width is only a few characters, so a long path
 * never widens the page.
 */
#include "ui/controls/LongNameLabel.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace {
// As QLabel does: a word-wrapped label asks for about 80 characters' width at most.
constexpr int kPreferredCharacters = 80;
// A narrow column still shows a few characters of a name per line.
constexpr int kLeastCharacters = 8;
}  // namespace

LongNameLabel::LongNameLabel(const QString& text, PreferencesStyle::NamedColor tone, QWidget* parent)
    : ToneLabel(text, tone, parent) {
    setWordWrap(true);  // the size policy then asks for the height at each width
}

int LongNameLabel::layOut(QTextLayout& layout, int width) const {
    QString text = this->text();
    // The swap is one character for one, so the text keeps its length and the line offsets still
    // index the original text in shownLines. QTextLayout breaks a line at the line separator.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(text);
    layout.setFont(font());
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A width of zero or less is raised to one pixel before it reaches the layout.
        line.setLineWidth(std::max(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // The result is at least one font line high, so an empty text keeps a line's height.
    return std::max(int(std::ceil(height)), fontMetrics().height());
}

int LongNameLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    return layOut(layout, width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

QStringList LongNameLabel::shownLines() const {
    QTextLayout layout;
    layOut(layout, contentsRect().width());
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        lines << text().mid(line.textStart(), line.textLength());
    }
    return lines;
}

QSize LongNameLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int natural = fontMetrics().horizontalAdvance(text());
    // The text's natural one-line width, capped at 80 average characters. With a 7-pixel average
    // character the cap is 560 pixels.
    const int width = std::min(natural, fontMetrics().averageCharWidth() * kPreferredCharacters) + 1;
    return {width + margins.left() + margins.right(), heightForWidth(width + margins.left() + margins.right())};
}

QSize LongNameLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().averageCharWidth() * kLeastCharacters + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

void LongNameLabel::paintEvent(QPaintEvent*) {
    const QRect area = contentsRect();
    QTextLayout layout;
    const int height = layOut(layout, area.width());
    // Placed in the label's area as its vertical alignment says.
    int top = area.top();
    // The max with zero keeps a text taller than the area pinned to the area's top instead of
    // starting above it.
    if (alignment() & Qt::AlignVCenter) top += std::max(0, (area.height() - height) / 2);
    else if (alignment() & Qt::AlignBottom) top += std::max(0, area.height() - height);
    QPainter painter(this);
    // The pen is the foreground role's colour from the active group, or from the disabled group
    // when the label is disabled.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    layout.draw(&painter, QPointF(area.left(), top));
}
