#include <QApplication>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "platform/StatusItem.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;

QSystemTrayIcon* trayIconOf(StatusItem& item) { return item.findChild<QSystemTrayIcon*>(); }

// The icon is in the tray once the tray host has given it a place on screen.
bool isEmbedded(QSystemTrayIcon* icon) { return icon && icon->isVisible() && icon->geometry().width() > 0; }

// Where the tray host put the icon, on the screen: Qt reports the icon window's geometry
// relative to the tray host's window it was embedded into.
QRect screenArea(QSystemTrayIcon* icon) {
    QWidget* iconWindow = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0) iconWindow = widget;
    if (iconWindow == nullptr) return {};
    Display* display = XOpenDisplay(nullptr);
    int x = 0, y = 0;
    Window child = 0;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, Window(iconWindow->winId()), &attributes);
    XTranslateCoordinates(display, Window(iconWindow->winId()), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    // Not yet usable while unmapped or still at the origin, before the host placed it.
    if (attributes.map_state != IsViewable || (x == 0 && y == 0)) return {};
    return QRect(QPoint(x, y), icon->geometry().size());
}

// Presses and releases `button` over the centre of `area` through XTest, with Control held
// when asked.
void clickAt(const QRect& area, unsigned button, bool withControl = false) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const QPoint centre = area.center();
    XTestFakeMotionEvent(display, -1, centre.x(), centre.y(), CurrentTime);
    const KeyCode control = XKeysymToKeycode(display, XStringToKeysym("Control_L"));
    if (withControl) XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    if (withControl) XTestFakeKeyEvent(display, control, False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

// Moves the pointer to the centre of `area` through XTest.
void movePointerTo(const QRect& area) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, area.center().x(), area.center().y(), CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

// Where the icon ended up once the host has stopped moving it while it lays out its slots;
// an invalid rectangle when it never settled.
QRect settledArea(QSystemTrayIcon* icon) {
    if (!TestEnvironment::waitUntil([&] { return isEmbedded(icon) && screenArea(icon).isValid(); })) return {};
    QRect area = screenArea(icon);
    const bool settled = TestEnvironment::waitUntil([&] {
        TestEnvironment::spin(100ms);
        const QRect now = screenArea(icon);
        const bool stayed = now == area;
        area = now;
        return stayed && area.isValid();
    });
    return settled ? area : QRect();
}

TEST(StatusItemTray, IconSitsInTheTrayAndReportsBothButtons) {
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return StatusItem::isStatusAreaAvailable(); }));
    std::unique_ptr<StatusItem> item = StatusItem::create();
    QList<StatusItemClick> clicks;
    QObject::connect(item.get(), &StatusItem::clicked, [&](const StatusItemClick& click) { clicks << click; });
    int placements = 0;
    QObject::connect(item.get(), &StatusItem::placed, [&] { ++placements; });
    item->setImage(AppDelegate::menuBarIcon(0), AppDelegate::menuBarIconDescription(0));
    item->setToolTip(QStringLiteral("tip"));
    QSystemTrayIcon* icon = trayIconOf(*item);
    // Placed is reported once the host shows the icon (start-up opens its window after it).
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return placements > 0; }));
    EXPECT_TRUE(isEmbedded(icon));
    const QRect area = settledArea(icon);
    ASSERT_TRUE(area.isValid());
    EXPECT_EQ(icon->toolTip(), QStringLiteral("tip"));
    EXPECT_EQ(icon->contextMenu(), nullptr) << "a context menu would swallow right clicks";

    const struct {
        unsigned button;
        bool control;
        StatusItemClick::Button expectedButton;
        bool expectedSecondary;
    } cases[] = {
        {Button1, false, StatusItemClick::Button::left, false},
        {Button3, false, StatusItemClick::Button::right, true},
        {Button1, true, StatusItemClick::Button::left, true},
    };
    for (const auto& c : cases) {
        clicks.clear();
        clickAt(area, c.button, c.control);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !clicks.isEmpty(); })) << "button " << c.button;
        EXPECT_EQ(clicks.first().button, c.expectedButton);
        EXPECT_EQ(clicks.first().isSecondary(), c.expectedSecondary);
    }
    EXPECT_EQ(placements, 1) << "placed is reported once, not at every repaint";
}

TEST(StatusItemTray, ATooltipOnScreenTakesTheNewText) {
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return StatusItem::isStatusAreaAvailable(); }));
    std::unique_ptr<StatusItem> item = StatusItem::create();
    item->setImage(AppDelegate::menuBarIcon(0), AppDelegate::menuBarIconDescription(0));
    const QString busy = AppDelegate::toolTip(AppDelegate::StatusItemState::transcribing);
    const QString idle = AppDelegate::toolTip(AppDelegate::StatusItemState::idle);
    item->setToolTip(busy);
    const QRect area = settledArea(trayIconOf(*item));
    ASSERT_TRUE(area.isValid());
    movePointerTo(area);
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), busy);
    // The job ends while the user reads the tooltip.
    item->setToolTip(idle);
    ASSERT_TRUE(TestEnvironment::waitForPostedWork());  // what the change set off has run
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), idle);
    QToolTip::hideText();
}

TEST(StatusItemTray, StartUpShowsTheIdleIconInTheTray) {
    ScopedStandardDefaults defaults;
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(delegate.statusItem);
    QSystemTrayIcon* icon = trayIconOf(*delegate.statusItem);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return isEmbedded(icon); }));
    EXPECT_EQ(icon->toolTip(), AppDelegate::toolTip(AppDelegate::StatusItemState::idle));
    EXPECT_FALSE(icon->icon().isNull());
    delegate.applicationWillTerminate();
}

}  // namespace
