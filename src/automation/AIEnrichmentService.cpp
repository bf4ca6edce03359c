#include "automation/AIEnrichmentService.h"

#include "app/UsageTracker.h"
#include "platform/MainQueue.h"

AIEnrichmentService& AIEnrichmentService::shared() {
    static AIEnrichmentService* service = new AIEnrichmentService;  // never destroyed
    return *service;
}

void AIEnrichmentService::enrich(const QString&, const QList<EnrichmentType>& types, Completion completion) {
    if (!completion) return;
    if (types.isEmpty()) {
        completion(Outcome(EnrichmentError{EnrichmentError::Kind::noTypes, {}}));
        return;
    }
    completion(Outcome(EnrichmentError{EnrichmentError::Kind::noConfiguredProvider, {}}));
}

void AIEnrichmentService::deliverEnrichmentResult(const Outcome& outcome, const QUuid& itemID, Completion completion) {
    MainQueue::async([outcome, itemID, completion] {
        if (const auto* result = std::get_if<EnrichmentResult>(&outcome))
            UsageTracker::completeEnrichment(itemID, result->text, result->provider, result->estimatedCost);
        else
            UsageTracker::failEnrichment(itemID, std::get<EnrichmentError>(outcome).description());
        if (completion) completion(outcome);
    });
}
