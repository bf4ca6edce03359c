#include <QColor>
#include <QImage>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScopeGuard>
#include <cstdlib>
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "fakes/FakeStatusItem.h"
#include "support/ScopedDefaults.h"
#include "ui/controls/Appearance.h"

namespace {

// The colour of the most opaque pixel of the item's 18 × 18 image.
QColor strongestColour(const QIcon& icon) {
    const QImage image = icon.pixmap(QSize(18, 18), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > best.alpha()) best = QColor::fromRgba(image.pixel(x, y));
    return best;
}

// A delegate whose status item is a fake that keeps what it was given.
class StatusItemAppearance : public ::testing::Test {
protected:
    void SetUp() override {
        auto item = std::make_unique<FakeStatusItem>();
        fake = item.get();
        delegate.statusItem = std::move(item);
    }

    ScopedStandardDefaults defaults;
    AppDelegate delegate;
    FakeStatusItem* fake = nullptr;
};

TEST_F(StatusItemAppearance, TooltipAndTintPerState) {

    const struct {
        AppDelegate::StatusItemState state;
        QString toolTip;
        std::optional<QColor> tint;  // none: the desktop's text colour
    } cases[] = {
        {AppDelegate::StatusItemState::idle,
         QStringLiteral("The Vellicor\nClick to show Menu\nOr use your speech-recognition hotkey"), std::nullopt},
        {AppDelegate::StatusItemState::recording,
         QStringLiteral("Listening... Click tray icon to finish and transcribe"), QColor(0x34, 0xC7, 0x59)},
        {AppDelegate::StatusItemState::transcribing, QStringLiteral("Processing audio with Gemini API..."),
         QColor(0xFF, 0x95, 0x00)},
    };
    for (const auto& c : cases) {
        // Twice: the same state redraws and sets the same tooltip again.
        for (int round = 0; round < 2; ++round) {
            const int updates = fake->imageUpdates;
            delegate.updateStatusItem(c.state);
            EXPECT_EQ(fake->imageUpdates, updates + 1);
            EXPECT_EQ(delegate.currentState, c.state);
            EXPECT_EQ(fake->toolTip, c.toolTip);
            EXPECT_EQ(AppDelegate::toolTip(c.state), c.toolTip);
            if (c.tint) {
                EXPECT_EQ(strongestColour(fake->image).rgb(), c.tint->rgb()) << c.toolTip.toStdString();
            }
        }
    }
}

// The transcribing tooltip names the engine the job's audio went to, never a cloud
// service for an on-device job.
TEST_F(StatusItemAppearance, TranscribingTooltipNamesTheEngineInUse) {

    const struct {
        int engine;
        bool liveSession;
        const char* toolTip;
    } cases[] = {
        {0, false, "Processing audio with Gemini API..."},
        {1, false, "Processing audio with On-Device Speech (PocketSphinx)..."},
        {2, false, "Processing audio with Meta Muse API..."},
        {3, false, "Processing audio with OpenAI API..."},
        {4, false, "Processing audio with Local Whisper..."},
        {5, true, "Processing audio with OpenAI GPT Live..."},
        {5, false, "Processing audio with OpenAI API..."},  // a file job of the live engine
        {42, false, "Processing audio with Gemini API..."},  // unknown ids are sent to Gemini
    };
    for (const auto& c : cases) {
        TranscriptionJob job;
        job.engine = c.engine;
        job.hasLiveSession = c.liveSession;
        delegate.currentTranscriptionJob = job;
        delegate.updateStatusItem(AppDelegate::StatusItemState::transcribing);
        EXPECT_EQ(fake->toolTip.toStdString(), c.toolTip) << c.engine;
    }

    // Without a job, the selected engine's name.
    delegate.currentTranscriptionJob.reset();
    defaults.store.set(QStringLiteral("TranscriptionEngine"), 4);
    delegate.updateStatusItem(AppDelegate::StatusItemState::transcribing);
    EXPECT_EQ(fake->toolTip, QStringLiteral("Processing audio with Local Whisper..."));
}

// Pixels of `icon` drawn on a panel of `panel` colour that stand out from the panel.
int visiblePixels(const QIcon& icon, const QColor& panel) {
    QImage canvas(18, 18, QImage::Format_ARGB32);
    canvas.fill(panel);
    {
        QPainter painter(&canvas);
        painter.drawPixmap(0, 0, icon.pixmap(QSize(18, 18), 1.0));
    }
    int visible = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (std::abs(qGray(canvas.pixel(x, y)) - qGray(panel.rgb())) >= 100) ++visible;
    return visible;
}

// The idle figure follows the desktop's palette, but the panel it sits on may be dark under
// a light palette (or light under a dark one): it must stand out on both.
TEST_F(StatusItemAppearance, IdleIconReadsOnLightAndDarkPanels) {
    Appearance& appearance = Appearance::install();
    const auto restore = qScopeGuard(
        [&appearance, original = appearance.desktopPalette()] { appearance.setDesktopPaletteForTesting(original); });

    QPalette light(QColor(0xEF, 0xEF, 0xEF));
    light.setColor(QPalette::WindowText, Qt::black);
    QPalette dark(QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::WindowText, Qt::white);
    const QColor panels[] = {Qt::black, QColor(0x24, 0x24, 0x24), Qt::white, QColor(0xF6, 0xF5, 0xF4)};
    for (const QPalette& palette : {light, dark}) {
        appearance.setDesktopPaletteForTesting(palette);
        for (const int style : {0, 3, 5}) {
            defaults.store.set(QStringLiteral("MenuBarIconStyle"), style);
            delegate.updateStatusItem(AppDelegate::StatusItemState::idle);
            for (const QColor& panel : panels)
                EXPECT_GE(visiblePixels(fake->image, panel), 25)
                    << "style " << style << " on " << panel.name().toStdString() << " with "
                    << palette.color(QPalette::WindowText).name().toStdString() << " text";
        }
    }
    // The tints of recording and transcribing stay as they were.
    appearance.setDesktopPaletteForTesting(light);
    delegate.updateStatusItem(AppDelegate::StatusItemState::recording);
    EXPECT_EQ(strongestColour(fake->image).rgb(), QColor(0x34, 0xC7, 0x59).rgb());
}

// Fully opaque pixels of exactly `colour` in the item's 18 × 18 image.
int pixelsOf(const QIcon& icon, const QColor& colour) {
    const QImage image = icon.pixmap(QSize(18, 18), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour.rgb()) ++count;
    return count;
}

// The look chosen for the application's windows is not the panel's: with the dark look on a
// light desktop (and the light look on a dark one) the idle figure is still drawn in the
// desktop's text colour, never in the chosen look's.
TEST_F(StatusItemAppearance, IdleIconIsDrawnInTheDesktopsTextColourWhateverLookIsChosen) {
    Appearance& appearance = Appearance::install();
    // Restored also when an assertion ends the test early.
    const auto restore = qScopeGuard([&, original = appearance.desktopPalette()] {
        defaults.store.remove(QStringLiteral("AppearanceMode"));
        appearance.setDesktopPaletteForTesting(original);
    });
    QPalette lightDesktop(QColor(0xF6, 0xF5, 0xF4));
    lightDesktop.setColor(QPalette::WindowText, QColor(0x2E, 0x34, 0x36));
    QPalette darkDesktop(QColor(0x24, 0x24, 0x24));
    darkDesktop.setColor(QPalette::WindowText, Qt::white);
    const struct {
        const char* what;
        QPalette desktop;
        int chosenLook;  // "AppearanceMode"
    } cases[] = {{"dark look on a light desktop", lightDesktop, Appearance::Dark},
                 {"light look on a dark desktop", darkDesktop, Appearance::Light}};
    for (const auto& c : cases) {
        appearance.setDesktopPaletteForTesting(c.desktop);
        defaults.store.set(QStringLiteral("AppearanceMode"), c.chosenLook);
        appearance.apply();
        const QColor desktopText = c.desktop.color(QPalette::WindowText);
        const QColor chosenText = QGuiApplication::palette().color(QPalette::WindowText);
        ASSERT_NE(chosenText.rgb(), desktopText.rgb()) << c.what;
        delegate.updateStatusItem(AppDelegate::StatusItemState::idle);
        EXPECT_GE(pixelsOf(fake->image, desktopText), 20) << c.what;
        EXPECT_EQ(pixelsOf(fake->image, chosenText), 0) << c.what;
    }
}

TEST(StatusItemWithoutItem, StateIsKeptWithoutAnItem) {
    ScopedStandardDefaults defaults;
    AppDelegate delegate;
    delegate.updateStatusItem(AppDelegate::StatusItemState::transcribing);
    EXPECT_EQ(delegate.currentState, AppDelegate::StatusItemState::transcribing);
}

}  // namespace
