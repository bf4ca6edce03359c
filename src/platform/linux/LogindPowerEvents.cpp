// Sleep and wake from logind's PrepareForSleep on the system bus, and a "delay" sleep
// inhibitor held while asked. Without a system bus or logind nothing is reported and
// holding the delay does nothing.
#include "platform/PowerEvents.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
}  // namespace

class LogindPowerEvents final : public PowerEvents {
    Q_OBJECT
public:
    LogindPowerEvents() : m_bus(QDBusConnection::systemBus()) {
        if (!m_bus.isConnected()) return;
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                      SLOT(prepareForSleep(bool)));
    }

    void setSleepDelayHeld(bool held) override {
        if (held == m_wanted) return;
        m_wanted = held;
        ++m_generation;
        if (!held) {
            m_inhibitor = QDBusUnixFileDescriptor();  // closing our copy releases the delay
            return;
        }
        if (!m_bus.isConnected()) return;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << QStringLiteral("The Vellicor")
             << QStringLiteral("Finishing the recording file") << QStringLiteral("delay");
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        const quint64 generation = m_generation;
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
            watcher->deleteLater();
            // A release that came first wins: the descriptor is dropped (and so closed).
            if (reply.isValid() && m_wanted && generation == m_generation) m_inhibitor = reply.value();
        });
    }

    bool isSleepDelayHeld() const override { return m_wanted; }

private slots:
    void prepareForSleep(bool start) {
        if (start) emit willSleep();
        else emit didWake();
    }

private:
    QDBusConnection m_bus;
    bool m_wanted = false;
    quint64 m_generation = 0;
    QDBusUnixFileDescriptor m_inhibitor;
};

PowerEvents* createPlatformPowerEvents() { return new LogindPowerEvents; }

#include "LogindPowerEvents.moc"
