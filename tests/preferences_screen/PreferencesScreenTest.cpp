#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <iostream>

#include "automation/WatchFolderManager.h"
#include "history/UsageTracker.h"
#include "preferences/PreferencesTestSupport.h"
#include "support/OpenboxWindowManager.h"
#include "support/StandInXdgOpen.h"
#include "ui/controls/AddressNotice.h"
#include "ui/controls/LongNameLabel.h"
#include "ui/controls/Appearance.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/WrappedTextView.h"
#include "ui/credentials/LockedCredentialEditor.h"
#include "platform/OwnerAuthenticator.h"
#include "ui/diagnostics/SupportReportPreview.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "ui/preferences/PreferencesWindowController.h"

namespace {
class AcceptingAuthenticator : public OwnerAuthenticator {
public:
    std::optional<Failure> cannotEvaluateReason() const override { return std::nullopt; }
    void evaluate(const QString&, QWidget*, Completion completion) override { completion(std::nullopt); }
};


using namespace std::chrono_literals;

double relativeLuminance(QRgb pixel) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

double contrastRatio(QRgb a, QRgb b) {
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The pixels of `widget` as the window shows it (a transparent widget's own picture would
// lack what lies behind it), scrolled into view first.
QImage shownPixels(QWidget* widget) {
    for (QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(outer)) scroll->ensureWidgetVisible(widget);
    QCoreApplication::processEvents();
    QWidget* window = widget->window();
    return window->grab(QRect(widget->mapTo(window, QPoint()), widget->size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QRgb commonestColour(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// The contrast of what is drawn in `widget` (in `part` of it, when given) against the
// widget's background, from the pixels of the window: the background is the commonest
// colour, the drawing its strongest opposite (the solid cores of glyphs and lines; smoothed
// edges lie in between).
double drawnContrast(QWidget* widget, const QRect& part = {}, bool backgroundInPart = false) {
    const QImage image = shownPixels(widget);
    const QRect area = part.isValid() ? part.intersected(image.rect()) : image.rect();
    const QRgb background = commonestColour(backgroundInPart ? image.copy(area) : image);
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, contrastRatio(image.pixel(x, y), background));
    return best;
}

// How a small text reads: the contrast that the strongest tenth of its drawn pixels reach
// against the background. A small font's strokes are thinner than a pixel, so most of its
// pixels are smoothed towards the background and a lone darkest pixel overstates it.
double glyphContrast(QWidget* widget) {
    const QImage image = shownPixels(widget);
    const QRgb background = commonestColour(image);
    std::vector<double> drawn;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const double contrast = contrastRatio(image.pixel(x, y), background); contrast > 1.05) drawn.push_back(contrast);
    if (drawn.empty()) return 1.0;
    std::sort(drawn.begin(), drawn.end());
    return drawn[drawn.size() - 1 - drawn.size() / 10];
}

// The contrast of a text on what it is drawn on: a push button's inside its frame (whose edge
// stands out from the page whatever the text's colour), on the button's face.
double textContrast(QWidget* widget) {
    auto* button = qobject_cast<QPushButton*>(widget);
    if (!button || button->isFlat()) return drawnContrast(widget);
    QStyleOptionButton option;
    option.initFrom(button);
    return drawnContrast(widget, button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).adjusted(2, 2, -2, -2), true);
}

class PreferencesScreenTest : public PreferencesTest {
protected:
    static void SetUpTestSuite() { windowManager = std::make_unique<OpenboxWindowManager>(); }
    static void TearDownTestSuite() { windowManager.reset(); }
    void SetUp() override {
        ASSERT_TRUE(windowManager->waitUntilManaging()) << "openbox did not start";
        Appearance::install();
    }
    void TearDown() override { store().remove(QStringLiteral("AppearanceMode")); }

    void setLook(bool dark) {
        store().set(QStringLiteral("AppearanceMode"), dark ? 2 : 1);
        QCoreApplication::processEvents();  // widgets take the new palette from posted events
    }

    static inline std::unique_ptr<OpenboxWindowManager> windowManager;
};

// The window's frame as the window manager placed it, and a widget's place on the screen.
QRect frameOnScreen(QWidget* window) {
    const QMargins frame = window->windowHandle()->frameMargins();
    return window->geometry().marginsAdded(frame);
}
QRect onScreen(QWidget* widget) { return QRect(widget->mapToGlobal(QPoint()), widget->size()); }

// Waits until the window manager has framed the controller's window, the controller has
// fitted the expanded window to that frame, and the window manager has placed it so: its
// whole frame on the screen.
bool waitUntilFramedAndFitted(PreferencesWindowController& controller) {
    const QWindow* window = controller.window()->windowHandle();
    return TestEnvironment::waitUntil([&] {
        const QMargins frame = window->frameMargins();
        return frame.top() > 0 && controller.windowFrame() == frame &&
               window->height() >= controller.expandedMinimumSize().height() &&
               QApplication::primaryScreen()->availableGeometry().contains(window->frameGeometry());
    });
}

// Framed by the window manager, the whole window, its footer and the manual's "?" lie within
// the screen on every page, also after it was rolled up and down again.
TEST_F(PreferencesScreenTest, TheWindowOpensWithinASmallScreenAndItsPagesScroll) {
    ASSERT_LT(QApplication::primaryScreen()->availableGeometry().height(),
              PreferencesWindowController::kExpandedContentHeight + PreferencesWindowController::kBandHeight);
    PreferencesWindowController controller;
    controller.bringToFront();
    QWidget* window = controller.window();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(window));
    // Checked below, with what is missing, should it never happen.
    waitUntilFramedAndFitted(controller);
    ASSERT_GT(window->windowHandle()->frameMargins().top(), 0) << "framed by the window manager";
    QWidget* footer = window->findChild<QWidget*>(QStringLiteral("PreferencesFooter"));
    ASSERT_NE(footer, nullptr);
    auto* manual = window->findChild<QToolButton*>(QStringLiteral("UserManualButton"));
    ASSERT_NE(manual, nullptr);
    const auto expectOnScreen = [&](const std::string& where) {
        const QRect available = QApplication::primaryScreen()->availableGeometry();
        EXPECT_TRUE(available.contains(frameOnScreen(window))) << where;
        EXPECT_TRUE(available.contains(onScreen(footer))) << where;
        EXPECT_TRUE(available.contains(onScreen(manual))) << where;
        EXPECT_LE(window->minimumHeight() + window->windowHandle()->frameMargins().top() +
                      window->windowHandle()->frameMargins().bottom(),
                  available.height())
            << where;
    };
    const QString folder = qEnvironmentVariable("VELLICOR_SCREENSHOTS");
    for (bool dark : {false, true}) {
        setLook(dark);
        for (const PreferencesPage& page : PreferencesPageTable::pages()) {
            controller.view()->selectPage(page.id);
            QCoreApplication::processEvents();  // the page is laid out in posted events
            expectOnScreen(page.title.toStdString());
            if (folder.isEmpty() || !QDir().mkpath(folder)) continue;
            const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
            window->grab().save(QStringLiteral("%1/small-page%2-%3.png").arg(folder).arg(page.id).arg(look));
            // The whole screen once per look: the window manager's frame and where the footer ends.
            if (page.id == PreferencesPageTable::General)
                QApplication::primaryScreen()->grabWindow(0).save(QStringLiteral("%1/small-screen-%2.png").arg(folder, look));
        }
    }
    // Rolled up and down again, it keeps the smaller minimum and stays on the screen.
    controller.toggleWindowShade();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        return window->windowHandle()->height() < controller.expandedMinimumSize().height();
    })) << "rolled up";
    controller.toggleWindowShade();
    waitUntilFramedAndFitted(controller);
    expectOnScreen("rolled down");
}

// Text against its background at least 4.5:1, an empty check box's outline 3:1, seen in
// each look after the window was built in the other.
TEST_F(PreferencesScreenTest, TextAndEmptyCheckBoxesStayVisibleInBothLooks) {
    using Finder = std::function<std::pair<QWidget*, QRect>(QWidget* window)>;
    const auto named = [](const char* name) -> Finder {
        return [name](QWidget* window) -> std::pair<QWidget*, QRect> {
            auto* widget = window->findChild<QWidget*>(QString::fromLatin1(name));
            if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) return {edit->viewport(), {}};
            return {widget, {}};
        };
    };
    const auto firstVisible = [](auto predicate) -> Finder {
        return [predicate](QWidget* window) -> std::pair<QWidget*, QRect> {
            for (QWidget* widget : window->findChildren<QWidget*>())
                if (widget->isVisible() && predicate(widget)) return {widget, {}};
            return {nullptr, {}};
        };
    };
    const auto toned = [firstVisible](PreferencesStyle::NamedColor tone) {
        return firstVisible([tone](QWidget* widget) {
            auto* label = qobject_cast<PreferencesStyle::ToneLabel*>(widget);
            return label && label->tone() == tone && !label->text().isEmpty();
        });
    };
    const Finder emptyCheckBox = [](QWidget* window) -> std::pair<QWidget*, QRect> {
        for (auto* box : window->findChildren<QCheckBox*>()) {
            if (!box->isVisible() || box->isChecked() || !box->isEnabled()) continue;
            QStyleOptionButton option;
            option.initFrom(box);
            return {box, box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)};
        }
        return {nullptr, {}};
    };
    const struct {
        int page;
        const char* what;
        Finder find;
        double minimum;
        bool glyphs = false;  // a small text, judged by how its strokes read (glyphContrast)
    } cases[] = {
        {PreferencesPageTable::WatchFolder, "folder path", named("watchFolderPath"), 4.5},
        {PreferencesPageTable::WatchFolder, "prominent button", named("toggleWatching"), 4.5},
        {PreferencesPageTable::WatchFolder, "caption", toned(PreferencesStyle::NamedColor::Secondary), 4.5},
        {PreferencesPageTable::About, "link", firstVisible([](QWidget* widget) {
             auto* button = qobject_cast<QPushButton*>(widget);
             return button && button->text() == QStringLiteral("Support");
         }), 4.5},
        {PreferencesPageTable::General, "warning", toned(PreferencesStyle::NamedColor::Orange), 4.5},
        {PreferencesPageTable::CostHistory, "empty check box", emptyCheckBox, 3.0},
        {PreferencesPageTable::Log, "the filter's caption", firstVisible([](QWidget* widget) {
             auto* label = qobject_cast<QLabel*>(widget);
             return label && label->text() == QStringLiteral("Show");
         }), 4.5, true},
        {PreferencesPageTable::Log, "a cost badge", firstVisible([](QWidget* widget) {
             auto* label = qobject_cast<QLabel*>(widget);
             return label && label->accessibleName() == QStringLiteral("Estimated cost") &&
                    label->text() != QStringLiteral("Free");
         }), 4.5, true},
    };
    // A dictation that cost something, for the Log page's green badge.
    HistoryItem paid;
    paid.id = QUuid::createUuid();
    paid.date = QDateTime::currentDateTime();
    paid.duration = 12;
    paid.wordCount = 30;
    paid.text = QStringLiteral("A dictation sent to a paid provider.");
    paid.estimatedCost = 0.0123;
    paid.engine = QStringLiteral("OpenAI API");
    UsageTracker::saveHistory({paid});
    // The Menu hold-to-talk preset shows the General page's orange warning.
    store().set(QStringLiteral("SelectedShortcutIndex"), 4);
    for (bool builtDark : {false, true}) {
        setLook(builtDark);
        PreferencesWindowController controller;
        controller.bringToFront();
        ASSERT_TRUE(TestEnvironment::waitForWindowExposed(controller.window()));
        for (bool dark : {builtDark, !builtDark}) {
            setLook(dark);
            for (const auto& c : cases) {
                controller.view()->selectPage(c.page);
                QCoreApplication::processEvents();  // the page is laid out in posted events
                const auto [widget, part] = c.find(controller.window());
                ASSERT_NE(widget, nullptr) << c.what;
                const double contrast = c.glyphs ? glyphContrast(widget) : drawnContrast(widget, part);
                EXPECT_GE(contrast, c.minimum) << c.what << ", dark " << dark << ", built dark " << builtDark;
            }
        }
    }
}

// Every text of every page reads at 4.5:1 on its background right after the look is switched
// while the page is shown, both ways: a colour taken from the palette when a widget was built
// (a style sheet, a palette role set once) keeps the old look there. Panels that show texts of
// their own colours only when opened are opened first (a key editor, unlocked).
TEST_F(PreferencesScreenTest, EveryTextFollowsALookSwitchWithItsPageShown) {
    AcceptingAuthenticator authenticator;
    OwnerAuthenticator::setSharedForTesting(&authenticator);
    keys.append(APICredentialProvider::openAI);
    ASSERT_FALSE(credentials.save(QStringLiteral("sk-look-switch-key-0000001"), APICredentialProvider::openAI));
    store().set(QStringLiteral("TranscriptionEngine"), 3);  // OpenAI: its key editor on the Providers page
    // The text a label or a button shows.
    const auto text = [](QWidget* widget) -> QString {
        if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
        return {};
    };
    const QString folder = qEnvironmentVariable("VELLICOR_SCREENSHOTS");
    for (bool builtDark : {false, true}) {
        setLook(builtDark);
        PreferencesWindowController controller;
        controller.bringToFront();
        ASSERT_TRUE(TestEnvironment::waitForWindowExposed(controller.window()));
        int checked = 0;
        int unlocked = 0;
        for (const PreferencesPage& page : PreferencesPageTable::pages()) {
            setLook(builtDark);
            controller.view()->selectPage(page.id);
            QCoreApplication::processEvents();  // the page is laid out in posted events
            for (LockedCredentialEditor* editor : controller.view()->currentPageWidget()->findChildren<LockedCredentialEditor*>()) {
                if (!editor->isVisible()) continue;
                editor->model().unlock();
                ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor->model().isUnlocked(); }));
                QCoreApplication::processEvents();
                ++unlocked;
            }
            for (bool dark : {!builtDark, builtDark}) {
                setLook(dark);  // the page stays shown
                QWidget* shown = controller.view()->currentPageWidget();
                ASSERT_NE(shown, nullptr);
                for (QWidget* widget : shown->findChildren<QWidget*>()) {
                    if (!widget->isVisible() || !widget->isEnabled() || text(widget).trimmed().isEmpty()) continue;
                    ++checked;
                    EXPECT_GE(textContrast(widget), 4.5)
                        << page.title.toStdString() << ": " << widget->metaObject()->className() << " \""
                        << text(widget).left(60).toStdString() << "\", switched to " << (dark ? "dark" : "light");
                }
                if (!folder.isEmpty() && QDir().mkpath(folder) && dark != builtDark)
                    for (LockedCredentialEditor* editor : shown->findChildren<LockedCredentialEditor*>())
                        if (editor->isVisible())
                            shownPixels(editor).save(QStringLiteral("%1/look-switched-key-editor-%2.png")
                                                         .arg(folder, dark ? QStringLiteral("dark") : QStringLiteral("light")));
                if (!folder.isEmpty() && QDir().mkpath(folder) && dark != builtDark)
                    controller.window()->grab().save(QStringLiteral("%1/look-switched-page%2-%3.png")
                                                         .arg(folder)
                                                         .arg(page.id)
                                                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
            }
        }
        EXPECT_GT(checked, 100) << "texts found on the pages";
        EXPECT_GT(unlocked, 0) << "no key editor was unlocked";
    }
    OwnerAuthenticator::setSharedForTesting(nullptr);
}

// A colour kept in a widget's palette (the red of "Remove Key") is the new look's after a
// switch, with the widget shown.
TEST_F(PreferencesScreenTest, AKeptColourFollowsALookSwitch) {
    for (bool builtDark : {false, true}) {
        SCOPED_TRACE(builtDark ? "built dark" : "built light");
        setLook(builtDark);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* remove = new QPushButton(QStringLiteral("Remove Key"), &window);
        PreferencesStyle::keepRole(remove, QPalette::ButtonText, PreferencesStyle::NamedColor::Red);
        layout->addWidget(remove);
        window.show();
        ASSERT_TRUE(TestEnvironment::waitForWindowExposed(&window));
        for (bool dark : {!builtDark, builtDark}) {
            setLook(dark);
            // A red of this look: lighter than the button in the dark one, darker in the light one.
            const QColor kept = remove->palette().color(QPalette::ButtonText);
            EXPECT_TRUE(kept.hslHue() <= 15 || kept.hslHue() >= 345) << kept.name().toStdString();
            EXPECT_EQ(kept.lightness() > QApplication::palette().color(QPalette::Button).lightness(), dark)
                << kept.name().toStdString() << (dark ? " dark" : " light");
            // The other look's red reads at about 2:1 on the button; this look's at 4.5:1 or more.
            EXPECT_GE(textContrast(remove), 4.5) << (dark ? "dark" : "light");
        }
    }
}

// The chosen segment of a segmented switch stands out 3:1 from the segments beside it and from
// the page around the switch, and its label reads on it at 4.5:1, in both looks.
TEST_F(PreferencesScreenTest, TheChosenSegmentOfASwitchStandsOutInBothLooks) {
    store().set(QStringLiteral("TranscriptionEngine"), 4);  // the Providers page's Whisper Output switch
    PreferencesWindowController controller;
    controller.bringToFront();
    QWidget* window = controller.window();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(window));
    const QString folder = qEnvironmentVariable("VELLICOR_SCREENSHOTS");
    int switches = 0;
    for (bool dark : {false, true}) {
        setLook(dark);
        for (const int page : {PreferencesPageTable::General, PreferencesPageTable::Providers,
                               PreferencesPageTable::TestWindow}) {
            controller.view()->selectPage(page);
            QCoreApplication::processEvents();  // the page is laid out in posted events
            // A switch is a row of checkable push buttons in one parent.
            std::map<QWidget*, QList<QPushButton*>> rows;
            for (auto* button : controller.view()->currentPageWidget()->findChildren<QPushButton*>())
                if (button->isVisible() && button->isCheckable()) rows[button->parentWidget()] << button;
            for (const auto& [row, segments] : rows) {
                SCOPED_TRACE(QStringLiteral("page %1, %2 look, %3")
                                 .arg(page)
                                 .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"), segments.front()->text())
                                 .toStdString());
                ++switches;
                auto chosen = std::find_if(segments.begin(), segments.end(), [](auto* s) { return s->isChecked(); });
                ASSERT_NE(chosen, segments.end());
                const QRgb fill = commonestColour(shownPixels(*chosen));
                EXPECT_GE(drawnContrast(*chosen), 4.5) << "label";
                // An unchosen segment's face: its rows just inside its top and bottom edges, above
                // and below its label, where its shading is lightest and darkest.
                for (QPushButton* other : segments) {
                    if (other == *chosen) continue;
                    const QImage face = shownPixels(other);
                    double weakest = 21.0;
                    for (const int y : {3, face.height() - 4})
                        for (int x = 4; x < face.width() - 4; ++x)
                            weakest = std::min(weakest, contrastRatio(face.pixel(x, y), fill));
                    EXPECT_GE(weakest, 3.0) << "against " << other->text().toStdString();
                }
                const QRect around(row->mapTo(window, QPoint(0, -3)), QSize(row->width(), 2));
                const QImage surround = window->grab(around).toImage().convertToFormat(QImage::Format_RGB32);
                EXPECT_GE(contrastRatio(commonestColour(surround), fill), 3.0) << "against the page";
            }
            if (!folder.isEmpty() && QDir().mkpath(folder))
                window->grab().save(QStringLiteral("%1/switches-page%2-%3.png")
                                        .arg(folder)
                                        .arg(page)
                                        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
    }
    EXPECT_EQ(switches, 2 * 3);  // "When Vellicor finishes", Whisper Output, General/Log
}

// Names of 150 characters, a watched folder's and a watched file's, with no space to break
// at: the Watch Folder page keeps every button inside the window, and the notice that names
// such a folder stays on the screen, its path broken only after a separator or where a name
// fills the whole line: never at a space, also not in a name with spaces that is longer than
// a line.
TEST_F(PreferencesScreenTest, LongNamesStayWithinTheWindowAndTheNoticeWithinTheScreen) {
    QTemporaryDir place(QDir::homePath() + QStringLiteral("/long-XXXXXX"));
    const QString folderName = QStringLiteral("Interview_").repeated(15);
    const QString fileName = QStringLiteral("Take_").repeated(29) + QStringLiteral("x.wav");
    ASSERT_EQ(folderName.size(), 150);
    ASSERT_EQ(fileName.size(), 150);
    const QString spacedName =
        QStringLiteral("The Vellicor Watch with every recorded interview, meeting and lecture of the whole quarter");
    const QString folder = place.filePath(spacedName + QLatin1Char('/') + folderName);
    ASSERT_TRUE(QDir().mkpath(folder));
    WatchFolderManager manager{WatchFolderManager::Timing{0.05, 0.15, 0.05}};
    QList<std::function<void(bool)>> completions;
    manager.setFileJobRunnerForTesting([&](const QString&, std::function<void(bool)> completion) {
        completions.append(std::move(completion));
        return WatchFolderManager::JobStart::accepted;
    });
    manager.useFolder(folder);
    WatchFolderManager::setSharedForTesting(&manager);
    StandInXdgOpen xdgOpen(StandInXdgOpen::Behaviour::fails);  // no file manager opens the folder

    PreferencesWindowController controller;
    controller.bringToFront();
    QWidget* window = controller.window();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(window));
    waitUntilFramedAndFitted(controller);
    controller.view()->selectPage(PreferencesPageTable::WatchFolder);
    const QString shots = qEnvironmentVariable("VELLICOR_SCREENSHOTS");
    const auto expectButtonsInside = [&](const QString& state) {
        QCoreApplication::processEvents();  // the page is laid out in posted events
        SCOPED_TRACE(state.toStdString());
        auto* status = window->findChild<LongNameLabel*>(QStringLiteral("watchFolderStatus"));
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->text().contains(state.startsWith(QStringLiteral("folder")) ? folderName : fileName))
            << status->text().toStdString();
        // The status names it whole, broken only at a space of the sentence, after a separator,
        // or where a name fills its line: every line within the label, and all of them shown.
        const QStringList lines = status->shownLines();
        EXPECT_EQ(lines.join(QString()), status->text());
        const QFontMetricsF metrics(status->font());
        const int width = status->contentsRect().width();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString line = lines[i];
            EXPECT_LE(metrics.horizontalAdvance(QStringView(line).trimmed().toString()), width)
                << "line " << i << " is wider than the label: \"" << line.toStdString() << "\"";
            if (i + 1 == lines.size()) continue;
            EXPECT_TRUE(line.endsWith(QLatin1Char(' ')) || line.endsWith(QLatin1Char('/')) || line.endsWith(QLatin1Char('-')) ||
                        metrics.horizontalAdvance(line + lines[i + 1].left(2)) > width)
                << "line " << i << " ends early: \"" << line.toStdString() << "\"";
        }
        EXPECT_GE(status->contentsRect().height() + 1, int(double(lines.size()) * metrics.height()))
            << "a line is cut off";
        int buttons = 0;
        for (auto* button : controller.view()->currentPageWidget()->findChildren<QAbstractButton*>()) {
            if (!button->isVisible()) continue;
            ++buttons;
            EXPECT_TRUE(window->rect().contains(QRect(button->mapTo(window, QPoint()), button->size())))
                << button->text().toStdString() << " ends at x = " << button->mapTo(window, QPoint(button->width(), 0)).x()
                << " in a window " << window->width() << " wide";
        }
        EXPECT_GE(buttons, 4);  // Choose Folder…, Reveal, Start/Stop Watching, the Trash option, Retry Files
        EXPECT_TRUE(QApplication::primaryScreen()->availableGeometry().contains(frameOnScreen(window)));
        if (shots.isEmpty() || !QDir().mkpath(shots)) return;
        const QString look = PreferencesStyle::isDark(window->palette()) ? QStringLiteral("dark") : QStringLiteral("light");
        window->grab().save(QStringLiteral("%1/long-names-%2-%3.png").arg(shots, state, look));
    };
    for (bool dark : {false, true}) {
        setLook(dark);
        expectButtonsInside(QStringLiteral("folder-selected"));
    }
    manager.startWatching();
    expectButtonsInside(QStringLiteral("folder-watched"));
    QFile file(folder + QLatin1Char('/') + fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !completions.isEmpty(); }));
    for (bool dark : {false, true}) {
        setLook(dark);
        expectButtonsInside(QStringLiteral("file-transcribing"));
    }
    completions.takeFirst()(false);
    expectButtonsInside(QStringLiteral("file-failed"));

    // "Reveal", with no file manager: the notice names the folder.
    QAbstractButton* reveal = nullptr;
    for (auto* button : controller.view()->currentPageWidget()->findChildren<QAbstractButton*>())
        if (button->text() == QStringLiteral("Reveal")) reveal = button;
    ASSERT_NE(reveal, nullptr);
    QTest::mouseClick(reveal, Qt::LeftButton);
    QPointer<AddressNotice> notice;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        notice = window->findChild<AddressNotice*>(QStringLiteral("WatchFolderNotice"));
        return notice && notice->windowHandle() && notice->windowHandle()->isExposed() &&
               notice->windowHandle()->frameMargins().top() > 0;
    }, std::chrono::minutes(1))) << "no framed notice";
    auto* address = notice->findChild<WrappedTextView*>(QStringLiteral("Address"));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->text(), folder);
    for (bool dark : {false, true}) {
        setLook(dark);
        QCoreApplication::processEvents();
        SCOPED_TRACE(dark ? "dark" : "light");
        const QRect available = QApplication::primaryScreen()->availableGeometry();
        EXPECT_TRUE(available.contains(frameOnScreen(notice))) << "the notice is wider or taller than the screen";
        for (auto* button : notice->findChildren<QAbstractButton*>())
            EXPECT_TRUE(notice->rect().contains(QRect(button->mapTo(notice, QPoint()), button->size())))
                << button->text().toStdString();
        EXPECT_TRUE(notice->rect().contains(QRect(address->mapTo(notice, QPoint()), address->size())));
        // Each line but the last ends after a separator (or a hyphen), or is full: the path is
        // never broken at a space, where a line would read as a path of its own.
        const QStringList lines = address->shownLines();
        ASSERT_GE(lines.size(), 2) << "the path did not wrap";
        EXPECT_EQ(lines.join(QString()), folder);
        const QFontMetricsF metrics(address->font());
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QString next = lines[i] + lines[i + 1].front();
            EXPECT_TRUE(lines[i].endsWith(QLatin1Char('/')) || lines[i].endsWith(QLatin1Char('-')) ||
                        metrics.horizontalAdvance(next) > address->width() - 1)
                << "line " << i << " ends early: \"" << lines[i].toStdString() << "\"";
        }
        EXPECT_GT(metrics.horizontalAdvance(spacedName), address->width()) << "the spaced name fits on a line";
        if (!shots.isEmpty() && QDir().mkpath(shots))
            QApplication::primaryScreen()->grabWindow(0).save(
                QStringLiteral("%1/long-names-notice-%2.png").arg(shots, dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    notice->accept();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return notice.isNull(); }));
    manager.stopWatching(false);
    WatchFolderManager::setSharedForTesting(nullptr);
}

}  // namespace

namespace {

// The notice that names the support address when no web browser opens it, opened from the
// support report that the Speech Health page shows, is drawn in the look of the report it
// sits on, on the screen: its background is the report's, and its text reads on it.
TEST_F(PreferencesScreenTest, TheSupportReportsNoticeFollowsTheLook) {
    StandInXdgOpen xdgOpen(StandInXdgOpen::Behaviour::fails);
    PreferencesWindowController controller;
    controller.bringToFront();
    QWidget* window = controller.window();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(window));
    controller.view()->selectPage(PreferencesPageTable::SpeechHealth);
    const auto framed = [](QWidget* widget) {
        return widget && widget->windowHandle() && widget->windowHandle()->isExposed() &&
               widget->windowHandle()->frameMargins().top() > 0;
    };
    const auto pixelsOnScreen = [](QWidget* widget) {
        const QRect area(widget->mapToGlobal(QPoint()), widget->size());
        return QApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QString shots = qEnvironmentVariable("VELLICOR_SCREENSHOTS");
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        setLook(dark);
        QAbstractButton* generate = nullptr;
        ASSERT_TRUE(TestEnvironment::waitUntil([&] {
            for (auto* button : controller.view()->currentPageWidget()->findChildren<QAbstractButton*>())
                if (button->isVisible() && button->isEnabled() && button->text() == QStringLiteral("Generate Support Report…"))
                    generate = button;
            return generate != nullptr;
        }));
        for (QWidget* outer = generate->parentWidget(); outer; outer = outer->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(outer)) scroll->ensureWidgetVisible(generate);
        QCoreApplication::processEvents();  // the page's layout is done before the click
        QTest::mouseClick(generate, Qt::LeftButton);
        QPointer<SupportReportPreview> report;
        ASSERT_TRUE(TestEnvironment::waitUntil([&] {
            report = window->findChild<SupportReportPreview*>();
            return framed(report);
        }, std::chrono::minutes(1))) << "no report";
        QAbstractButton* link = nullptr;
        for (auto* button : report->findChildren<QAbstractButton*>())
            if (button->text() == QStringLiteral("Open Brambleway Support")) link = button;
        ASSERT_NE(link, nullptr);
        QTest::mouseClick(link, Qt::LeftButton);
        QPointer<AddressNotice> notice;
        ASSERT_TRUE(TestEnvironment::waitUntil([&] {
            notice = report->findChild<AddressNotice*>(QStringLiteral("WebAddressNotice"));
            return framed(notice);
        }, std::chrono::minutes(1))) << "no framed notice";
        QCoreApplication::processEvents();  // drawn before its pixels are read
        const QRgb reportColour = commonestColour(pixelsOnScreen(report));
        const QImage shown = pixelsOnScreen(notice);
        const QRgb noticeColour = commonestColour(shown);
        EXPECT_EQ(relativeLuminance(noticeColour) < 0.2, dark) << "the notice's background is " << qRed(noticeColour) << ", "
                                                              << qGreen(noticeColour) << ", " << qBlue(noticeColour);
        EXPECT_LT(contrastRatio(noticeColour, reportColour), 1.2) << "against the report";
        double text = 1.0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) text = std::max(text, contrastRatio(shown.pixel(x, y), noticeColour));
        EXPECT_GE(text, 4.5) << "its text";
        if (!shots.isEmpty() && QDir().mkpath(shots))
            QApplication::primaryScreen()->grabWindow(0).save(
                QStringLiteral("%1/support-notice-%2.png").arg(shots, dark ? QStringLiteral("dark") : QStringLiteral("light")));
        notice->accept();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return notice.isNull(); }));
        report->close();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return report.isNull(); }));
    }
}

}  // namespace
