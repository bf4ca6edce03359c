#include "ui/controls/WheelScrollPolicy.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <optional>

namespace {

// Controls that change their value with the wheel. A scroll bar is a slider too, but
// scrolling is what the wheel is for.
bool isWheelControl(const QWidget* widget) {
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           (qobject_cast<const QAbstractSlider*>(widget) && !qobject_cast<const QScrollBar*>(widget));
}

class WheelScrollFilter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Polish && event->type() != QEvent::Wheel) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        if (event->type() == QEvent::Wheel) noteTurn(*static_cast<QWheelEvent*>(event));
        if (!isWheelControl(widget)) return false;
        if (event->type() == QEvent::Polish) {
            // Qt gives a wheel-focus control focus as soon as the wheel turns over it, before
            // any filter sees the wheel: such a control would then take every later turn.
            if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (takesTurn(widget, *static_cast<QWheelEvent*>(event))) return false;
        // Kept from the control, and left unaccepted: the application then offers the wheel
        // to the control's parents in turn, up to the page's scroll area.
        event->ignore();
        return true;
    }

private:
    // Each turn from the window system reaches the widget under the pointer first, and only
    // there as spontaneous; on its way to the parents the filter sees it again.
    void noteTurn(const QWheelEvent& wheel) {
        if (!wheel.spontaneous()) return;
        // X11 and Wayland give 32-bit millisecond times, which wrap.
        const quint32 time = quint32(wheel.timestamp());
        const bool rested = !m_lastTurn || m_gestureEnded || wheel.phase() == Qt::ScrollBegin ||
                            time - *m_lastTurn >= quint32(WheelScrollPolicy::kRestInterval.count());
        if (rested) m_owner = nullptr;
        m_firstTurnOfGesture = rested;
        m_lastTurn = time;
        m_gestureEnded = wheel.phase() == Qt::ScrollEnd;
    }

    // A closed combo box never takes the wheel, focused or not: a box keeps its focus after a
    // choice made with the mouse, and the next turn meant for the page would change it. Its
    // open list is a widget of its own and scrolls as usual. A spin box or slider takes the
    // wheel while the user has focused it on purpose, and only for a gesture that started
    // over it: one that started as a page scroll stays with the page until the wheel rests.
    bool takesTurn(QWidget* control, const QWheelEvent& wheel) {
        if (qobject_cast<QComboBox*>(control) || !control->hasFocus()) return false;
        // A wheel event that did not come from the window system just now: focus decides.
        if (!m_lastTurn || quint32(wheel.timestamp()) != *m_lastTurn) return true;
        if (m_firstTurnOfGesture) m_owner = control;
        return m_owner == control;
    }

    std::optional<quint32> m_lastTurn;
    bool m_gestureEnded = false;
    bool m_firstTurnOfGesture = false;
    QPointer<QWidget> m_owner;  // the control the gesture belongs to; none: the page's
};

}  // namespace

void WheelScrollPolicy::install() {
    static QPointer<QObject> filter;  // gone with its application
    if (filter || !qApp) return;
    filter = new WheelScrollFilter(qApp);
    qApp->installEventFilter(filter);
}

