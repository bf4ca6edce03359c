/*
 * Checks how the tracker turns durations and dollar costs into text. Durations drop fractional
 * seconds, and non-finite input reads as zero seconds. Costs always show five decimals and follow
 * the default locale's grouping and symbol placement, which a scoped guard switches and then
 * restores.
 */
#include "history/UsageTracker.h"

#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(UsageTrackerFormat, Durations) {
    const std::pair<double, QString> cases[] = {
        {0.0, u"0s"_s},          {59.9, u"59s"_s},          {60.0, u"1m 0s"_s},
        {3599.0, u"59m 59s"_s},  {3600.0, u"1h 0m 0s"_s},   {3725.5, u"1h 2m 5s"_s},
        {90061.0, u"25h 1m 1s"_s}, {25 * 3600 + 1.0, u"25h 0m 1s"_s}, {-5.7, u"-5s"_s},
        {std::numeric_limits<double>::quiet_NaN(), u"0s"_s}, {std::numeric_limits<double>::infinity(), u"0s"_s},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(UsageTracker::formatDuration(seconds), expected) << seconds;
    // An enormous finite value still produces some text.
    EXPECT_FALSE(UsageTracker::formatDuration(1e300).isEmpty());
}

// Sets the default locale for one test.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_previous); }

private:
    // This member is built before the constructor body sets the new default, so it holds the
    // previous default that the destructor restores.
    QLocale m_previous;
};

TEST(UsageTrackerFormat, CostsInTheUnitedStatesLocale) {
    DefaultLocale locale(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::pair<double, QString> cases[] = {
        {0.0, u"$0.00000"_s},        {-0.0, u"$0.00000"_s},      {0.0045, u"$0.00450"_s},
        {1234.5, u"$1,234.50000"_s}, {0.0075, u"$0.00750"_s},    {0.0010416666666666667, u"$0.00104"_s},
        {0.000001, u"$0.00000"_s},
    };
    for (const auto& [dollars, expected] : cases) EXPECT_EQ(UsageTracker::formatCost(dollars), expected) << dollars;
}

TEST(UsageTrackerFormat, CostsFollowTheLocaleButAlwaysShowDollars) {
    {
        DefaultLocale locale(QLocale(QLocale::German, QLocale::Germany));
        // The locale places the symbol after the number, with a no-break space.
        EXPECT_EQ(UsageTracker::formatCost(0.0045), u"0,00450\u00A0$"_s);
        EXPECT_EQ(UsageTracker::formatCost(1234.5), u"1.234,50000\u00A0$"_s);
        // Negative zero comes back in the same form as under the United States locale, not in the
        // German pattern.
        EXPECT_EQ(UsageTracker::formatCost(-0.0), u"$0.00000"_s);
    }
    {
        DefaultLocale locale(QLocale(QLocale::Japanese, QLocale::Japan));
        // The symbol stays the dollar sign even where the locale's own currency differs.
        EXPECT_EQ(UsageTracker::formatCost(2.5), u"$2.50000"_s);
    }
}

}  // namespace
