/*
 * Checks the pure arithmetic behind the microphone level meter: how many segments light for a
 * level, each segment's colour and width, and the spoken value. It then checks the widget built on
 * that arithmetic, which must be one accessible element and must paint without trouble for odd
 * levels. For lighting, the level is clamped to 0–1, NaN counts as zero and an inactive meter
 * lights nothing.
 */
#include "ui/preferences/AudioInputLevelMeter.h"

#include <QAccessible>
#include <gtest/gtest.h>
#include <limits>

using namespace LevelMeterSegments;

namespace {

TEST(LevelMeterSegments, LitCountFollowsTheClampedLevel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float level;
        bool active;
        int segments;
        // The expected count rounds up. With 24 segments, 0.5 gives exactly 12, 0.51 gives 12.24
        // and so 13, and 0.01 gives 0.24 and so 1.
        int lit;
    } cases[] = {
        {1.0f, false, 24, 0},   // inactive: nothing, whatever the level
        {1.0f, true, 24, 24},   {0.5f, true, 24, 12},   {0.01f, true, 24, 1},
        {1e-7f, true, 24, 1},   // any level above 0 lights one
        {0.0f, true, 24, 0},    {-0.3f, true, 24, 0},   {1.7f, true, 24, 24},
        {nan, true, 24, 0},     {inf, true, 24, 24},    {-inf, true, 24, 0},
        {0.5f, true, 0, 0},     {0.5f, true, -3, 0},    {0.51f, true, 24, 13},
    };
    for (const Case& c : cases)
        EXPECT_EQ(litCount(c.level, c.active, c.segments), c.lit) << c.level << " active " << c.active << " n " << c.segments;
}

TEST(LevelMeterSegments, TwentyFourSegmentsFallSixteenGreenFourYellowFourRed) {
    QString pattern;
    for (int i = 0; i < 24; ++i) {
        // The arguments are the segment index, the lit count and the segment count. Indexes at or
        // above the lit count are unlit. Lit segments are green for the first 16 of 24, yellow for
        // the next 4 and red for the last 4.
        switch (colour(i, 24, 24)) {
        case Colour::green: pattern += 'g'; break;
        case Colour::yellow: pattern += 'y'; break;
        case Colour::red: pattern += 'r'; break;
        case Colour::unlit: pattern += '.'; break;
        }
    }
    EXPECT_EQ(pattern, QStringLiteral("ggggggggggggggggyyyyrrrr"));
    // Index 12 with 12 lit is the first unlit segment, and index 11 is the last lit one.
    EXPECT_EQ(colour(12, 12, 24), Colour::unlit);
    EXPECT_EQ(colour(11, 12, 24), Colour::green);
}

TEST(LevelMeterSegments, SegmentsKeepTwoPointsInANarrowRow) {
    // Gaps of 3 points sit between segments. 309 points minus 23 gaps leaves 240, which gives 10
    // per segment.
    EXPECT_DOUBLE_EQ(segmentWidth(240 + 3 * 23, 24), 10.0);
    // Narrow rows bottom out at 2 points per segment even when the segments then overflow the row.
    // A single segment takes the whole width.
    EXPECT_DOUBLE_EQ(segmentWidth(30, 24), 2.0);
    EXPECT_DOUBLE_EQ(segmentWidth(0, 24), 2.0);
    EXPECT_DOUBLE_EQ(segmentWidth(50, 1), 50.0);
}

TEST(LevelMeterSegments, AccessibleValueIsTheWholePercent) {
    EXPECT_EQ(accessibleValue(1.0f, false), QStringLiteral("Off"));
    // The spoken value truncates to a whole percent (0.427 gives 42) and isn't clamped above 1.
    // NaN and negative infinity read as 0, and infinity reads as 100.
    EXPECT_EQ(accessibleValue(0.427f, true), QStringLiteral("42 percent"));
    EXPECT_EQ(accessibleValue(0.0f, true), QStringLiteral("0 percent"));
    EXPECT_EQ(accessibleValue(1.5f, true), QStringLiteral("150 percent"));
    EXPECT_EQ(accessibleValue(std::numeric_limits<float>::quiet_NaN(), true), QStringLiteral("0 percent"));
    EXPECT_EQ(accessibleValue(std::numeric_limits<float>::infinity(), true), QStringLiteral("100 percent"));
    EXPECT_EQ(accessibleValue(-std::numeric_limits<float>::infinity(), true), QStringLiteral("0 percent"));
}

TEST(AudioInputLevelMeter, IsOneAccessibleElementWithItsPercentage) {
    AudioInputLevelMeter meter;
    meter.resize(300, 14);
    meter.setState(0.427f, true);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&meter);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Microphone level"));
    EXPECT_EQ(element->text(QAccessible::Value), QStringLiteral("42 percent"));
    EXPECT_EQ(element->childCount(), 0);
    // The element queried earlier reports the new value, so the interface reads the meter's live
    // state.
    meter.setActive(false);
    EXPECT_EQ(element->text(QAccessible::Value), QStringLiteral("Off"));
    EXPECT_EQ(meter.litCount(), 0);
}

TEST(AudioInputLevelMeter, PaintsNothingWithoutSegmentsAndSurvivesNonFiniteLevels) {
    AudioInputLevelMeter meter;
    meter.resize(200, 14);
    meter.setSegmentCount(0);
    meter.setState(std::numeric_limits<float>::infinity(), true);
    // With zero segments and an infinite level, the grabbed image must be plain background at
    // every sampled column.
    const QImage empty = meter.grab().toImage();
    // With no segment nothing is drawn over the window background.
    const QColor background = empty.pixelColor(100, 7);
    for (int x = 0; x < empty.width(); x += 7) EXPECT_EQ(empty.pixelColor(x, 7), background);

    meter.setSegmentCount(24);
    meter.setState(std::numeric_limits<float>::quiet_NaN(), true);
    // The same meter, given 24 segments, maps NaN to none lit and infinity to all lit. It then
    // still renders a non-null image.
    EXPECT_EQ(meter.litCount(), 0);
    meter.setState(std::numeric_limits<float>::infinity(), true);
    EXPECT_EQ(meter.litCount(), 24);
    EXPECT_FALSE(meter.grab().isNull());
}

}  // namespace
