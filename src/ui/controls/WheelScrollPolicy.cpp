#include "ui/controls/WheelScrollPolicy.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>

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
        auto* control = qobject_cast<QWidget*>(watched);
        if (!control || !isWheelControl(control)) return false;
        if (event->type() == QEvent::Polish) {
            // Qt gives a wheel-focus control focus as soon as the wheel turns over it, before
            // any filter sees the wheel: such a control would then take every later turn.
            if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        // A closed combo box never takes the wheel, focused or not: a box keeps its focus after
        // a choice made with the mouse, and the next turn meant for the page would change it.
        // Its open list is a widget of its own and scrolls as usual. A spin box or slider takes
        // the wheel while the user has focused it on purpose.
        if (control->hasFocus() && !qobject_cast<QComboBox*>(control)) return false;
        // Kept from the control, and left unaccepted: the application then offers the wheel
        // to the control's parents in turn, up to the page's scroll area.
        event->ignore();
        return true;
    }
};

}  // namespace

void WheelScrollPolicy::install() {
    static QPointer<QObject> filter;  // gone with its application
    if (filter || !qApp) return;
    filter = new WheelScrollFilter(qApp);
    qApp->installEventFilter(filter);
}

