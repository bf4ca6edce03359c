#include "platform/linux/KeychainPluginSecretStore.h"

#include "platform/Log.h"
#include "platform/linux/KeyringStoreChoice.h"
#include "platform/linux/PluginLibrary.h"
#include "platform/linux/SecretPresence.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {
PluginLibrary& plugin() {
    static auto* library = new PluginLibrary(VELLICOR_KEYCHAIN_PLUGIN);  // never destroyed
    return *library;
}
// The library takes KWallet only when kwalletd5 answers its first check at once, so kwalletd5
// is started first and waited for (the bus answers StartServiceByName once the service owns
// its name, or failed to). Bounded: a kwalletd5 that never comes leaves the library to its own
// fallback, which the log then tells.
void startKWallet() {
    const QString name = QStringLiteral("org.kde.kwalletd5");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || bus.interface()->isServiceRegistered(name).value()) return;
    QDBusMessage start = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("StartServiceByName"));
    start << name << 0u;
    const QDBusMessage reply = bus.call(start, QDBus::Block, KeychainPluginSecretStore::kKWalletStartMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || !bus.interface()->isServiceRegistered(name).value())
        Log::line(QStringLiteral("CredentialStore: kwalletd5 did not start: %1").arg(reply.errorName()));
}
}  // namespace

SecretStore* KeychainPluginSecretStore::backend() {
    // A request that comes while the application object goes away (a background read still
    // on its way at the quit) loads no backend: the stop that runs then may be past already,
    // and a job started now would never be answered, holding up the exit until it times out.
    auto loadedOrStopped = [this] {
        if (!m_backend && (QCoreApplication::closingDown() || !QCoreApplication::instance())) m_stopped = true;
        return m_stopped || m_backend;
    };
    {
        QMutexLocker locker(&m_mutex);
        if (loadedOrStopped()) return m_backend;
    }
    // Outside the lock, once: the wait for kwalletd5 must not hold up stop() at the quit.
    [[maybe_unused]] static const bool kwalletStarted = [] {
        const bool chosen = KeyringStoreChoice::forThisSession().store == KeyringStoreChoice::Store::kwallet;
        if (chosen) startKWallet();
        return chosen;
    }();
    QMutexLocker locker(&m_mutex);
    if (loadedOrStopped()) return m_backend;
    using CreateBackend = SecretStore* (*)();
    QString problem;
    const auto create = reinterpret_cast<CreateBackend>(plugin().resolve("vellicorCreateKeychainSecretStore", &problem));
    const auto stop = reinterpret_cast<StopBackend>(plugin().resolve("vellicorStopKeychainSecretStore", &problem));
    if (!create || !stop) {
        Log::line(QStringLiteral("SecretStore: the keyring plugin could not be loaded: %1").arg(problem));
        return nullptr;
    }
    m_backend = create();
    m_stopBackend = stop;
    return m_backend;
}

void KeychainPluginSecretStore::stop() {
    SecretStore* loaded = nullptr;
    StopBackend stopBackend = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        m_stopped = true;
        loaded = m_backend;
        stopBackend = m_stopBackend;
    }
    // Outside the lock: stopping answers the requests that wait inside the backend. The
    // backend itself stays: a request may still be returning from it.
    if (loaded) stopBackend(loaded);
}

SecretStore::ReadResult KeychainPluginSecretStore::read(const SecretItemQuery& query) {
    if (SecretStore* store = backend()) return store->read(query);
    return ReadResult{kNotAvailable, std::nullopt, {}};
}

SecretStore::Presence KeychainPluginSecretStore::probe(const SecretItemQuery& query) {
    if (query.accessGroup) return Presence::notStored;  // the desktop's stores have no groups
    return SecretPresence::probe(query);
}

int KeychainPluginSecretStore::update(const SecretItemQuery& query, const QByteArray& data) {
    SecretStore* store = backend();
    return store ? store->update(query, data) : kNotAvailable;
}

int KeychainPluginSecretStore::add(const SecretItemQuery& query, const QByteArray& data) {
    SecretStore* store = backend();
    return store ? store->add(query, data) : kNotAvailable;
}

int KeychainPluginSecretStore::remove(const SecretItemQuery& query) {
    SecretStore* store = backend();
    return store ? store->remove(query) : kNotAvailable;
}

QString KeychainPluginSecretStore::whereKeysAreKept() {
    const KeyringStoreChoice::Choice& choice = KeyringStoreChoice::forThisSession();
    QString store = KeyringStoreChoice::storeName(choice.store);
    store[0] = store[0].toUpper();
    return QStringLiteral("%1, because %2").arg(store, choice.reason);
}

QString KeychainPluginSecretStore::movingHint(const SecretItemQuery& query) {
    using KeyringStoreChoice::Store;
    const Store kept = KeyringStoreChoice::forThisSession().store;
    if (kept == Store::kwallet)
        return QStringLiteral("This key is in the Secret Service, but on this desktop The Vellicor keeps keys in KWallet: "
                              "print it with \"secret-tool lookup server %1 user %2 | base64 -d\", then unlock, paste "
                              "it here and save it.")
            .arg(query.service, query.account);
    return QStringLiteral("This key is in KWallet (folder \"%1\", entry \"%2\"), but on this desktop The Vellicor "
                          "keeps keys in the Secret Service: copy it with KWallet Manager, then unlock, paste it here "
                          "and save it.")
        .arg(query.service, query.account);
}

// One store, never destroyed; its worker thread stops when the application object goes away.
SecretStore* createPlatformSecretStore() {
    static KeychainPluginSecretStore* const store = [] {
        qAddPostRoutine([] { store->stop(); });
        return new KeychainPluginSecretStore();
    }();
    return store;
}
