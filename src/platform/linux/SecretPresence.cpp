#include "platform/linux/SecretPresence.h"

#include "platform/linux/KeyringStoreChoice.h"
#include "platform/linux/SecretStoreReplies.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>

namespace {
using Presence = SecretStore::Presence;
using SecretPresence::Start;

// A connection of its own, made at the first question: the bus the keyring library talks to is
// the one the environment names then.
QDBusConnection bus() {
    static const QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("vellicor-secret-presence"));
    return connection;
}

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");
const QString kKWallet = QStringLiteral("org.kde.kwalletd5");
const QString kKWalletPath = QStringLiteral("/modules/kwalletd5");
const QString kKWalletInterface = QStringLiteral("org.kde.KWallet");

// Whether a store may be asked: it runs, or the bus can start it and `start` allows that. A
// store that is neither holds nothing; a bus that cannot say leaves it unknown.
std::optional<bool> mayAsk(const QDBusConnection& bus, const QString& name, Start start) {
    const QDBusConnectionInterface* names = bus.interface();
    if (!names) return std::nullopt;
    const QDBusReply<bool> running = names->isServiceRegistered(name);
    if (!running.isValid()) return std::nullopt;
    if (running.value() || start == Start::onlyIfRunning) return running.value();
    const QDBusReply<QStringList> startable = names->activatableServiceNames();
    if (!startable.isValid()) return std::nullopt;
    return startable.value().contains(name);
}

QDBusMessage ask(const QDBusConnection& bus, const QDBusMessage& call) {
    return bus.call(call, QDBus::Block, SecretPresence::kCallMilliseconds);
}
}  // namespace

namespace SecretPresence {

Presence probeSecretService(const SecretItemQuery& query, Start start) {
    const QDBusConnection bus = ::bus();
    if (!bus.isConnected()) return Presence::unknown;
    const std::optional<bool> askable = mayAsk(bus, kSecretService, start);
    if (!askable) return Presence::unknown;
    if (!*askable) return Presence::notStored;
    QDBusMessage call = QDBusMessage::createMethodCall(kSecretService, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("SearchItems"));
    // The attributes are a{ss}, a type QtDBus learns once.
    [[maybe_unused]] static const QMetaType attributesType = qDBusRegisterMetaType<QMap<QString, QString>>();
    // The keyring library's attributes (see the README): server = service, user = account.
    QMap<QString, QString> attributes{{QStringLiteral("server"), query.service}, {QStringLiteral("user"), query.account}};
    call << QVariant::fromValue(attributes);
    const std::optional<bool> found = SecretStoreReplies::itemsFound(ask(bus, call));
    if (!found) return Presence::unknown;
    return *found ? Presence::stored : Presence::notStored;
}

Presence probeKWallet(const SecretItemQuery& query, Start start) {
    const QDBusConnection bus = ::bus();
    if (!bus.isConnected()) return Presence::unknown;
    const std::optional<bool> askable = mayAsk(bus, kKWallet, start);
    if (!askable) return Presence::unknown;
    if (!*askable) return Presence::notStored;
    auto call = [&](const QString& method, const QList<QVariant>& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(kKWallet, kKWalletPath, kKWalletInterface, method);
        message.setArguments(arguments);
        return ask(bus, message);
    };
    // The keyring library keeps its items in the network wallet, one folder per service.
    const std::optional<QString> wallet = SecretStoreReplies::text(call(QStringLiteral("networkWallet"), {}));
    if (!wallet) return Presence::unknown;
    const std::optional<QStringList> wallets = SecretStoreReplies::texts(call(QStringLiteral("wallets"), {}));
    if (!wallets) return Presence::unknown;
    if (!wallets->contains(*wallet)) return Presence::notStored;  // no wallet yet
    const std::optional<bool> noFolder =
        SecretStoreReplies::yesOrNo(call(QStringLiteral("folderDoesNotExist"), {*wallet, query.service}));
    if (!noFolder) return Presence::unknown;
    if (*noFolder) return Presence::notStored;
    // The folder holds every provider's key: only the key itself tells.
    const std::optional<bool> noKey =
        SecretStoreReplies::yesOrNo(call(QStringLiteral("keyDoesNotExist"), {*wallet, query.service, query.account}));
    if (!noKey) return Presence::unknown;
    return *noKey ? Presence::notStored : Presence::stored;
}

Presence probe(const SecretItemQuery& query) {
    // The store the keys are kept in answers; an item only in the other one is not read from
    // there, but the page says where it is. The other store is asked only when it runs: a
    // question must not start it (the bus would, and it would stay running in the session).
    const bool kwallet = KeyringStoreChoice::forThisSession().store == KeyringStoreChoice::Store::kwallet;
    const Presence kept = kwallet ? probeKWallet(query, Start::ifNeeded) : probeSecretService(query, Start::ifNeeded);
    if (kept != Presence::notStored) return kept;
    const Presence other =
        kwallet ? probeSecretService(query, Start::onlyIfRunning) : probeKWallet(query, Start::onlyIfRunning);
    return other == Presence::stored ? Presence::elsewhere : Presence::notStored;
}

}  // namespace SecretPresence
