#include "credentials/CredentialStoreError.h"

#include "platform/SecretStore.h"

QString CredentialStoreError::errorDescription() const {
    if (kind == Kind::invalidEncoding) return QStringLiteral("The credential could not be encoded.");
    QString message = SecretStore::messageForStatus(status);
    if (message.isEmpty()) message = QStringLiteral("Unknown Keychain error");
    return QStringLiteral("Keychain error: %1 (%2)").arg(message).arg(status);
}
