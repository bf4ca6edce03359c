#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QMenu;

// The mouse-up that reached the status item: which button, and whether Control was held
// (a Control-click counts as a secondary click).
struct StatusItemClick {
    enum class Button { left, right };
    Button button = Button::left;
    bool controlHeld = false;

    bool isSecondary() const { return button == Button::right || controlHeld; }
};

// The application's item in the desktop's status area (system tray). It shows an image and
// a tooltip and reports left and right clicks; it never opens a menu by itself, so that the
// owner decides what each click does (a menu is popped up explicitly with popUpMenu).
class StatusItem : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<StatusItem>()>;

    // A new item, made by the platform backend (or by the factory a test installed).
    static std::unique_ptr<StatusItem> create();
    static void setFactoryForTesting(Factory factory);  // {} restores the backend
    // True when a status area exists on this desktop right now.
    static bool isStatusAreaAvailable();

    ~StatusItem() override = default;

    // The image, already tinted, in its sizes; the description names it for assistive tools.
    virtual void setImage(const QIcon& image, const QString& accessibilityDescription) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Shows `menu` next to the item; returns at once.
    virtual void popUpMenu(QMenu* menu) = 0;

signals:
    void clicked(const StatusItemClick& click);
    // Once, when the item first appears in the status area after its first image (at once
    // where the desktop draws the item itself and cannot tell).
    void placed();
};
