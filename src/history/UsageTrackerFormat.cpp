// UsageTracker: the duration and cost texts of the views.
#include "history/UsageTracker.h"

#include <QLocale>
#include <cmath>

QString UsageTracker::formatDuration(double seconds) {
    // The records hold finite durations; anything else is shown as no time at all.
    const qint64 t = std::isfinite(seconds) ? saturatingInteger(seconds) : 0;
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
