#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

#include "automation/EnrichmentReplies.h"
#include "automation/EnrichmentRequests.h"

// AI enrichment of finished transcripts: all selected sections in one text request to
// Gemini or OpenAI with the user's own key, failing over to the other provider when both
// may be asked. The service keeps no state between calls; each enrichment lives in its
// own chain of callbacks, and several may run at once.
class AIEnrichmentService {
public:
    // A result, one of the enrichment errors, or the transport's error of the last attempt.
    using Outcome = EnrichmentReplies::Outcome;
    using Completion = std::function<void(const Outcome&)>;

    static AIEnrichmentService& shared();

    // Returns at once; the completion runs exactly once. Without types it runs before this
    // returns; otherwise on a background or network thread (the keyring is read off the
    // caller's thread).
    void enrich(const QString& text, const QList<EnrichmentType>& types, Completion completion);
    static QString buildEnrichmentPrompt(const QString& text, const QList<EnrichmentType>& types);

    // Any thread: hands the outcome to the main queue, where recordEnrichmentResult runs.
    void deliverEnrichmentResult(const Outcome& outcome, const QUuid& itemID, Completion completion);
    // Main thread: completes or fails the history entry (nothing when it is gone), then
    // calls the completion with the same outcome.
    void recordEnrichmentResult(const Outcome& outcome, const QUuid& itemID, const Completion& completion);

    // The text a failure is recorded and shown with; none for a success.
    static std::optional<QString> failureDescription(const Outcome& outcome);

private:
    struct Chain;
    static void startCandidates(std::shared_ptr<Chain> chain, const QString& geminiKey, const QString& openAIKey);
    static void requestCurrentCandidate(std::shared_ptr<Chain> chain);
    static void continueWithNextProvider(std::shared_ptr<Chain> chain, const Outcome& outcome);
};
