#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <variant>

#include "automation/EnrichmentError.h"
#include "automation/EnrichmentResult.h"
#include "automation/EnrichmentType.h"

// AI enrichment of finished transcripts (summary, action items, ...). This build has no
// enrichment provider yet: every request with sections fails as not configured.
class AIEnrichmentService {
public:
    using Outcome = std::variant<EnrichmentResult, EnrichmentError>;
    using Completion = std::function<void(const Outcome&)>;

    static AIEnrichmentService& shared();

    // Returns at once; the completion runs exactly once.
    void enrich(const QString& text, const QList<EnrichmentType>& types, Completion completion);
    // Hands the outcome to the main queue, then to the completion.
    void deliverEnrichmentResult(const Outcome& outcome, const QUuid& itemID, Completion completion);
};
