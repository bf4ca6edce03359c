#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <memory>

class QDBusVirtualObject;
typedef struct _GDBusConnection GDBusConnection;

// A session bus of its own with a Secret Service on it that takes every call and never
// answers: a keyring waiting for its user (a wallet to create, a password to give) or hung.
// It counts the calls it receives. `start()` makes the bus this process's session bus, so it
// must run before anything in the process connects to the keyring.
class SilentSecretService {
public:
    SilentSecretService();
    ~SilentSecretService();

    // Starts the bus and takes the name org.freedesktop.secrets; false on failure. The bus can
    // start the services described in `servicesFolder` (D-Bus .service files), if one is given.
    bool start(const QString& servicesFolder = {});
    // From now on, searches for items are answered (no item, locked or unlocked): a keyring
    // that holds nothing of ours, and whose every other call would open a dialog.
    void answerSearches() { *m_answersSearches = true; }
    // From now on, searches find one (locked) item: a key stored in this keyring earlier.
    void holdAnItem() { *m_holdsAnItem = true; }
    // From now on each call goes to `script`, which may answer it on `bus` or keep it to answer
    // later (a store asking its user); an empty script gives the service back its silence.
    // Runs on the thread that created the service (its event loop must run).
    using Script = std::function<void(const QDBusMessage& call, const QDBusConnection& bus)>;
    void answerWith(Script script);
    // The service also owns `name` on its bus (a KWallet of the test's own: org.kde.kwalletd5,
    // whose calls then reach the script too), or gives it up.
    bool takeName(const QString& name);
    bool dropName(const QString& name);
    // Method calls that reached the service, and those of them that were not searches.
    int calls() const { return m_calls->load(); }
    int callsOtherThanSearches() const { return m_otherCalls->load(); }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_folder;
    QProcess m_bus;
    QString m_connectionName;
    QString m_address;
    std::shared_ptr<std::atomic<int>> m_calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> m_otherCalls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> m_answersSearches = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_holdsAnItem = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Script> m_script = std::make_shared<Script>();
    std::unique_ptr<QDBusVirtualObject> m_service;
    GDBusConnection* m_glibBus = nullptr;
};
