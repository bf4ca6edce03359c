#include "ui/controls/WrappingLabel.h"

#include <QEvent>

WrappingLabel::Shape WrappingLabel::shape() const {
    return {text(), font(), contentsMargins(), margin(), indent(), alignment(), wordWrap()};
}

int WrappingLabel::heightForWidth(int width) const {
    const Shape now = shape();
    if (now != m_shape) {
        m_shape = now;
        m_widths[0] = m_widths[1] = -1;
    }
    for (int i = 0; i < 2; ++i)
        if (m_widths[i] == width) return m_heights[i];
    const int height = QLabel::heightForWidth(width);
    // The newest answer first, the one before it kept.
    m_widths[1] = m_widths[0];
    m_heights[1] = m_heights[0];
    m_widths[0] = width;
    m_heights[0] = height;
    return height;
}

void WrappingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The style and the direction also decide how the text is laid out.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::LayoutDirectionChange)
        m_widths[0] = m_widths[1] = -1;
}
