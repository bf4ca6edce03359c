// Status item backend: a QSystemTrayIcon (XEmbed tray or StatusNotifierItem, whichever the
// desktop offers). No context menu is set, so right clicks reach the owner as well.
#include "platform/StatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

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
            click.controlHeld = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
            emit clicked(click);
        });
    }

    void setImage(const QIcon& image, const QString&) override {
        m_tray->setIcon(image);
        // Shown once it has an image: an empty icon would flash an empty slot in the tray.
        if (!m_tray->isVisible()) m_tray->show();
    }

    void setToolTip(const QString& text) override { m_tray->setToolTip(text); }

    void popUpMenu(QMenu* menu) override {
        const QRect area = m_tray->geometry();
        menu->popup(area.isValid() ? area.bottomLeft() : QCursor::pos());
    }

private:
    QSystemTrayIcon* m_tray;
};

}  // namespace

std::unique_ptr<StatusItem> StatusItem::create() {
    if (factoryOverride()) return factoryOverride()();
    return std::make_unique<SystemTrayStatusItem>();
}

void StatusItem::setFactoryForTesting(Factory factory) { factoryOverride() = std::move(factory); }

bool StatusItem::isStatusAreaAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }
