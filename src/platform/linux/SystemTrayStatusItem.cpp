// Status item backend: a QSystemTrayIcon (XEmbed tray or StatusNotifierItem, whichever the
// desktop offers). No context menu is set, so right clicks reach the owner as well.
#include "platform/StatusItem.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QWindow>

namespace {

StatusItem::Factory& factoryOverride() {
    static auto* factory = new StatusItem::Factory;  // never destroyed
    return *factory;
}

class SystemTrayStatusItem final : public StatusItem {
public:
    SystemTrayStatusItem() : m_tray(new QSystemTrayIcon(this)) {
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            StatusItemClick click;
            if (reason == QSystemTrayIcon::Context) click.button = StatusItemClick::Button::right;
            else if (reason != QSystemTrayIcon::Trigger) return;  // double and middle clicks
            // The modifiers of the click being handled, not those of this moment.
            click.controlHeld = QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
            emit clicked(click);
        });
    }

    void setImage(const QIcon& image, const QString&) override {
        m_tray->setIcon(image);
        // Shown once it has an image: an empty icon would flash an empty slot in the tray.
        if (!m_tray->isVisible()) show();
    }

    void setToolTip(const QString& text) override {
        // A tooltip already on screen keeps the text it was shown with; the pointer is on the
        // icon then, so the tooltip is shown again there with the new text.
        const bool showingOld = QToolTip::isVisible() && QToolTip::text() == m_tray->toolTip();
        m_tray->setToolTip(text);
        if (showingOld && text != QToolTip::text()) {
            const QPoint pointer = QCursor::pos();
            QToolTip::showText(pointer, text, QApplication::widgetAt(pointer));
        }
    }

    // At the pointer, which has just clicked the icon: an embedded tray icon's geometry is
    // relative to the tray host, not to the screen.
    void popUpMenu(QMenu* menu) override { menu->popup(QCursor::pos()); }

private:
    void show() {
        const QWindowList before = QGuiApplication::topLevelWindows();
        m_tray->show();
        if (m_placedReported) return;
        // An XEmbed tray icon is a window of ours that the tray host maps into its panel: the
        // item is placed when that window is first exposed.
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (!before.contains(window)) m_iconWindow = window;
        if (m_iconWindow) {
            m_iconWindow->installEventFilter(this);
        } else {  // a StatusNotifierItem: the desktop draws it, nothing of ours to watch
            m_placedReported = true;
            QMetaObject::invokeMethod(this, &StatusItem::placed, Qt::QueuedConnection);
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_iconWindow && event->type() == QEvent::Expose && m_iconWindow->isExposed() &&
            !m_placedReported) {
            m_placedReported = true;
            m_iconWindow->removeEventFilter(this);
            emit placed();
        }
        return StatusItem::eventFilter(watched, event);
    }

    QSystemTrayIcon* m_tray;
    QPointer<QWindow> m_iconWindow;
    bool m_placedReported = false;
};

}  // namespace

std::unique_ptr<StatusItem> StatusItem::create() {
    if (factoryOverride()) return factoryOverride()();
    return std::make_unique<SystemTrayStatusItem>();
}

void StatusItem::setFactoryForTesting(Factory factory) { factoryOverride() = std::move(factory); }

bool StatusItem::isStatusAreaAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }
