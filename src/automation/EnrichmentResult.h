#pragma once

#include <QString>

// One enrichment: the provider's Markdown text, its display name and the estimated cost.
struct EnrichmentResult {
    QString text;
    QString provider;
    double estimatedCost = 0;
};
