// The wheel turned by the X server over the controls of the preferences pages: over a
// control the user has not focused it scrolls the page and changes no setting; a closed combo
// box never takes it, even after the user clicked it; a spin box or slider the user tabbed
// into still takes it, but not the turns of a page scroll that brought it under the pointer.
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "preferences/PreferencesTestSupport.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "ui/controls/WheelScrollPolicy.h"
#include "ui/preferences/PreferencesWindowController.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

// The pointer and keyboard of the X server, driven through XTest.
class XTestInput {
public:
    XTestInput() : m_display(XOpenDisplay(nullptr)) {}
    ~XTestInput() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }
    void moveTo(QPoint global) {
        XTestFakeMotionEvent(m_display, -1, global.x(), global.y(), CurrentTime);
        XFlush(m_display);
    }
    // Notches sent in one go, so that the X server stamps them as one quick gesture however
    // late the application gets to them: X reports the wheel as button 4 (away from the user)
    // and 5 (towards).
    void turnWheel(bool down, int notches = 1) {
        const unsigned int button = down ? 5 : 4;
        for (int i = 0; i < notches; ++i) {
            XTestFakeButtonEvent(m_display, button, True, CurrentTime);
            XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        }
        XFlush(m_display);
    }
    void click(QPoint global) {
        moveTo(global);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }
    void pressEscape() {
        const KeyCode escape = XKeysymToKeycode(m_display, XK_Escape);
        XTestFakeKeyEvent(m_display, escape, True, CurrentTime);
        XTestFakeKeyEvent(m_display, escape, False, CurrentTime);
        XFlush(m_display);
    }

private:
    Display* m_display;
};

bool takesTheWheel(QWidget* widget) {
    return qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
           (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget));
}

bool isSegment(QWidget* widget) {
    auto* button = qobject_cast<QPushButton*>(widget);
    return button && button->isCheckable();
}

// What the user sees a control showing.
QVariant shownValue(QWidget* control) {
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex();
    if (auto* segment = qobject_cast<QPushButton*>(control)) return segment->isChecked();
    return control->property("value");
}

// A name for a control in messages: its object name, else its accessible name; a segment by
// its switch.
QString nameOf(QWidget* control) {
    if (isSegment(control) && !control->parentWidget()->objectName().isEmpty())
        return control->parentWidget()->objectName();
    return control->objectName().isEmpty() ? control->accessibleName() : control->objectName();
}

// The scroll bar of the innermost scroll area around `control` that can scroll.
QScrollBar* pageScrollBar(QWidget* control) {
    for (QWidget* outer = control->parentWidget(); outer; outer = outer->parentWidget())
        if (auto* scroll = qobject_cast<QAbstractScrollArea*>(outer))
            if (scroll->verticalScrollBar()->maximum() > 0) return scroll->verticalScrollBar();
    return nullptr;
}

class WheelScrollTest : public PreferencesTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(input.isOpen());
        // The on-device engine, so that the Providers page shows the Local Whisper settings.
        store().set(QStringLiteral("TranscriptionEngine"), 4);
        controller = std::make_unique<PreferencesWindowController>();
        controller->bringToFront();
        ASSERT_TRUE(TestEnvironment::waitForWindowExposed(controller->window()));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return controller->window()->isActiveWindow(); }));
        QObject::connect(&store(), &Defaults::valueChanged, controller->window(),
                         [this](const QString& key) { written << key; });
        qApp->installEventFilter(&wheels);
    }
    void TearDown() override {
        qApp->removeEventFilter(&wheels);
        controller.reset();
    }

    // Counts the wheel events the application delivers, to whichever widget: once a turn
    // has been counted, whatever it changed has been changed. Each turn from the X server
    // comes first, as spontaneous, to the widget under the pointer.
    struct WheelCounter : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
            receivers << watched;
            if (event->spontaneous()) underPointer << static_cast<QWidget*>(watched);
            return false;
        }
        QList<QObject*> receivers;
        QList<QPointer<QWidget>> underPointer;
    };

    // Shows the page with every disclosure of the Local Whisper settings open.
    void showPage(int page) {
        controller->view()->selectPage(page);
        // The page choice is stored in the background: let that write land before any turn.
        ASSERT_TRUE(TestEnvironment::waitForBackgroundWork());
        for (auto* disclosure : controller->window()->findChildren<QToolButton*>())
            if (disclosure->isCheckable() && disclosure->objectName().contains(QStringLiteral("Disclosure")) &&
                disclosure->isVisible())
                disclosure->setChecked(true);
        QCoreApplication::processEvents();
    }

    // The controls of the shown page that could take the wheel, the segments of switches among them.
    QList<QWidget*> shownControls() const {
        QList<QWidget*> controls;
        for (QWidget* widget : controller->view()->currentPageWidget()->findChildren<QWidget*>())
            if (widget->isVisible() && (takesTheWheel(widget) || isSegment(widget))) controls << widget;
        return controls;
    }

    QWidget* pageControl(const char* name) const {
        return controller->view()->currentPageWidget()->findChild<QWidget*>(QString::fromLatin1(name));
    }

    static void bringIntoView(QWidget* control) {
        for (QWidget* outer = control->parentWidget(); outer; outer = outer->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(outer)) scroll->ensureWidgetVisible(control, 0, 40);
        QCoreApplication::processEvents();
    }

    // Puts the pointer over the control's middle, turns the wheel one notch and waits until
    // the application has handed the turn on.
    void turnWheelOver(QWidget* control, bool down) {
        wheels.receivers.clear();
        input.moveTo(control->mapToGlobal(control->rect().center()));
        input.turnWheel(down);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !wheels.receivers.isEmpty(); }, 60s))
            << "no wheel event arrived";
    }

    // Lets the wheel rest, so that the next turn starts a gesture of its own: the X server
    // stamps that turn at least this long after the last one, which has arrived already.
    static void letTheWheelRest() { ASSERT_TRUE(TestEnvironment::waitPast(WheelScrollPolicy::kRestInterval)); }

    std::unique_ptr<PreferencesWindowController> controller;
    XTestInput input;
    WheelCounter wheels;
    QStringList written;
};

TEST_F(WheelScrollTest, TheWheelOverAnUnfocusedControlScrollsThePageAndChangesNothing) {
    QStringList seen;
    for (const PreferencesPage& page : PreferencesPageTable::pages()) {
        showPage(page.id);
        for (QWidget* control : shownControls()) {
            const QString name = nameOf(control);
            SCOPED_TRACE(QStringLiteral("%1: %2").arg(page.title, name).toStdString());
            seen << name;
            if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
            bringIntoView(control);
            const QVariant before = shownValue(control);
            QScrollBar* scrollBar = pageScrollBar(control);
            const int position = scrollBar ? scrollBar->value() : 0;
            // Towards the end of the page while there is room, else back towards its top.
            const bool down = !scrollBar || position < scrollBar->maximum();
            written.clear();
            turnWheelOver(control, down);
            // A page that fits (no scroll bar) has nothing to scroll.
            if (scrollBar) {
                EXPECT_NE(scrollBar->value(), position) << "the page did not scroll";
            }
            EXPECT_EQ(written.join(QStringLiteral(", ")).toStdString(), "") << "settings written";
            EXPECT_EQ(shownValue(control).toString().toStdString(), before.toString().toStdString());
            EXPECT_FALSE(control->hasFocus());
        }
    }
    // The controls a user meets first are among them, of every kind.
    for (const char* name : {"hotkeyPicker", "menuBarIconPicker", "Input Microphone", "EnrichmentProviderPicker",
                             "Speech-recognition hotkey", "Provider", "spokenLanguage", "warmerRetries",
                             "WhisperTemperature", "resultModePicker", "whisperOutputPicker", "Log"})
        EXPECT_TRUE(seen.contains(QString::fromLatin1(name))) << name;
}

// Focus decides for a spin box or slider, never for a closed combo box.
TEST_F(WheelScrollTest, AFocusedSpinBoxOrSliderTakesTheWheelAndAFocusedComboBoxPassesItOn) {
    const struct {
        int page;
        const char* name;
        bool takesTheWheel;
    } cases[] = {
        {PreferencesPageTable::General, "menuBarIconPicker", false},
        {PreferencesPageTable::Providers, "spokenLanguage", false},
        {PreferencesPageTable::Providers, "warmerRetries", true},
        {PreferencesPageTable::Providers, "WhisperTemperature", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showPage(c.page);
        QWidget* control = pageControl(c.name);
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        const QVariant before = shownValue(control);
        QScrollBar* scrollBar = pageScrollBar(control);
        ASSERT_NE(scrollBar, nullptr);
        bringIntoView(control);
        const int position = scrollBar->value();
        written.clear();
        // Up raises a spin box or slider and chooses the row above in a combo box: down
        // where that has no room (and, for the page, down while it can still scroll down).
        bool down = false;
        if (qobject_cast<QComboBox*>(control)) down = position < scrollBar->maximum();
        else down = control->property("value") == control->property("maximum");
        letTheWheelRest();  // a gesture of its own, begun over the control
        turnWheelOver(control, down);
        if (c.takesTheWheel) {
            EXPECT_NE(shownValue(control).toString().toStdString(), before.toString().toStdString());
            EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !written.isEmpty(); }));
            EXPECT_EQ(scrollBar->value(), position);
        } else {
            EXPECT_EQ(shownValue(control).toString().toStdString(), before.toString().toStdString());
            EXPECT_EQ(written.join(QStringLiteral(", ")).toStdString(), "") << "settings written";
            EXPECT_NE(scrollBar->value(), position) << "the page did not scroll";
            EXPECT_TRUE(control->hasFocus());
        }
    }
}

// A focused spin box or slider that a page scroll brings under the pointer takes no notch of
// that gesture: the page goes on scrolling. Once the wheel has rested, a turn over it changes it.
TEST_F(WheelScrollTest, APageScrollKeepsTheWheelUntilTheWheelRests) {
    for (const char* name : {"warmerRetries", "WhisperTemperature"}) {
        SCOPED_TRACE(name);
        showPage(PreferencesPageTable::Providers);
        QWidget* control = pageControl(name);
        ASSERT_NE(control, nullptr);
        QScrollBar* scrollBar = pageScrollBar(control);
        ASSERT_NE(scrollBar, nullptr);
        QScrollArea* area = nullptr;
        for (QWidget* outer = control->parentWidget(); outer && !area; outer = outer->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(outer); scroll && scroll->verticalScrollBar() == scrollBar)
                area = scroll;
        ASSERT_NE(area, nullptr);
        // In the middle of its range, so that a notch either way shows.
        control->setProperty("value",
                             (control->property("minimum").toDouble() + control->property("maximum").toDouble()) / 2);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        const QVariant before = shownValue(control);
        // One notch scrolls the page by a few lines, at most a page.
        const int notch = std::min(QApplication::wheelScrollLines() * scrollBar->singleStep(), scrollBar->pageStep());
        // The pointer near the top of the page's view, one notch above the control's middle,
        // where the first notch brings it.
        const int top = control->mapTo(area->widget(), QPoint()).y();
        scrollBar->setValue(std::max(0, top + control->height() / 2 - notch - 10));
        ASSERT_TRUE(TestEnvironment::waitForPostedWork());
        const int position = scrollBar->value();
        ASSERT_LE(position + 2 * notch, scrollBar->maximum()) << "no room to scroll";
        const QPoint middle = control->mapTo(area->viewport(), control->rect().center());
        ASSERT_GE(middle.y() - notch, 0) << "the pointer would be above the page";
        written.clear();
        wheels.underPointer.clear();
        letTheWheelRest();

        input.moveTo(area->viewport()->mapToGlobal(middle - QPoint(0, notch)));
        input.turnWheel(true, 2);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return wheels.underPointer.size() == 2; }, 60s))
            << "the notches did not arrive";
        QWidget* second = wheels.underPointer.at(1);
        ASSERT_TRUE(second == control || control->isAncestorOf(second)) << "the page did not bring the control there";
        EXPECT_EQ(scrollBar->value(), position + 2 * notch) << "the page did not take both notches";
        EXPECT_EQ(shownValue(control).toString().toStdString(), before.toString().toStdString());
        EXPECT_EQ(written.join(QStringLiteral(", ")).toStdString(), "") << "settings written";
        EXPECT_TRUE(control->hasFocus());

        // A new gesture over the control (scrolled back into view): it takes the wheel.
        bringIntoView(control);
        letTheWheelRest();
        const int scrolled = scrollBar->value();
        turnWheelOver(control, true);
        EXPECT_NE(shownValue(control).toString().toStdString(), before.toString().toStdString());
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !written.isEmpty(); }));
        EXPECT_EQ(scrollBar->value(), scrolled);
    }
}

// A box keeps keyboard focus after its list was closed, by Escape or by a choice made with
// the mouse: the next turn of the wheel over it still scrolls the page.
TEST_F(WheelScrollTest, AClickedComboBoxStillPassesTheWheelOnAfterItsListCloses) {
    showPage(PreferencesPageTable::General);
    auto* box = qobject_cast<QComboBox*>(pageControl("hotkeyPicker"));
    ASSERT_NE(box, nullptr);
    bringIntoView(box);
    QScrollBar* scrollBar = pageScrollBar(box);
    ASSERT_NE(scrollBar, nullptr);
    const auto openList = [&] {
        input.click(box->mapToGlobal(box->rect().center()));
        return TestEnvironment::waitUntil([&] { return box->view()->isVisible(); });
    };
    const auto listClosed = [&] { return TestEnvironment::waitUntil([&] { return !box->view()->isVisible(); }); };
    const auto wheelScrollsOnly = [&](const char* after) {
        SCOPED_TRACE(after);
        ASSERT_TRUE(box->hasFocus()) << "the box lost its focus, so the case shows nothing";
        const int choice = box->currentIndex();
        const int position = scrollBar->value();
        written.clear();
        turnWheelOver(box, position < scrollBar->maximum());
        EXPECT_EQ(box->currentIndex(), choice);
        EXPECT_EQ(written.join(QStringLiteral(", ")).toStdString(), "") << "settings written";
        EXPECT_NE(scrollBar->value(), position) << "the page did not scroll";
        // Back to the top, so the next case starts where a user would.
        scrollBar->setValue(0);
        bringIntoView(box);
    };

    ASSERT_TRUE(openList());
    input.pressEscape();
    ASSERT_TRUE(listClosed());
    wheelScrollsOnly("after Escape");

    // A different hotkey of the press-to-start kind, chosen by clicking its row in the list.
    const int current = box->currentIndex();
    const int other = current > 0 ? current - 1 : current + 1;
    ASSERT_TRUE(openList());
    QAbstractItemView* list = box->view();
    const QRect row = list->visualRect(box->model()->index(other, box->modelColumn()));
    ASSERT_TRUE(row.isValid());
    written.clear();
    input.click(list->viewport()->mapToGlobal(row.center()));
    ASSERT_TRUE(listClosed());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return box->currentIndex() == other; }));
    EXPECT_TRUE(written.contains(QStringLiteral("SelectedShortcutIndex"))) << "the click itself chooses";
    wheelScrollsOnly("after a choice made with the mouse");
}

}  // namespace
