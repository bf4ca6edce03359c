/*
 * Runs one AI enrichment as a chain of callbacks on a shared Chain. enrich reads the provider
 * choice and engine from the settings, builds the prompt and asks the credential store for both
 * keys. startCandidates turns the keys into an ordered list of providers to try.
 * requestCurrentCandidate sends the request for the candidate at `index`, and
 * continueWithNextProvider either moves to the next candidate after a failure or ends the chain
 * with the outcome it has. Each pending callback holds the shared_ptr, so the Chain lives exactly
 * as long as work on it is outstanding.
 */
#include "automation/AIEnrichmentService.h"

#include "credentials/CredentialStore.h"
#include "history/UsageTracker.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"

namespace {
using EnrichmentRequests::Provider;

// A stored value, even 0, wins over `fallback`; only a key with no valid value gives the fallback.
qint64 settingOr(const QString& key, qint64 fallback) {
    const Defaults& defaults = Defaults::standard();
    return defaults.object(key).isValid() ? defaults.integer(key) : fallback;
}
}  // namespace

// One enrichment: the providers to try with their keys, the prompt and where it stands.
struct AIEnrichmentService::Chain {
    QString prompt;
    EnrichmentProviderChoice choice = EnrichmentProviderChoice::automatic;
    qint64 engineId = 1;
    // The providers in the order they are tried, each paired with its trimmed key.
    QList<std::pair<Provider, QString>> candidates;
    // Position in `candidates` of the attempt under way; it moves forward only after a failure,
    // and never past the last candidate.
    int index = 0;
    // Moved out of the chain before it is called, so it cannot run twice.
    Completion completion;
};

AIEnrichmentService& AIEnrichmentService::shared() {
    static AIEnrichmentService* service = new AIEnrichmentService;  // never destroyed
    return *service;
}

QString AIEnrichmentService::buildEnrichmentPrompt(const QString& text, const QList<EnrichmentType>& types) {
    return EnrichmentRequests::prompt(text, types);
}

void AIEnrichmentService::enrich(const QString& text, const QList<EnrichmentType>& types, Completion completion) {
    // With no types the completion runs at once with noTypes, and the keyring is never read.
    if (types.isEmpty()) {
        if (completion) completion(Outcome(EnrichmentError{EnrichmentError::Kind::noTypes, {}}));
        return;
    }
    auto chain = std::make_shared<Chain>();
    // Absent settings give 0 for the provider choice and 1 for the engine.
    chain->choice = enrichmentProviderChoice(settingOr(QStringLiteral("EnrichmentProvider"), 0));
    chain->engineId = settingOr(QStringLiteral("TranscriptionEngine"), 1);
    chain->prompt = buildEnrichmentPrompt(text, types);
    chain->completion = std::move(completion);
    // The keyring may take its time; the caller (the GUI thread) never waits for it. Both keys
    // are read together, in one bound.
    CredentialStore::shared().requestKeys(
        {APICredentialProvider::gemini, APICredentialProvider::openAI}, [chain](const CredentialStore::KeyReadings& keys) {
            // A key is sent in a header, where surrounding white space has no place.
            startCandidates(chain, keys.at(APICredentialProvider::gemini).key.trimmed(),
                            keys.at(APICredentialProvider::openAI).key.trimmed());
        });
}

void AIEnrichmentService::startCandidates(std::shared_ptr<Chain> chain, const QString& geminiKey,
                                          const QString& openAIKey) {
    // candidateOrder learns only whether each key is non-empty; every provider other than Gemini
    // is paired with the OpenAI key.
    for (Provider provider :
         EnrichmentRequests::candidateOrder(chain->choice, !geminiKey.isEmpty(), !openAIKey.isEmpty(), chain->engineId))
        chain->candidates.append({provider, provider == Provider::gemini ? geminiKey : openAIKey});
    // With no usable provider the chain ends with noConfiguredProvider, and no request is sent.
    if (chain->candidates.isEmpty()) {
        const Completion completion = std::move(chain->completion);
        if (completion) completion(Outcome(EnrichmentError{EnrichmentError::Kind::noConfiguredProvider, {}}));
        return;
    }
    requestCurrentCandidate(std::move(chain));
}

void AIEnrichmentService::requestCurrentCandidate(std::shared_ptr<Chain> chain) {
    // `index` is in range here: startCandidates calls this only with a non-empty list, and
    // continueWithNextProvider advances only while a later candidate exists.
    const auto& [provider, key] = chain->candidates.at(chain->index);
    HttpRequest request = provider == Provider::gemini ? EnrichmentRequests::geminiRequest(chain->prompt, key)
                                                       : EnrichmentRequests::openAIRequest(chain->prompt, key);
    // A request without a valid URL counts as a failed attempt, so the next candidate is tried; if
    // none is left, invalidResponse becomes the final outcome.
    if (!request.url.isValid()) {
        continueWithNextProvider(chain, Outcome(EnrichmentError{EnrichmentError::Kind::invalidResponse, {}}));
        return;
    }
    // The provider is copied so the reply handler can pick the parser that matches the request it
    // sent.
    const Provider asked = provider;
    // Nothing keeps or cancels the task: an enrichment outlives the job that started it.
    HttpTransport::shared()
        .dataTask(std::move(request),
                  [chain, asked](const HttpResponse& response) {
                      // The captured shared_ptr keeps the chain alive until the reply arrives.
                      continueWithNextProvider(chain, asked == Provider::gemini
                                                          ? EnrichmentReplies::handleGeminiResponse(response)
                                                          : EnrichmentReplies::handleOpenAIResponse(response));
                  })
        ->resume();
}

void AIEnrichmentService::continueWithNextProvider(std::shared_ptr<Chain> chain, const Outcome& outcome) {
    // Any outcome other than a result counts as a failure, whether it is an enrichment error or a
    // transport error. With two candidates, a failure at index 0 moves to index 1. A second
    // failure finds 1 + 1 not below 2, so that failure is delivered and the first is dropped.
    const bool failed = !std::holds_alternative<EnrichmentResult>(outcome);
    if (failed && chain->index + 1 < chain->candidates.size()) {
        ++chain->index;
        requestCurrentCandidate(std::move(chain));
        return;
    }
    const Completion completion = std::move(chain->completion);
    if (completion) completion(outcome);
}

void AIEnrichmentService::deliverEnrichmentResult(const Outcome& outcome, const QUuid& itemID, Completion completion) {
    // `this` is the never-destroyed shared service; the outcome and id are copied for the later
    // run.
    MainQueue::async([this, outcome, itemID, completion = std::move(completion)] {
        recordEnrichmentResult(outcome, itemID, completion);
    });
}

void AIEnrichmentService::recordEnrichmentResult(const Outcome& outcome, const QUuid& itemID,
                                                 const Completion& completion) {
    // The tracker writes and posts nothing when the entry has left the history meanwhile.
    if (const auto* result = std::get_if<EnrichmentResult>(&outcome))
        UsageTracker::completeEnrichment(itemID, result->text, result->provider, result->estimatedCost);
    else
        UsageTracker::failEnrichment(itemID, *failureDescription(outcome));
    // The completion runs after the history write and its notification, so it sees the updated
    // record.
    if (completion) completion(outcome);
}

std::optional<QString> AIEnrichmentService::failureDescription(const Outcome& outcome) {
    // Returns no text only for a successful result.
    if (const auto* error = std::get_if<EnrichmentError>(&outcome)) return error->description();
    if (const auto* error = std::get_if<AppError>(&outcome)) return error->description;
    return std::nullopt;
}
