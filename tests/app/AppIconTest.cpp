/*
 * Checks that each app icon choice renders a figure that is neither empty nor a filled square, and
 * that the choices come in a fixed order of asset names. It also checks that the delegate applies
 * the icon for the number stored under AppIconStyle. A missing value, or one outside the known
 * choices, falls back to the large dictaphone, and none of these cases logs anything.
 */
#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "platform/Log.h"
#include "settings/AppIconChoice.h"
#include "support/ScopedDefaults.h"

namespace {

TEST(AppIcon, EveryChoiceHasAnImage) {
    QStringList names;
    for (AppIconChoice choice : AppIconChoices::all) {
        names << AppIconChoices::assetName(choice);
        const std::optional<QIcon> icon = AppIconChoices::image(choice);
        ASSERT_TRUE(icon.has_value()) << AppIconChoices::assetName(choice).toStdString();
        const QImage image = icon->pixmap(QSize(128, 128), 1.0).toImage();
        ASSERT_FALSE(image.isNull());
        // Something is drawn, and not just a filled square.
        int opaque = 0;
        // Every fourth pixel in each direction of the 128 × 128 image gives 32 × 32 = 1024
        // samples.
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4) opaque += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(opaque, 100);
        // The count must be above 100 and below all 1024 samples, so a fully opaque square fails.
        EXPECT_LT(opaque, 32 * 32);
    }
    EXPECT_EQ(names, (QStringList{"AppIconDictaphoneLarge", "AppIconDictaphoneClassic", "AppIconTypewriter",
                                  "AppIconVellicor", "AppIconSteno"}));
}

TEST(AppIcon, StoredStyleSelectsTheChoice) {
    ScopedStandardDefaults defaults;
    AppDelegate delegate;
    QStringList logged;
    Log::setSinkForTesting([&](const QString& line) { logged << line; });
    // Here 2 and 4 pick their choices, while a missing value, 7 and -1 all fall back to
    // largeDictaphone.
    const struct {
        QVariant stored;
        AppIconChoice expected;
    } cases[] = {{{}, AppIconChoice::largeDictaphone},   {2, AppIconChoice::typewriter},
                 {4, AppIconChoice::steno},              {7, AppIconChoice::largeDictaphone},
                 {-1, AppIconChoice::largeDictaphone}};
    for (const auto& c : cases) {
        defaults.store.set(QStringLiteral("AppIconStyle"), c.stored);
        delegate.applyAppIcon();
        const QImage applied = QGuiApplication::windowIcon().pixmap(QSize(64, 64), 1.0).toImage();
        const QImage expected = AppIconChoices::image(c.expected)->pixmap(QSize(64, 64), 1.0).toImage();
        EXPECT_EQ(applied, expected) << c.stored.toString().toStdString();
    }
    // The sink captures `logged` by reference, so it is removed before the local goes out of
    // scope.
    Log::setSinkForTesting(nullptr);
    EXPECT_TRUE(logged.isEmpty());
    // 5 sits just past 4, the steno value above, and maps to no choice.
    EXPECT_EQ(AppIconChoices::fromRawValue(5), std::nullopt);
}

}  // namespace
