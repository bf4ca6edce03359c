// The wheel turned by the X server over the controls of the preferences pages: over a
// control the user has not focused it scrolls the page and changes no setting; a control the
// user tabbed into still takes it.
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
#include "ui/preferences/PreferencesWindowController.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;

// The pointer of the X server, moved and its wheel turned through XTest.
class XTestPointer {
public:
    XTestPointer() : m_display(XOpenDisplay(nullptr)) {}
    ~XTestPointer() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }
    void moveTo(QPoint global) {
        XTestFakeMotionEvent(m_display, -1, global.x(), global.y(), CurrentTime);
        XFlush(m_display);
    }
    // One notch: X reports the wheel as button 4 (away from the user) and 5 (towards).
    void turnWheel(bool down) {
        const unsigned int button = down ? 5 : 4;
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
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
        ASSERT_TRUE(pointer.isOpen());
        // The on-device engine, so that the Providers page shows the Local Whisper settings.
        store().set(QStringLiteral("TranscriptionEngine"), 4);
        controller = std::make_unique<PreferencesWindowController>();
        controller->bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return controller->window()->isActiveWindow(); }));
        QObject::connect(&store(), &Defaults::valueChanged, controller->window(),
                         [this](const QString& key) { written << key; });
    }
    void TearDown() override { controller.reset(); }

    // Shows the page with every disclosure of the Local Whisper settings open.
    void showPage(int page) {
        controller->view()->selectPage(page);
        TestEnvironment::spin(50ms);
        for (auto* disclosure : controller->window()->findChildren<QToolButton*>())
            if (disclosure->isCheckable() && disclosure->objectName().contains(QStringLiteral("Disclosure")) &&
                disclosure->isVisible())
                disclosure->setChecked(true);
        TestEnvironment::spin(50ms);
    }

    // The controls of the shown page that could take the wheel, the segments of switches among them.
    QList<QWidget*> shownControls() const {
        QList<QWidget*> controls;
        for (QWidget* widget : controller->view()->currentPageWidget()->findChildren<QWidget*>())
            if (widget->isVisible() && (takesTheWheel(widget) || isSegment(widget))) controls << widget;
        return controls;
    }

    static void bringIntoView(QWidget* control) {
        for (QWidget* outer = control->parentWidget(); outer; outer = outer->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(outer)) scroll->ensureWidgetVisible(control, 0, 40);
        TestEnvironment::spin(30ms);
    }

    // Puts the pointer over the control's middle and turns the wheel one notch.
    void turnWheelOver(QWidget* control, bool down) {
        pointer.moveTo(control->mapToGlobal(control->rect().center()));
        TestEnvironment::spin(30ms);
        pointer.turnWheel(down);
    }

    std::unique_ptr<PreferencesWindowController> controller;
    XTestPointer pointer;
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
                EXPECT_TRUE(TestEnvironment::waitUntil([&] { return scrollBar->value() != position; }, 2s))
                    << "the page did not scroll";
            }
            TestEnvironment::spin(100ms);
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

TEST_F(WheelScrollTest, AControlTheUserTabbedIntoStillTakesTheWheel) {
    const struct {
        int page;
        const char* name;
    } cases[] = {
        {PreferencesPageTable::General, "menuBarIconPicker"},
        {PreferencesPageTable::Providers, "spokenLanguage"},
        {PreferencesPageTable::Providers, "warmerRetries"},
        {PreferencesPageTable::Providers, "WhisperTemperature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showPage(c.page);
        auto* control = controller->view()->currentPageWidget()->findChild<QWidget*>(QString::fromLatin1(c.name));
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
        // where that has no room.
        bool down = false;
        if (auto* combo = qobject_cast<QComboBox*>(control)) down = combo->currentIndex() < combo->count() - 1;
        else down = control->property("value") == control->property("maximum");
        turnWheelOver(control, down);
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return shownValue(control) != before; }, 2s));
        TestEnvironment::spin(100ms);
        EXPECT_FALSE(written.isEmpty());
        EXPECT_EQ(scrollBar->value(), position);
    }
}

}  // namespace
