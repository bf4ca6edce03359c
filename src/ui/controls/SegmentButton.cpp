#include "ui/controls/SegmentButton.h"

#include "ui/controls/PreferencesStyle.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {
// The dark look's accent is too deep to stand out from the dark segments beside it (and
// white text on a lighter accent would not read), so there the link blue, lightened to stand
// out 3:1 from the lightest shade of those segments, fills the chosen one, under dark text.
QColor chosenFill(const QPalette& palette) {
    return PreferencesStyle::isDark(palette) ? palette.color(QPalette::Link).lighter(115) : palette.color(QPalette::Highlight);
}

QColor chosenText(const QPalette& palette) {
    return palette.color(PreferencesStyle::isDark(palette) ? QPalette::Window : QPalette::HighlightedText);
}
}  // namespace

SegmentButton::SegmentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCheckable(true);
    setAutoDefault(false);
    setAccessibleName(text);
}

void SegmentButton::paintEvent(QPaintEvent* event) {
    if (!isChecked() || !isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QColor fill = chosenFill(palette());
    const QColor text = chosenText(palette());
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2.0, 2.0);
    if (option.state.testFlag(QStyle::State_HasFocus) && option.state.testFlag(QStyle::State_KeyboardFocusChange)) {
        painter.setPen(QPen(text, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 1.5, 1.5);
    }
    // The label as the style draws it, in the chosen segment's text colour.
    option.palette.setColor(QPalette::ButtonText, text);
    option.state &= ~(QStyle::State_On | QStyle::State_Sunken | QStyle::State_HasFocus);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}
