/*
 * Builds one engine's summary from its records: it counts them, takes the largest duration and
 * counts the records whose diagnostics carry a warning.
 */
#include "history/DictationLengthSummary.h"

#include "history/HistoryItem.h"

#include <algorithm>

DictationLengthSummary DictationLengthSummary::make(const QString& engine, const QList<HistoryItem>& items) {
    DictationLengthSummary summary{engine, qint64(items.size()), 0.0, 0};
    if (!items.isEmpty()) {
        // max_element is only dereferenced for a non-empty list, so an empty one keeps the
        // duration at 0 while its count stays 0.
        const auto longest = std::max_element(items.begin(), items.end(), [](const HistoryItem& a, const HistoryItem& b) {
            return a.duration < b.duration;
        });
        summary.longestCompletedDuration = longest->duration;
    }
    summary.warningCount = std::count_if(items.begin(), items.end(), [](const HistoryItem& item) {
        return item.diagnostics && item.diagnostics->warning;
    });
    return summary;
}
