#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>

#include "preferences/PreferencesTestSupport.h"
#include "ui/preferences/Appearance.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "ui/preferences/PreferencesWindowController.h"

namespace {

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

// The contrast of what is drawn in `widget` (in `part` of it, when given) against the
// widget's background, from the pixels of the window (a transparent widget's own picture
// would lack what lies behind it): the background is the commonest colour, the drawing its
// strongest opposite (the solid cores of glyphs and lines; smoothed edges lie in between).
double drawnContrast(QWidget* widget, const QRect& part = {}) {
    for (QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(outer)) scroll->ensureWidgetVisible(widget);
    QCoreApplication::processEvents();
    QWidget* window = widget->window();
    const QImage image = window->grab(QRect(widget->mapTo(window, QPoint()), widget->size()))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const QRect area = part.isValid() ? part.intersected(image.rect()) : image.rect();
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, contrastRatio(image.pixel(x, y), background));
    return best;
}

class PreferencesScreenTest : public PreferencesTest {
protected:
    void SetUp() override { Appearance::install(); }
    void TearDown() override { store().remove(QStringLiteral("AppearanceMode")); }

    void setLook(bool dark) {
        store().set(QStringLiteral("AppearanceMode"), dark ? 2 : 1);
        TestEnvironment::spin(50ms);  // widgets take the new palette from posted events
    }
};

TEST_F(PreferencesScreenTest, TheWindowOpensWithinASmallScreenAndItsPagesScroll) {
    const QRect available = QApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(available.height(), PreferencesWindowController::kExpandedContentHeight +
                                      PreferencesWindowController::kBandHeight);
    PreferencesWindowController controller;
    controller.bringToFront();
    QWidget* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QWidget* footer = window->findChild<QWidget*>(QStringLiteral("PreferencesFooter"));
    ASSERT_NE(footer, nullptr);
    const QString folder = qEnvironmentVariable("VELLICOR_SCREENSHOTS");
    for (bool dark : {false, true}) {
        setLook(dark);
        for (const PreferencesPage& page : PreferencesPageTable::pages()) {
            controller.view()->selectPage(page.id);
            TestEnvironment::spin(30ms);
            EXPECT_TRUE(available.contains(window->frameGeometry())) << page.title.toStdString();
            const QRect footerArea(footer->mapTo(window, QPoint()), footer->size());
            EXPECT_TRUE(window->rect().contains(footerArea)) << page.title.toStdString();
            if (!folder.isEmpty() && QDir().mkpath(folder))
                window->grab().save(QStringLiteral("%1/small-page%2-%3.png")
                                        .arg(folder)
                                        .arg(page.id)
                                        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
    }
    // Rolled up and down again, it keeps the smaller minimum.
    controller.toggleWindowShade();
    controller.toggleWindowShade();
    EXPECT_LE(window->minimumHeight(), available.height());
    EXPECT_TRUE(available.contains(window->frameGeometry()));
}

// The folder path and a link (text, 4.5:1) and an empty check box's outline (3:1), seen in
// each look after the window was built in the other.
TEST_F(PreferencesScreenTest, TextAndEmptyCheckBoxesStayVisibleInBothLooks) {
    for (bool builtDark : {false, true}) {
        setLook(builtDark);
        PreferencesWindowController controller;
        controller.bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
        controller.view()->selectPage(PreferencesPageTable::WatchFolder);
        auto* path = controller.window()->findChild<QPlainTextEdit*>(QStringLiteral("watchFolderPath"));
        controller.view()->selectPage(PreferencesPageTable::About);
        QPushButton* link = nullptr;
        for (auto* button : controller.window()->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Support")) link = button;
        controller.view()->selectPage(PreferencesPageTable::CostHistory);
        QCheckBox* empty = nullptr;
        for (auto* box : controller.window()->findChildren<QCheckBox*>())
            if (!empty && box->isVisible() && !box->isChecked()) empty = box;
        ASSERT_NE(path, nullptr);
        ASSERT_NE(link, nullptr);
        ASSERT_NE(empty, nullptr);
        for (bool dark : {builtDark, !builtDark}) {
            setLook(dark);
            controller.view()->selectPage(PreferencesPageTable::WatchFolder);
            TestEnvironment::spin(30ms);
            EXPECT_GE(drawnContrast(path->viewport()), 4.5) << "folder path, dark " << dark;
            controller.view()->selectPage(PreferencesPageTable::About);
            TestEnvironment::spin(30ms);
            EXPECT_GE(drawnContrast(link), 4.5) << "link, dark " << dark;
            controller.view()->selectPage(PreferencesPageTable::CostHistory);
            TestEnvironment::spin(30ms);
            QStyleOptionButton option;
            option.initFrom(empty);
            const QRect indicator = empty->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, empty);
            EXPECT_GE(drawnContrast(empty, indicator), 3.0) << "empty check box, dark " << dark;
        }
    }
}

}  // namespace
