#pragma once

#include "platform/SecretStore.h"

// Whether the desktop's password stores hold an item, asked over the session bus in calls that
// never open, unlock or create anything, so no dialog can come of them:
// - the Secret Service (gnome-keyring, KeePassXC, KWallet's own bridge): SearchItems lists
//   locked and unlocked items alike;
// - KWallet (kwalletd5): the wallets that exist, then folderDoesNotExist and keyDoesNotExist,
//   which answer for a closed wallet too.
// A store the bus can start is started for the question (that shows nothing); KWallet when it
// is not installed holds nothing. Each call waits at most kCallMilliseconds.
namespace SecretPresence {
constexpr int kCallMilliseconds = 3000;
// In the store KeyringStoreChoice keeps the keys in; `elsewhere` for an item only in the other.
SecretStore::Presence probe(const SecretItemQuery& query);
// Each store's own answer, for the logs and tests.
SecretStore::Presence probeSecretService(const SecretItemQuery& query);
SecretStore::Presence probeKWallet(const SecretItemQuery& query);
}  // namespace SecretPresence
