// UsageTracker: the duration and cost texts of the views.
#include "history/UsageTracker.h"

#include <QLocale>
#include <cmath>
#include <limits>

QString UsageTracker::formatDuration(double seconds) {
    // The records hold finite durations; anything else is shown as no time at all.
    qint64 t = 0;
    if (std::isfinite(seconds))
        t = std::fabs(seconds) < 9.2e18 ? qint64(std::trunc(seconds))
                                        : (seconds < 0 ? std::numeric_limits<qint64>::min()
                                                       : std::numeric_limits<qint64>::max());
    if (t >= 3600) return QString::asprintf("%lldh %lldm %llds", t / 3600, (t % 3600) / 60, t % 60);
    if (t % 3600 >= 60) return QString::asprintf("%lldm %llds", (t % 3600) / 60, t % 60);
    return QString::asprintf("%llds", t % 60);
}

QString UsageTracker::formatCost(double dollars) {
    if (dollars == 0.0) return QStringLiteral("$0.00000");  // also minus zero
    const QString text = QLocale().toCurrencyString(dollars, QStringLiteral("$"), 5);
    if (!text.isEmpty()) return text;
    return QString::asprintf("$%.5f", dollars);
}
