#pragma once

#include "platform/SecretStore.h"

// Whether the desktop's password stores hold an item, asked over the session bus in calls that
// never open, unlock or create anything, so no dialog can come of them:
// - the Secret Service (gnome-keyring, KeePassXC, KWallet's own bridge): SearchItems lists
//   locked and unlocked items alike;
// - KWallet (kwalletd5): the wallets that exist, then folderDoesNotExist and keyDoesNotExist,
//   which answer for a closed wallet too.
// The store the keys are kept in is started for the question when the bus can start it (that
// shows nothing); the other store is asked only when it runs. A store that is neither holds
// nothing. A reply of any other shape than the interface's, or none within kCallMilliseconds
// for each call, is `unknown`.
namespace SecretPresence {
constexpr int kCallMilliseconds = 3000;
// In the store KeyringStoreChoice keeps the keys in; `elsewhere` for an item only in the other.
SecretStore::Presence probe(const SecretItemQuery& query);
// Each store's own answer, for the logs and tests.
enum class Start { ifNeeded, onlyIfRunning };
SecretStore::Presence probeSecretService(const SecretItemQuery& query, Start start = Start::ifNeeded);
SecretStore::Presence probeKWallet(const SecretItemQuery& query, Start start = Start::ifNeeded);
}  // namespace SecretPresence
