/*
 * Backs the automation actions with errors, translation and the usage summary. Every action error
 * is built under kErrorDomain. Code 1 is for a missing or unreadable key and code 2 for missing
 * languages. translateText may first migrate legacy keys, then reads the Gemini key, checks its
 * arguments and asks a private Gemini client, delivering on the main thread. usageSummary reads
 * the history and the stored totals synchronously.
 */
#include "automation/AutomationActions.h"

#include "automation/AutomationArguments.h"
#include "credentials/CredentialStore.h"
#include "engines/cloud/GeminiClient.h"
#include "history/UsageTracker.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"

#include <memory>

namespace {
AppError actionError(int code, const char* description) {
    return {QLatin1String(AutomationActions::kErrorDomain), code, QString::fromUtf8(description)};
}
}  // namespace

AppError AutomationActions::geminiKeyMissing() {
    return actionError(1, "Gemini API Key is missing. Configure it in The Vellicor.");
}

AppError AutomationActions::openAIKeyMissing() {
    return actionError(1, "OpenAI API Key is missing. Configure it in The Vellicor.");
}

AppError AutomationActions::noTargetLanguages() { return actionError(2, "No target languages specified."); }

void AutomationActions::translateText(const QString& text, const QString& targetLanguages, Completion completion) {
    // The keyring is read off the main thread; keys of an older version are moved first.
    auto translate = [text, targetLanguages, completion] {
        CredentialStore::shared().requestKeys({APICredentialProvider::gemini}, [text, targetLanguages, completion](
                                                                                   const CredentialStore::KeyReadings& keys) {
            const CredentialStore::KeyReading& reading = keys.at(APICredentialProvider::gemini);
            // An unreadable key is reported before the emptiness check, with the store's own
            // message for it.
            if (reading.problem) {
                completion(AppError{QLatin1String(kErrorDomain), 1,
                                    CredentialStore::unreadableKeyMessage(APICredentialProvider::gemini, *reading.problem)});
                return;
            }
            const QString key = reading.key;
            if (key.isEmpty()) {
                completion(geminiKeyMissing());
                return;
            }
            // The key is checked first, so a missing key is reported even when the languages are
            // empty as well; a list of nothing but commas gives no languages.
            const QStringList languages = AutomationArguments::splitTargetLanguages(targetLanguages);
            if (languages.isEmpty()) {
                completion(noTargetLanguages());
                return;
            }
            // A client of its own: translations of dictations go on untouched.
            auto client = std::make_shared<GeminiClient>();
            client->translate(text, languages, key, 0, [client, text, completion](const std::optional<QString>& translation) {
                MainQueue::runOnMain([client, text, completion, translation] {
                    // A failed translation gives back the original text, so this path never ends
                    // in an error.
                    completion(translation.value_or(text));
                    // The last reference is dropped in a later main-queue turn, so the client is
                    // not destroyed while its own callback is still running.
                    MainQueue::async([client] {});  // the client goes once its callback has returned
                });
            });
        });
    };
    // Without legacy keys the translation starts at once on the current thread.
    if (!CredentialStore::hasLegacyKeys()) {
        translate();
        return;
    }
    // The migration runs while waiting on the keyring peer, and the translation is queued only
    // after it has finished.
    MainQueue::runWaitingOn(MainQueue::Peer::Keyring, [translate] {
        CredentialStore::shared().migrateLegacyKeys();
        MainQueue::async(translate);
    });
}

QString AutomationActions::usageSummary() {
    // The count decodes the whole history, though an unchanged stored history reuses its last
    // decode. Words come from the tracker, and duration and cost from stored totals. The cost is
    // shown with four decimals, so 0.01234 reads "$0.0123".
    const qsizetype count = UsageTracker::loadHistory().size();
    Defaults& store = Defaults::standard();
    const qint64 words = UsageTracker::totalWordCount();
    const double duration = store.doubleValue(QStringLiteral("TotalAudioDuration"));
    const double cost = store.doubleValue(QStringLiteral("TotalEstimatedCost"));
    return QStringLiteral("Total Transcriptions: %1\nTotal Words: %2\nTotal Duration: %3s\nEstimated Cost: $%4")
        .arg(count)
        .arg(words)
        .arg(saturatingInteger(duration))
        .arg(QString::asprintf("%.4f", cost));
}
