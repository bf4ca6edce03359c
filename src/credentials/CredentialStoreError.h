#pragma once

#include <QString>

// A failure of the credential store, with the text the key editor shows.
struct CredentialStoreError {
    enum class Kind { keychain, invalidEncoding };

    Kind kind = Kind::keychain;
    int status = 0;  // the keyring status, for `keychain`

    static CredentialStoreError keychain(int status) { return {Kind::keychain, status}; }
    static CredentialStoreError invalidEncoding() { return {Kind::invalidEncoding, 0}; }

    QString errorDescription() const;
    bool operator==(const CredentialStoreError&) const = default;
};
