#pragma once

#include <QList>
#include <QString>

struct HistoryItem;

// The measured dictations of one engine name. Identified by `engine`.
struct DictationLengthSummary {
    QString engine;  // an exact HistoryItem::engine value
    qint64 measuredCount = 0;
    double longestCompletedDuration = 0;  // seconds; 0 when there are no records
    qint64 warningCount = 0;              // records whose diagnostics carry a warning

    // The summary of the given records, all of the engine name `engine`.
    static DictationLengthSummary make(const QString& engine, const QList<HistoryItem>& items);
};
