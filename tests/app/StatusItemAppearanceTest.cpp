#include <QColor>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "fakes/FakeStatusItem.h"
#include "support/ScopedDefaults.h"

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

TEST(StatusItemAppearance, TooltipAndTintPerState) {
    ScopedStandardDefaults defaults;
    AppDelegate delegate;
    auto item = std::make_unique<FakeStatusItem>();
    FakeStatusItem* fake = item.get();
    delegate.statusItem = std::move(item);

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
            if (c.tint) EXPECT_EQ(strongestColour(fake->image).rgb(), c.tint->rgb()) << c.toolTip.toStdString();
        }
    }
}

TEST(StatusItemAppearance, StateIsKeptWithoutAnItem) {
    ScopedStandardDefaults defaults;
    AppDelegate delegate;
    delegate.updateStatusItem(AppDelegate::StatusItemState::transcribing);
    EXPECT_EQ(delegate.currentState, AppDelegate::StatusItemState::transcribing);
}

}  // namespace
