/*
 * Tests the rolled-up state of the preferences window. The pure Marquee and ticker helpers decide
 * what the ticker shows and how it scrolls. Through a shown PreferencesWindowController, the tests
 * check how toggleWindowShade changes the geometry, the title and the ticker. They also check how
 * the title-bar click filter turns double-clicks in the header band into toggles, and how the
 * ticker follows posted notifications. The fixture places the window at a known geometry and sends
 * synthetic mouse events with explicit timestamps, so the filter's time guard can be tested
 * without waiting.
 */
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "preferences/PreferencesTestSupport.h"
#include "ui/preferences/MarqueeText.h"
#include "ui/preferences/PreferencesHeader.h"
#include "ui/preferences/PreferencesWindowController.h"
#include "ui/preferences/TitleBarClickFilter.h"
#include "ui/preferences/WindowShadeTickerView.h"

TEST(Marquee, BulletsReplaceLineFeedsOnly) {
    // Only "\n" becomes the bullet separator, so in "\r\n" the "\r" stays. An empty string stays
    // empty.
    EXPECT_EQ(Marquee::bulleted(QStringLiteral("a\nb\r\nc")), QStringLiteral("a  \u2022  b\r  \u2022  c"));
    EXPECT_EQ(Marquee::bulleted(QString()), QString());
}

// Text scrolls when its width exceeds the room less 8. With 100 of room, 92 fits and 93 scrolls;
// zero width in 8 of room does not scroll.
TEST(Marquee, ScrollsOnlyWhenWiderThanTheRoomLessEightPoints) {
    EXPECT_FALSE(Marquee::scrolls(92, 100));
    EXPECT_TRUE(Marquee::scrolls(93, 100));
    EXPECT_FALSE(Marquee::scrolls(0, 8));
}

TEST(Marquee, OffsetLoopsOverTheTextAndTheGap) {
    // With a width of 100, one cycle is 170 points of travel. At speed 42 after 5 s, the 210
    // points wrap to 40, so the offset is -40. At speed 17 after 10 s exactly one cycle has
    // passed, and the offset is back at 0.
    const struct {
        qreal width, speed;
        double elapsed;
        qreal expected;
    } cases[] = {
        {100, 26, 0, 0},     {100, 26, 1, -26},   {100, 26, -5, 0},  // a clock that went back counts as 0
        {100, 42, 4, -168}, {100, 42, 5, -40},  // one cycle is 170
        {100, 17, 10, 0},    {30, 50, 1, -50},
    };
    for (const auto& c : cases) EXPECT_NEAR(Marquee::offset(c.width, c.speed, c.elapsed), c.expected, 1e-9);
}

TEST(Marquee, TimerRunsOnlyWhileTheLineScrolls) {
    // The timer runs only while the widget is shown and its text is too wide to fit. Hiding stops
    // it, showing restarts it, and a text that fits stops it again.
    MarqueeText marquee;
    marquee.resize(200, 20);
    marquee.setText(QStringLiteral("short"));
    marquee.show();
    EXPECT_FALSE(marquee.isScrolling());
    EXPECT_FALSE(marquee.isTimerRunning());
    marquee.setText(QString(200, QLatin1Char('w')));
    EXPECT_TRUE(marquee.isScrolling());
    EXPECT_TRUE(marquee.isTimerRunning());
    marquee.hide();
    EXPECT_FALSE(marquee.isTimerRunning());
    marquee.show();
    EXPECT_TRUE(marquee.isTimerRunning());
    marquee.setText(QStringLiteral("short again"));
    EXPECT_FALSE(marquee.isTimerRunning());
    // The accessible name follows the text, so assistive tools read the current line.
    EXPECT_EQ(marquee.accessibleName(), QStringLiteral("short again"));
}

TEST(TickerText, LiveWordsWhileRecordingOtherwiseTheLatestText) {
    const QString listening = QStringLiteral("Listening… Start speaking; live words will appear here.");
    // While recording, blank live text shows the listening prompt, and non-blank live text is
    // trimmed with its lines bulleted, so a trailing line feed adds no empty bullet. When not
    // recording, the latest finished text is shown and the live text is ignored.
    EXPECT_EQ(WindowShadeTickerView::displayText(true, QStringLiteral(" \n "), QStringLiteral("old")), listening);
    EXPECT_EQ(WindowShadeTickerView::displayText(true, QStringLiteral(" one\ntwo \n"), QStringLiteral("old")),
              QStringLiteral("one  \u2022  two"));
    EXPECT_EQ(WindowShadeTickerView::displayText(false, QStringLiteral("live"), QStringLiteral("old")),
              QStringLiteral("old"));
}

class WindowShadeTest : public PreferencesTest {
protected:
    // Each test gets its own controller, with the window shown and exposed at a known frame, so
    // geometry checks start from the same place.
    void SetUp() override {
        controller = std::make_unique<PreferencesWindowController>();
        window = controller->window();
        window->setGeometry(100, 50, 900, 700);  // within the 1280 × 800 screen, frame included
        window->show();
        ASSERT_TRUE(TestEnvironment::waitForWindowExposed(window));
    }
    void TearDown() override { controller.reset(); }

    // A left double-click as the system sends it: press, release, double-click, release.
    void doubleClick(QWidget* target, QPoint at, ulong timestamp) {
        // The release comes 10 ms after its press and the double-click 100 ms after the first
        // press, all relative to the caller's timestamp, which drives the filter's time checks.
        sendMouse(target, QEvent::MouseButtonPress, at, timestamp);
        sendMouse(target, QEvent::MouseButtonRelease, at, timestamp + 10);
        sendMouse(target, QEvent::MouseButtonDblClick, at, timestamp + 100);
        sendMouse(target, QEvent::MouseButtonRelease, at, timestamp + 110);
    }
    static bool sendMouse(QWidget* target, QEvent::Type type, QPoint at, ulong timestamp) {
        // A release carries no held buttons, while a press or double-click carries the left
        // button.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        event.setTimestamp(timestamp);
        // True only when the event was delivered and accepted, that is, when a filter or widget
        // took it.
        return QApplication::sendEvent(target, &event) && event.isAccepted();
    }
    void settle() { QCoreApplication::processEvents(); }

    std::unique_ptr<PreferencesWindowController> controller;
    QWidget* window = nullptr;
};

TEST_F(WindowShadeTest, RollingUpKeepsTheTopEdgeAndRollingDownRestoresTheFrame) {
    // Rolling up keeps x, y and width and cuts the height to the header band, but never below
    // kShadedMinimumHeight. The title is cleared, the view is hidden and a ticker is added showing
    // its idle text.
    const QRect before = window->geometry();
    controller->toggleWindowShade();
    EXPECT_TRUE(controller->isWindowShaded());
    const int shaded = std::max(controller->headerBand()->height(), PreferencesWindowController::kShadedMinimumHeight);
    EXPECT_EQ(window->geometry(), QRect(before.x(), before.y(), before.width(), shaded));
    EXPECT_EQ(window->minimumSize(), QSize(420, shaded));
    EXPECT_EQ(window->maximumHeight(), shaded);
    EXPECT_TRUE(window->windowTitle().isEmpty());
    EXPECT_FALSE(controller->view()->isVisible());
    ASSERT_NE(controller->ticker(), nullptr);
    EXPECT_TRUE(controller->ticker()->isVisible());
    EXPECT_EQ(controller->ticker()->size(), QSize(680, 28));
    EXPECT_EQ(controller->ticker()->displayText(), QStringLiteral("Ready for dictation"));

    // Rolling down restores the former geometry and minimum size exactly, and removes the ticker.
    controller->toggleWindowShade();
    EXPECT_FALSE(controller->isWindowShaded());
    EXPECT_EQ(window->geometry(), before);
    EXPECT_EQ(window->minimumSize(), QSize(820, 650));
    EXPECT_EQ(window->windowTitle(), PreferencesWindowController::windowTitle());
    EXPECT_TRUE(controller->view()->isVisible());
    EXPECT_EQ(controller->ticker(), nullptr);

    // A second roll-up makes a new ticker and still only one.
    controller->toggleWindowShade();
    EXPECT_EQ(controller->headerBand()->findChildren<WindowShadeTickerView*>().size(), 1);
    controller->toggleWindowShade();
}

// A window left hanging over the screen's bottom edge comes down whole on the screen.
TEST_F(WindowShadeTest, RollingDownKeepsTheWindowOnTheScreen) {
    // At y 120, a 700-high window plus its frame reaches past the 800-high screen, so rolling down
    // must move it up while keeping its 900×700 size.
    window->setGeometry(100, 120, 900, 700);
    controller->toggleWindowShade();
    controller->toggleWindowShade();
    const QRect available = window->screen()->availableGeometry();
    // The frame margins are added so that the whole window, decorations included, must fit the
    // available area.
    EXPECT_TRUE(available.contains(window->geometry().marginsAdded(controller->windowFrame())))
        << window->geometry().y() << " + " << window->height() << " on " << available.height();
    EXPECT_EQ(window->size(), QSize(900, 700));
}

TEST_F(WindowShadeTest, TheTickerButtonRollsUpOnlyWhileTheWindowIsDown) {
    // The header's ticker button rolls the window up. A second request while already rolled up is
    // ignored instead of rolling the window back down.
    controller->view()->header()->tickerButton()->click();
    EXPECT_TRUE(controller->isWindowShaded());
    emit controller->view()->rollUpRequested();  // the button cannot be seen now, but the rule holds
    EXPECT_TRUE(controller->isWindowShaded());
}

TEST_F(WindowShadeTest, DoubleClickInTheBandTogglesAndIsSwallowedWithItsRelease) {
    QWidget* band = controller->headerBand();
    const QPoint inBand(400, 10);
    // Timestamps are in milliseconds. The second double-click comes 500 ms after the first, inside
    // the 0.75 s guard, so it is ignored. The third comes 2000 ms after the first and rolls the
    // window back down.
    doubleClick(band, inBand, 10'000);
    settle();
    EXPECT_TRUE(controller->isWindowShaded());
    // Within 0.75 s of the last toggle nothing happens.
    doubleClick(band, inBand, 10'500);
    settle();
    EXPECT_TRUE(controller->isWindowShaded());
    doubleClick(band, inBand, 12'000);
    settle();
    EXPECT_FALSE(controller->isWindowShaded());
}

TEST_F(WindowShadeTest, DoubleClicksOutsideTheBandAndTripleClicksPassThrough) {
    const int bandHeight = controller->headerBand()->height();
    // The band starts at x 83, so {82, 5} is outside. It is at least 28 rows high even when the
    // header is shorter, so with height 10, row 27 is in and row 28 is out.
    EXPECT_TRUE(TitleBarClickFilter::isInBand({83, 0}, bandHeight));
    EXPECT_FALSE(TitleBarClickFilter::isInBand({82, 5}, bandHeight));
    EXPECT_TRUE(TitleBarClickFilter::isInBand({500, 27}, 10));  // the band is at least 28 high: rows 0 to 27
    EXPECT_FALSE(TitleBarClickFilter::isInBand({500, 28}, 10));
    EXPECT_TRUE(TitleBarClickFilter::isInBand({500, bandHeight - 1}, bandHeight));
    EXPECT_FALSE(TitleBarClickFilter::isInBand({500, bandHeight}, bandHeight));

    QWidget* band = controller->headerBand();
    // A double-click over the band's left end, at x 40, does not roll the window up.
    doubleClick(band, {40, 10}, 20'000);  // over the left end
    settle();
    EXPECT_FALSE(controller->isWindowShaded());
    // The first row below the band, on whatever widget lies there.
    const QPoint below(400, band->mapTo(window, QPoint(0, band->height())).y());
    QWidget* under = window->childAt(below);
    ASSERT_TRUE(under);
    doubleClick(under, under->mapFrom(window, below), 22'000);
    settle();
    EXPECT_FALSE(controller->isWindowShaded());
}

// A widget that records what reached it.
class ClickRecorder : public QWidget {
public:
    // Counts of each mouse event type that reached this widget, read after synthetic clicks to see
    // whether a filter swallowed any of them.
    int presses = 0, doubleClicks = 0, releases = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseDoubleClickEvent(QMouseEvent*) override { ++doubleClicks; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

TEST_F(WindowShadeTest, ReleasesOutsideTheBandReachTheirWidgets) {
    // A double-click on a control of the page: every release must arrive, or the control
    // stays half-clicked.
    auto* recorder = new ClickRecorder;
    recorder->setParent(controller->view());
    recorder->setGeometry(300, 300, 100, 40);
    recorder->show();
    // The double-click gives one press, one double-click and two releases. The extra press and
    // release bring presses to 2 and releases to 3, with none swallowed.
    doubleClick(recorder, {20, 20}, 30'000);
    // A triple click: the third press is a plain press.
    sendMouse(recorder, QEvent::MouseButtonPress, {20, 20}, 30'200);
    sendMouse(recorder, QEvent::MouseButtonRelease, {20, 20}, 30'210);
    settle();
    EXPECT_EQ(recorder->presses, 2);
    EXPECT_EQ(recorder->doubleClicks, 1);
    EXPECT_EQ(recorder->releases, 3);
    EXPECT_FALSE(controller->isWindowShaded());

    // A real button pressed by a double-click is released and clicks.
    auto* button = new QPushButton(QStringLiteral("Press"), controller->view());
    button->setGeometry(300, 400, 100, 30);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    // The button treats the double-click as a second press, so the two press and release pairs
    // give two clicks and the button is not left down.
    doubleClick(button, button->rect().center(), 31'000);
    EXPECT_FALSE(button->isDown());
    EXPECT_EQ(clicks, 2);
}

TEST_F(WindowShadeTest, EventsOfOtherWindowsAreNeverTouched) {
    // A separate top-level window: a double-click at a point that would lie in the band must reach
    // it whole and must not toggle the preferences window.
    ClickRecorder other;
    other.resize(600, 100);
    other.show();
    doubleClick(&other, {400, 10}, 40'000);
    settle();
    EXPECT_FALSE(controller->isWindowShaded());
    EXPECT_EQ(other.doubleClicks, 1);
    EXPECT_EQ(other.releases, 2);
}

TEST_F(WindowShadeTest, ShowingAPageBringsTheWindowForwardThenSelectsThePage) {
    // Starting hidden shows that showTestWindowPage makes the window visible at once but posts its
    // notification later, when the window is already visible to the observer.
    window->hide();
    QList<bool> visibleWhenPosted;
    center.addObserver(QStringLiteral("OpenTestWindowPreferences"), nullptr,
                       [&](const Notification&) { visibleWhenPosted.append(window->isVisible()); });
    controller->showTestWindowPage();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(visibleWhenPosted.isEmpty());  // posted later, from the main queue
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !visibleWhenPosted.isEmpty(); }));
    EXPECT_EQ(visibleWhenPosted, QList<bool>{true});
    EXPECT_EQ(controller->view()->activeTab(), 5);
}

TEST_F(WindowShadeTest, TickerFollowsTheLiveAndFinishedTexts) {
    // After rolling up, each TranscriptionCompleted post with non-blank text replaces the latest
    // text with its bulleted form; blank or non-string payloads leave it unchanged.
    controller->toggleWindowShade();
    WindowShadeTickerView* ticker = controller->ticker();
    center.post(QStringLiteral("TranscriptionCompleted"), QStringLiteral("first line\nsecond"));
    EXPECT_EQ(ticker->displayText(), QStringLiteral("first line  \u2022  second"));
    center.post(QStringLiteral("TranscriptionCompleted"), QStringLiteral("  \n"));
    center.post(QStringLiteral("TranscriptionCompleted"), 42);
    EXPECT_EQ(ticker->latestText(), QStringLiteral("first line  \u2022  second"));
    center.post(QStringLiteral("LiveTranscriptChanged"), QStringLiteral("live words"));
    EXPECT_EQ(ticker->liveText(), QStringLiteral("live words"));
    // A non-string live payload clears the live text.
    center.post(QStringLiteral("LiveTranscriptChanged"), 7);
    EXPECT_TRUE(ticker->liveText().isEmpty());
    // While not recording, the record button offers to start, with the microphone symbol.
    EXPECT_EQ(ticker->recordButton()->toolTip(), QStringLiteral("Start recording"));
    EXPECT_EQ(ticker->recordButton()->property("symbol").toString(), QStringLiteral("mic.fill"));
    ticker->recordButton()->click();  // no application delegate here: nothing happens
    EXPECT_FALSE(recorder.isRecording());
}
