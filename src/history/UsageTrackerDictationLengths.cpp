// UsageTracker: per-engine summaries of the measured dictations.
#include "history/UsageTracker.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>

// QMap keeps the groups ordered by exact, case-sensitive engine string. Names differing only in
// case form separate groups.
QMap<QString, QList<HistoryItem>> UsageTracker::groupHistoryByEngine(const QList<HistoryItem>& items) {
    QMap<QString, QList<HistoryItem>> groups;
    for (const HistoryItem& item : items) groups[item.engine].append(item);
    return groups;
}

QList<DictationLengthSummary> UsageTracker::dictationLengthSummaries() { return dictationLengthSummaries(loadHistory()); }

QList<DictationLengthSummary> UsageTracker::dictationLengthSummaries(QList<HistoryItem> measured) {
    // Only records with diagnostics count as measured, so a history without any gives no
    // summaries.
    measured.removeIf([](const HistoryItem& item) { return !item.diagnostics; });

    const auto groups = groupHistoryByEngine(measured);
    QList<DictationLengthSummary> summaries;
    for (auto it = groups.begin(); it != groups.end(); ++it)
        summaries.append(DictationLengthSummary::make(it.key(), it.value()));

    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The collator reorders by the user's locale, ignoring case. stable_sort keeps the QMap order
    // for names it finds equal, so "Whisper" stays before "whisper".
    std::stable_sort(summaries.begin(), summaries.end(),
                     [&](const DictationLengthSummary& a, const DictationLengthSummary& b) {
                         return collator.compare(a.engine, b.engine) < 0;
                     });
    return summaries;
}
