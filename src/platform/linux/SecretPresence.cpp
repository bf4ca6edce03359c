#include "platform/linux/SecretPresence.h"

#include "platform/linux/KeyringStoreChoice.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {
using Presence = SecretStore::Presence;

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

// Whether the bus has `name` or can start it: a store that is neither holds nothing.
bool isInstalled(const QDBusConnection& bus, const QString& name) {
    const QDBusConnectionInterface* names = bus.interface();
    if (!names) return true;
    return names->isServiceRegistered(name).value() || names->activatableServiceNames().value().contains(name);
}

// The reply's arguments, or nothing for an error or no answer in time.
std::optional<QList<QVariant>> ask(const QDBusConnection& bus, QDBusMessage call) {
    const QDBusMessage reply = bus.call(call, QDBus::Block, SecretPresence::kCallMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply.arguments();
}

QList<QDBusObjectPath> paths(const QVariant& value) {
    QList<QDBusObjectPath> list;
    if (!value.canConvert<QDBusArgument>()) return list;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument >> list;
    return list;
}
}  // namespace

namespace SecretPresence {

Presence probeSecretService(const SecretItemQuery& query) {
    const QDBusConnection bus = ::bus();
    if (!bus.isConnected()) return Presence::unknown;
    if (!isInstalled(bus, kSecretService)) return Presence::notStored;
    QDBusMessage call = QDBusMessage::createMethodCall(kSecretService, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("SearchItems"));
    // The attributes are a{ss}, a type QtDBus learns once.
    [[maybe_unused]] static const QMetaType attributesType = qDBusRegisterMetaType<QMap<QString, QString>>();
    // The keyring library's attributes (see the README): server = service, user = account.
    QMap<QString, QString> attributes{{QStringLiteral("server"), query.service}, {QStringLiteral("user"), query.account}};
    call << QVariant::fromValue(attributes);
    const std::optional<QList<QVariant>> reply = ask(bus, call);
    if (!reply || reply->size() != 2) return Presence::unknown;
    return paths(reply->at(0)).isEmpty() && paths(reply->at(1)).isEmpty() ? Presence::notStored : Presence::stored;
}

Presence probeKWallet(const SecretItemQuery& query) {
    const QDBusConnection bus = ::bus();
    if (!bus.isConnected()) return Presence::unknown;
    if (!isInstalled(bus, kKWallet)) return Presence::notStored;
    auto call = [&](const QString& method, const QList<QVariant>& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(kKWallet, kKWalletPath, kKWalletInterface, method);
        message.setArguments(arguments);
        return ask(bus, message);
    };
    // The keyring library keeps its items in the network wallet, one folder per service.
    const auto wallet = call(QStringLiteral("networkWallet"), {});
    const auto wallets = call(QStringLiteral("wallets"), {});
    if (!wallet || wallet->isEmpty() || !wallets || wallets->isEmpty()) return Presence::unknown;
    const QString name = wallet->front().toString();
    if (!wallets->front().toStringList().contains(name)) return Presence::notStored;  // no wallet yet
    const auto noFolder = call(QStringLiteral("folderDoesNotExist"), {name, query.service});
    if (!noFolder || noFolder->isEmpty()) return Presence::unknown;
    if (noFolder->front().toBool()) return Presence::notStored;
    const auto noKey = call(QStringLiteral("keyDoesNotExist"), {name, query.service, query.account});
    if (!noKey || noKey->isEmpty()) return Presence::unknown;
    return noKey->front().toBool() ? Presence::notStored : Presence::stored;
}

Presence probe(const SecretItemQuery& query) {
    // The store the keys are kept in answers; an item only in the other one is not read from
    // there, but the page says where it is.
    const bool kwallet = KeyringStoreChoice::forThisSession().store == KeyringStoreChoice::Store::kwallet;
    const Presence kept = kwallet ? probeKWallet(query) : probeSecretService(query);
    if (kept != Presence::notStored) return kept;
    const Presence other = kwallet ? probeSecretService(query) : probeKWallet(query);
    return other == Presence::stored ? Presence::elsewhere : Presence::notStored;
}

}  // namespace SecretPresence
