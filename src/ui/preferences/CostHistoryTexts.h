#pragma once

#include "history/DictationLengthSummary.h"
#include "history/ProviderUsageSummary.h"
#include "transcription/TranscriptionProvider.h"

#include <QList>
#include <QString>

// The texts of the Cost & History page's sections, apart from their widgets.
namespace CostHistoryTexts {

// "Storage & Privacy".
QString exportExplanation(bool exportOn);
QString recoverableAudioLine(int count, qint64 bytes);

// "Total Usage Statistics".
QString totalWords(qint64 words);
// Sum of the estimated costs of the rows (the session's six provider rows).
double totalCost(const QList<ProviderUsageSummary>& rows);

// "Provider Pricing & This Month": the section's own label and price text of a provider.
QString pricingLabel(TranscriptionProvider provider);
QString priceText(TranscriptionProvider provider);
QString monthLine(const ProviderUsageSummary& month);      // "Month: 1m 5s  •  $0.00500"
QString allTimeLine(const ProviderUsageSummary& allTime);  // "All time: ..."
QString monthEstimate(const QList<ProviderUsageSummary>& monthRows);  // "Estimated: $…"

// "Dictation Length Science".
QString longestCompleted(const DictationLengthSummary& row);
QString measuredCount(const DictationLengthSummary& row);
// Empty when the row has no warning.
QString warningCount(const DictationLengthSummary& row);

}  // namespace CostHistoryTexts
