#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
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

    // Starts the bus and takes the name org.freedesktop.secrets; false on failure.
    bool start();
    // Method calls that reached the service.
    int calls() const { return m_calls->load(); }

private:
    QTemporaryDir m_folder;
    QProcess m_bus;
    QString m_connectionName;
    std::shared_ptr<std::atomic<int>> m_calls = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<QDBusVirtualObject> m_service;
    GDBusConnection* m_glibBus = nullptr;
};
