#pragma once

#include <QString>

#include "credentials/APICredentialProvider.h"

// The store of one API key per provider. This build keeps no keys yet: every lookup finds
// none and the legacy migration has nothing to move.
class CredentialStore {
public:
    static CredentialStore& shared();

    void migrateLegacyKeys();
    // The provider's key, empty when there is none.
    QString apiKey(APICredentialProvider provider) const;
};
