#include "credentials/CredentialStore.h"

CredentialStore& CredentialStore::shared() {
    static CredentialStore* store = new CredentialStore;  // never destroyed
    return *store;
}

void CredentialStore::migrateLegacyKeys() {}

QString CredentialStore::apiKey(APICredentialProvider) const { return {}; }
