#include "ui/preferences/TitleBarClickFilter.h"

#include <QMouseEvent>
#include <QWidget>
#include <algorithm>

#include "platform/MainQueue.h"

TitleBarClickFilter::TitleBarClickFilter(QWidget* window, std::function<int()> bandHeight,
                                         std::function<void()> toggle, QObject* parent)
    : QObject(parent), m_window(window), m_bandHeight(std::move(bandHeight)), m_toggle(std::move(toggle)) {}

bool TitleBarClickFilter::isInBand(const QPoint& windowPoint, int bandHeight) {
    // Rows 0 to height - 1 are the band; the row at `height` is the first one below it.
    return windowPoint.y() < std::max(bandHeight, kMinimumBandHeight) && windowPoint.x() > kButtonsWidth;
}

bool TitleBarClickFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease) return false;
    // Events reach the window object first and then each widget; only widgets are judged.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!m_window || !widget || widget->window() != m_window) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;

    if (type == QEvent::MouseButtonRelease) {
        // Only the release of a press swallowed here is ours; any other release belongs to
        // the widget that saw its press, which would otherwise stay half-clicked.
        if (!m_swallowedPress) return false;
        m_swallowedPress = false;
        return true;
    }

    const QPoint inWindow = widget->mapTo(m_window, mouse->position().toPoint());
    if (!isInBand(inWindow, m_bandHeight ? m_bandHeight() : 0)) return false;
    const double time = double(mouse->timestamp()) / 1000.0;
    if (time - m_lastToggleTime > kToggleInterval) {
        m_lastToggleTime = time;
        QPointer<TitleBarClickFilter> self(this);
        MainQueue::async([self] {
            if (self && self->m_toggle) self->m_toggle();
        });
    }
    m_swallowedPress = true;
    return true;
}
