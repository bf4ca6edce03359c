#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Where one secret lives: a service name and an account, optionally inside an access
// group shared between programs of the same maker.
struct SecretItemQuery {
    QString service;
    QString account;
    std::optional<QString> accessGroup;
};

// The platform's store of secrets (generic passwords). Status values follow the
// Security framework's numbering so that callers can tell the common cases apart.
// Every call is synchronous and may be made from any thread, and may wait for the user (a
// wallet to create or unlock), so the GUI thread never calls it: a read up to
// kAnswerWaitSeconds, a change (update, add, remove) until the store answers, as what the user
// is asked then (a wallet's passwords to choose) can take longer.
class SecretStore {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kItemNotFound = -25300;
    static constexpr int kDuplicateItem = -25299;
    static constexpr int kNoAccessForItem = -25243;
    static constexpr int kMissingEntitlement = -34018;
    static constexpr int kUserCanceled = -128;
    static constexpr int kNotAvailable = -25291;
    static constexpr int kInteractionNotAllowed = -25308;
    static constexpr int kInternal = -26276;
    // Not one of the Security framework's: a desktop keyring can leave a request unanswered
    // (a wallet to create or unlock that nobody answers); a read gives up after this.
    static constexpr int kNoAnswer = -25999;
    // Below the bus's own 25 seconds, so that a call nobody answers ends here, not on the bus.
    static constexpr int kAnswerWaitSeconds = 20;

    // The message the platform gives for a status; empty when it has none.
    static QString messageForStatus(int status);
    // Whether a store's words for a failure are the bus's for a call that got no answer in time
    // (GLib's "Timeout was reached", D-Bus's NoReply).
    static bool isBusTimeout(const QString& problem);
    // Whether a status is the user's refusal of the store's window (cancelled, access denied),
    // and the words that say so: the user's own answer, without the store's code.
    static bool isRefusal(int status) { return status == kUserCanceled || status == kInteractionNotAllowed; }
    static QString declinedText();

    static SecretStore& shared();
    static void setSharedForTesting(SecretStore* store);

    struct ReadResult {
        int status = kItemNotFound;
        std::optional<QByteArray> data;
        // The store's own words for a failure, when it gave any (never secret data).
        QString problem = {};
    };

    // Whether an item exists, as far as the store can tell without opening, unlocking or
    // creating anything (so without a dialog): `unknown` when it cannot.
    // `elsewhere`: not in the store the keys are kept in, but in another store of the desktop's,
    // from which it is not read (see movingHint).
    enum class Presence { stored, notStored, unknown, elsewhere };

    virtual ~SecretStore() = default;
    virtual ReadResult read(const SecretItemQuery& query) = 0;
    // Never shows a dialog; answers within a few seconds.
    virtual Presence probe(const SecretItemQuery& query) {
        (void)query;
        return Presence::unknown;
    }
    // The store that keeps the keys and why, in a sentence for Speech Health; empty where the
    // platform has only one. May ask the bus: never on the main thread.
    virtual QString whereKeysAreKept() { return {}; }
    // Where an item `probe` found `elsewhere` is and how to move it, in one sentence.
    virtual QString movingHint(const SecretItemQuery& query) {
        (void)query;
        return {};
    }
    // Replaces the data of an existing item; kItemNotFound when there is none.
    virtual int update(const SecretItemQuery& query, const QByteArray& data) = 0;
    // Adds a new item; kDuplicateItem when one exists.
    virtual int add(const SecretItemQuery& query, const QByteArray& data) = 0;
    virtual int remove(const SecretItemQuery& query) = 0;
};

// The one backend behind SecretStore::shared() on this platform; it stops its own work when
// the application object goes away.
SecretStore* createPlatformSecretStore();
