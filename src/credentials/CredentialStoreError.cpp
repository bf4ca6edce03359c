/*
 * Turns a store error into user text: an encoding failure, the declined text for a refusal, or the
 * keyring's message (or a generic one) followed by its status.
 */
#include "credentials/CredentialStoreError.h"

#include "platform/PlatformTexts.h"
#include "platform/SecretStore.h"

QString CredentialStoreError::errorDescription() const {
    if (kind == Kind::invalidEncoding) return QStringLiteral("The credential could not be encoded.");
    if (SecretStore::isRefusal(status)) return SecretStore::declinedText();
    QString message = SecretStore::messageForStatus(status);
    if (message.isEmpty()) message = PlatformTexts::onThisSystem(u"Unknown Keychain error");
    return PlatformTexts::onThisSystem(u"Keychain error: %1 (%2)").arg(message).arg(status);
}
