/*
 * Gives SecretStore its shared-instance lookup and its fixed texts: status messages passed through
 * PlatformTexts where they name the keychain, the sentence for a refusal, and a test for bus
 * time-out wording.
 */
#include "platform/SecretStore.h"

#include "platform/PlatformTexts.h"

#include <atomic>

namespace {
std::atomic<SecretStore*> g_override{nullptr};
}

// A status outside the listed constants falls to default and gives an empty string.
QString SecretStore::messageForStatus(int status) {
    switch (status) {
    case kSuccess: return QStringLiteral("No error.");
    case kItemNotFound: return PlatformTexts::onThisSystem(u"The specified item could not be found in the keychain.");
    case kDuplicateItem: return PlatformTexts::onThisSystem(u"The specified item already exists in the keychain.");
    case kNoAccessForItem: return QStringLiteral("The specified item has no access control.");
    case kMissingEntitlement: return QStringLiteral("A required entitlement isn't present.");
    case kUserCanceled: return QStringLiteral("User canceled the operation.");
    case kNotAvailable: return PlatformTexts::onThisSystem(u"No keychain is available. You may need to restart your computer.");
    case kInteractionNotAllowed: return QStringLiteral("User interaction is not allowed.");
    case kInternal: return PlatformTexts::onThisSystem(u"An internal error occurred in the Security framework.");
    case kNoAnswer:
        // The seconds come from kAnswerWaitSeconds, so this text matches how long a read waits
        // (20).
        return QStringLiteral("The password store did not answer within %1 seconds.").arg(kAnswerWaitSeconds);
    default: return {};
    }
}

QString SecretStore::declinedText() {
    return QStringLiteral("You declined the password store's request for access.");
}

bool SecretStore::isBusTimeout(const QString& problem) {
    // These are case-sensitive substring tests, and any one of the three phrases is enough.
    return problem.contains(QLatin1String("org.freedesktop.DBus.Error.NoReply")) ||
           problem.contains(QLatin1String("Timeout was reached")) ||
           problem.contains(QLatin1String("org.freedesktop.DBus.Error.Timeout"));
}

SecretStore& SecretStore::shared() {
    // The override is read on every call, so installing or clearing it takes effect at once; the
    // backend is created only the first time shared() runs without one.
    if (SecretStore* store = g_override.load()) return *store;
    static SecretStore* instance = createPlatformSecretStore();  // deliberately leaked
    return *instance;
}

void SecretStore::setSharedForTesting(SecretStore* store) {
    g_override.store(store);
}
