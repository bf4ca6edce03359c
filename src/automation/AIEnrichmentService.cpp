#include "automation/AIEnrichmentService.h"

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

void AIEnrichmentService::deliverEnrichmentResult(const Outcome& outcome, const QUuid&, Completion completion) {
    MainQueue::async([outcome, completion] {
        if (completion) completion(outcome);
    });
}
