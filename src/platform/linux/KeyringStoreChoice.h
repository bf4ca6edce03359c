#pragma once

#include <QString>

// Which of the desktop's password stores keeps the keys. The keyring library makes its own pick
// at its first request and, on Plasma 5, takes KWallet only when kwalletd5 answers that request
// quickly, so its pick could differ from one start to the next. The store is chosen here instead,
// from the desktop and what is installed only, and the library is made to follow (see
// KeyringDesktopNames and KeychainPluginSecretStore).
namespace KeyringStoreChoice {
enum class Store { secretService, kwallet };

struct Choice {
    Store store = Store::secretService;
    QString reason;  // why, in words for the log and Speech Health
};

// Whether XDG_CURRENT_DESKTOP's list names KDE (Plasma).
bool namesKde(const QString& currentDesktop);

// The rule: on a desktop whose XDG_CURRENT_DESKTOP names KDE, KWallet when kwalletd5 is
// installed, else the Secret Service; on every other desktop the Secret Service.
Choice choose(const QString& currentDesktop, bool kwalletInstalled);

// The store's name as the user knows it.
QString storeName(Store store);

// The rule for this session, asked once (the bus's activatable and owned names) and logged
// once; waits on the bus, so never on the main thread.
const Choice& forThisSession();

// The session's choice when made already, without asking the bus (for pages that must not wait).
const Choice* madeAlready();
}  // namespace KeyringStoreChoice
