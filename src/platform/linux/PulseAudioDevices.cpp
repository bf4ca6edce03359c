// The sound server's capture sources, and their changes, on PulseAudio. The connection comes
// back by itself after the server left, so that a server restarted later is seen without
// anybody asking.
#include "platform/AudioDevices.h"
#include "platform/linux/PulseConnection.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

class PulseAudioDevices final : public AudioDevices {
public:
    PulseAudioDevices() : m_connection("The Vellicor devices") {
        m_connection.subscriptionMask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        m_connection.keepConnected = true;
        PulseConnection::Locker locker(m_connection);
        m_connection.addListener(PulseConnection::Listener{
            // A server that leaves takes its sources with it.
            [this] { announceServer(false); },
            [this](pa_subscription_event_type_t type, uint32_t) {
                const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
                if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SERVER)
                    announceChange();
            },
            // One that comes back brings its sources.
            [this] { announceServer(true); }});
        // So that changes are reported from the start; not waited for, since a server that
        // hangs would hold whoever made the list first.
        m_connection.beginConnecting();
    }

    QList<AudioSourceInfo> sources() override {
        struct Query {
            PulseConnection* connection;
            QList<AudioSourceInfo> sources;
        } query{&m_connection, {}};
        PulseConnection::Locker locker(m_connection);
        const PulseConnection::Deadline deadline(m_connection);
        if (!m_connection.ensureConnected(deadline)) return {};
        pa_operation* operation = pa_context_get_source_info_list(
            m_connection.context(),
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                auto* q = static_cast<Query*>(userdata);
                if (info && eol == 0) {
                    q->sources.append(AudioSourceInfo{info->index, QString::fromUtf8(info->name),
                                                      QString::fromUtf8(info->description ? info->description : info->name),
                                                      info->monitor_of_sink != PA_INVALID_INDEX});
                }
                if (eol != 0) q->connection->signal();
            },
            &query);
        if (!m_connection.wait(operation, deadline)) return {};
        return query.sources;
    }

    bool isServerReachable() override {
        PulseConnection::Locker locker(m_connection);
        return m_connection.ensureConnected(PulseConnection::Deadline(m_connection));
    }

private:
    // Loop thread: the signal is emitted on the main thread.
    void announceChange() {
        QMetaObject::invokeMethod(this, [this] { emit devicesChanged(); }, Qt::QueuedConnection);
    }
    void announceServer(bool answers) {
        QMetaObject::invokeMethod(
            this,
            [this, answers] {
                emit serverReachabilityChanged(answers);
                emit devicesChanged();
            },
            Qt::QueuedConnection);
    }

    PulseConnection m_connection;
};

}  // namespace

AudioDevices* createPlatformAudioDevices() {
    auto* devices = new PulseAudioDevices;
    // Its change signal is delivered on the main thread, whoever asked first.
    if (QCoreApplication* app = QCoreApplication::instance()) devices->moveToThread(app->thread());
    return devices;
}
