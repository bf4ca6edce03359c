// Translation of finished text: one request, a second model after one second when the
// first fails, and never an error: a failed translation gives no translation.
#include "engines/cloud/GeminiClient.h"

#include "engines/cloud/CloudJson.h"
#include "engines/cloud/CloudTranscriptionReplies.h"
#include "engines/cloud/GeminiRequests.h"
#include "platform/HttpTransport.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

namespace {
constexpr double kTranslationRetryDelaySeconds = 1.0;

void log(const QString& text) {
    Log::line(QStringLiteral(" GeminiClient: ") + text);
}
}  // namespace

// Fails quietly: no target languages, or a request URL that is not valid, ends at once on the
// caller's thread with no translation.
void GeminiClient::translate(const QString& text, const QStringList& targetLanguages, const QString& apiKey,
                             int attempt, TranslationCompletion completion) {
    if (targetLanguages.isEmpty()) {
        completion(std::nullopt);
        return;
    }
    const QString model = GeminiRequests::translationModel(attempt);
    HttpRequest request = GeminiRequests::generateContent(
        model, apiKey, GeminiRequests::textBody(GeminiRequests::translationPrompt(text, targetLanguages)));
    if (!request.url.isValid()) {
        completion(std::nullopt);
        return;
    }
    transport()
        .dataTask(std::move(request),
                  [=, this](const HttpResponse& response) {
                      handleTranslationResponse(response, model, text, targetLanguages, apiKey, attempt, completion);
                  })
        ->resume();
}

void GeminiClient::handleTranslationResponse(const HttpResponse& response, const QString& model, QString text,
                                             QStringList targetLanguages, QString apiKey, int attempt,
                                             TranslationCompletion completion) {
    // Only attempt 0 has a next model: 0 + 1 < 2 retries with the second model, while attempt 1
    // gives 2 < 2, so its failure ends the chain with no translation.
    const bool hasNext = attempt + 1 < GeminiRequests::kTranslationModelCount;
    const QString nextModel = GeminiRequests::translationModel(attempt + 1);
    // The one-second wait runs on the main queue, then the retry moves to a background thread,
    // where retryTranslation calls translate with attempt + 1.
    auto retryLater = [=, this] {
        MainQueue::asyncAfter(kTranslationRetryDelaySeconds, [=, this] {
            MainQueue::runInBackground([=, this] { retryTranslation(text, targetLanguages, apiKey, attempt, completion); });
        });
    };

    // A transport error, a reply that never came such as a timeout, moves on to the next model
    // when there is one.
    if (response.error) {
        log(QStringLiteral("Translation request error for %1: %2").arg(model, response.error->description));
        if (hasNext) {
            log(QStringLiteral("Retrying translation with %1 after 1s delay...").arg(nextModel));
            retryLater();
        } else {
            log(QStringLiteral("All translation models timed out or failed."));
            completion(std::nullopt);
        }
        return;
    }
    // An over-cap reply ends at once, with no retry on the other model.
    if (response.bodyTooLarge) {
        log(QStringLiteral("Translation response from %1 was too large. Completing without translation.").arg(model));
        completion(std::nullopt);
        return;
    }
    // Any status other than 200 retries, whatever its class; a reply with no status code falls
    // through to parsing.
    if (response.statusCode && *response.statusCode != 200) {
        const int status = *response.statusCode;
        if (hasNext) {
            log(QStringLiteral("Translation failed with %1 (status %2). Retrying with %3 after 1s delay...")
                    .arg(model)
                    .arg(status)
                    .arg(nextModel));
            retryLater();
        } else {
            log(QStringLiteral("All translation models failed (status %1). Completing without translation.").arg(status));
            completion(std::nullopt);
        }
        return;
    }
    // The body is read as JSON and whatever geminiCandidateText gives, text or none, is the
    // result; a body that does not parse gives no translation.
    const auto parsed = CloudJson::parse(response.body);
    if (const QJsonDocument* document = std::get_if<QJsonDocument>(&parsed)) {
        completion(CloudTranscriptionReplies::geminiCandidateText(*document));
        return;
    }
    completion(std::nullopt);
}

// Moves the chain one model on; the attempt count is the only thing that changes between tries.
void GeminiClient::retryTranslation(QString text, QStringList targetLanguages, QString apiKey, int attempt,
                                    TranslationCompletion completion) {
    translate(text, targetLanguages, apiKey, attempt + 1, std::move(completion));
}
