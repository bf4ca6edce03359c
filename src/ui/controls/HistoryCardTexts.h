#pragma once

#include "history/HistoryItem.h"

#include <QString>

// The texts of a history card and its "Recording science" block, apart from the widgets.
namespace HistoryCardTexts {
// "Free" for a cost of 0 or less (the grey badge), otherwise the five-decimal cost (green).
bool isFree(double estimatedCost);
QString costBadge(double estimatedCost);
// Seconds with one decimal: "12.3s".
QString durationText(double seconds);
// "3/7/25 4:05 PM" in the current locale and time zone.
QString dateText(const QDateTime& date);

// Parts joined by " • ".
QString captureLine(const HistoryItem& item);
// Empty when the entry carries no analysed duration.
QString whisperLine(const HistoryItem& item);

inline constexpr const char* kNoCoverageWarning = "No beginning-or-end coverage warning detected.";
}  // namespace HistoryCardTexts
