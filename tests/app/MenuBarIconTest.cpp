#include <QImage>
#include <QIcon>
#include <gtest/gtest.h>

#include "app/AppDelegate.h"

namespace {

// Pixels of each style at 18 × 18 (x, row from the top). Each figure is written with y
// pointing up and its curves list the end point first: a missing y flip or curve points
// taken in the written order change at least one of these pixels.
struct IconPixel {
    int style;
    int x;
    int row;
    bool opaque;
};

const IconPixel kPixels[] = {
    {0, 9, 5, true},     // microphone body, upper half
    {0, 6, 1, false},    // beside the top of the body (the stand is at the bottom)
    {0, 13, 11, true},   // right side of the holder's arc
    {1, 8, 4, true},     // profile one: the head
    {1, 15, 6, true},    // the outer sound arc
    {2, 8, 2, true},     // extra-large profile: top of the head
    {2, 2, 4, true},     // back of the head
    {3, 2, 1, false},    // round head: above the back of the head
    {3, 2, 4, true},     // back of the head
    {4, 3, 2, false},    // classic profile: above the head
    {4, 3, 5, true},     // back of the head
    {4, 3, 15, true},    // the neck
};

int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

TEST(MenuBarIcon, FiguresAreDrawnUprightWithTheirCurves) {
    for (const IconPixel& p : kPixels) {
        const QImage image = AppDelegate::menuBarIconImage(p.style, 1);
        ASSERT_EQ(image.size(), QSize(18, 18));
        const int alpha = alphaAt(image, p.x, p.row);
        if (p.opaque) EXPECT_GE(alpha, 200) << "style " << p.style << " at " << p.x << "," << p.row;
        else EXPECT_LE(alpha, 60) << "style " << p.style << " at " << p.x << "," << p.row;
        // The 2× image is drawn at its own resolution and agrees at the pixel's centre.
        const QImage doubled = AppDelegate::menuBarIconImage(p.style, 2);
        ASSERT_EQ(doubled.size(), QSize(36, 36));
        const int doubledAlpha = alphaAt(doubled, 2 * p.x + 1, 2 * p.row + 1);
        if (p.opaque) EXPECT_GE(doubledAlpha, 200) << "style " << p.style << " at 2x";
        else EXPECT_LE(doubledAlpha, 60) << "style " << p.style << " at 2x";
    }
}

TEST(MenuBarIcon, FiguresAreBlackTemplates) {
    for (int style = 0; style <= 5; ++style) {
        const QImage image = AppDelegate::menuBarIconImage(style, 2).convertToFormat(QImage::Format_ARGB32);
        int opaquePixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 0) continue;
                ++opaquePixels;
                EXPECT_EQ(qRed(pixel) | qGreen(pixel) | qBlue(pixel), 0) << "style " << style;
            }
        EXPECT_GT(opaquePixels, 100) << "style " << style;
    }
}

TEST(MenuBarIcon, StylesAndDescriptions) {
    const struct {
        int style;
        const char* description;
        int drawnAs;  // the style whose figure it shows
    } cases[] = {
        {0, "Vellicor microphone", 0},
        {1, "Vellicor profile version one", 1},
        {2, "Vur Evor extra-large dictation icon", 2},
        {3, "Vellicor round head dictation icon", 3},
        {4, "Vellicor classic profile dictation icon", 4},
        {5, "Dev Idivudiv speaking profile icon", 2},  // no illustrated asset ships: the extra-large profile
        {9, "Vellicor microphone", 0},
        {-1, "Vellicor microphone", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppDelegate::menuBarIconDescription(c.style), QLatin1String(c.description));
        EXPECT_EQ(AppDelegate::menuBarIconImage(c.style, 1), AppDelegate::menuBarIconImage(c.drawnAs, 1))
            << "style " << c.style;
    }
    const QIcon icon = AppDelegate::menuBarIcon(0);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(18, 18)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(36, 36)));
}

}  // namespace
