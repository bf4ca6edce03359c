// The capture engine on PulseAudio: one connection and one record stream per engine, on a
// threaded main loop whose read callback is the tap thread. The server's fragments are
// re-blocked to the tap's exact frame count.
#include "platform/AudioEngine.h"
#include "platform/AudioReblocker.h"
#include "platform/MainQueue.h"
#include "platform/linux/PulseConnection.h"

#include <QMutex>
#include <cstring>
#include <memory>

namespace {

const QString kDomain = QStringLiteral("PulseAudio");
// About 20 ms of audio per server fragment: the first frames reach the tap soon after start.
constexpr pa_usec_t kFragmentMicroseconds = 20000;

class PulseAudioEngine final : public AudioEngine {
public:
    PulseAudioEngine() : m_connection("The Vellicor capture") {
        m_connection.subscriptionMask = PA_SUBSCRIPTION_MASK_SERVER;
        m_connection.onConnectionLost = [this] { onLoopInputLost(); };
        m_connection.onEvent = [this](pa_subscription_event_type_t type, uint32_t) { onLoopServerEvent(type); };
    }

    ~PulseAudioEngine() override {
        {
            QMutexLocker locker(&m_handlerLock);
            m_handler = nullptr;
        }
        stop();
        PulseConnection::Locker locker(m_connection);
        m_connection.onConnectionLost = nullptr;
        m_connection.onEvent = nullptr;
    }

    bool hasInput() override {
        PulseConnection::Locker locker(m_connection);
        return m_connection.ensureConnected();
    }

    int setInputDevice(const QString& deviceID) override {
        PulseConnection::Locker locker(m_connection);
        if (!m_connection.ensureConnected()) return -PA_ERR_CONNECTIONREFUSED;
        if (!deviceID.isEmpty()) {
            SourceQuery query = querySource(deviceID);
            if (!query.found) return -(query.error != 0 ? query.error : PA_ERR_NOENTITY);
        }
        m_deviceID = deviceID;
        m_haveSource = false;
        return 0;
    }

    AudioFormat inputFormat() override {
        PulseConnection::Locker locker(m_connection);
        if (!loadSource()) return {};
        return m_sourceFormat;
    }

    AudioFormat outputFormat() override { return inputFormat(); }

    void installTap(int bufferFrames, const AudioFormat& format, TapBlock block) override {
        PulseConnection::Locker locker(m_connection);
        m_tapFormat = format;
        m_tap = std::move(block);
        m_reblocker = std::make_unique<AudioReblocker>(format, bufferFrames);
    }

    void removeTap() override {
        // The read callback runs with the loop lock held: once we hold it, no tap call runs.
        PulseConnection::Locker locker(m_connection);
        m_tap = nullptr;
        m_reblocker.reset();
    }

    std::optional<AppError> start() override {
        PulseConnection::Locker locker(m_connection);
        if (m_stream) return std::nullopt;
        if (!m_connection.ensureConnected())
            return AppError{kDomain, PA_ERR_CONNECTIONREFUSED, QStringLiteral("The sound server is not running.")};
        if (!loadSource()) return AppError{kDomain, PA_ERR_NOENTITY, QStringLiteral("The microphone is not available.")};

        const AudioFormat format = m_tapFormat.isValid() ? m_tapFormat : m_sourceFormat;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(format.sampleRate), uint8_t(format.channelCount)};
        pa_channel_map map;
        if (format.channelCount == m_sourceMap.channels) map = m_sourceMap;
        else pa_channel_map_init_auto(&map, unsigned(format.channelCount), PA_CHANNEL_MAP_DEFAULT);
        if (!pa_sample_spec_valid(&spec) || !pa_channel_map_valid(&map))
            return AppError{kDomain, PA_ERR_INVALID, QStringLiteral("The microphone's audio format is not supported.")};

        m_stream = pa_stream_new(m_connection.context(), "Recording", &spec, &map);
        if (!m_stream) return contextError();
        m_frameBytes = pa_frame_size(&spec);
        pa_stream_set_state_callback(m_stream, &PulseAudioEngine::streamStateCallback, this);
        pa_stream_set_read_callback(m_stream, &PulseAudioEngine::readCallback, this);
        pa_stream_set_moved_callback(m_stream, &PulseAudioEngine::movedCallback, this);
        pa_stream_set_suspended_callback(m_stream, &PulseAudioEngine::suspendedCallback, this);

        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes);  // server defaults...
        attributes.fragsize = uint32_t(pa_usec_to_bytes(kFragmentMicroseconds, &spec));  // ...but small fragments
        const QByteArray device = m_deviceID.toUtf8();
        const int connected =
            pa_stream_connect_record(m_stream, m_deviceID.isEmpty() ? nullptr : device.constData(), &attributes,
                                     pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY));
        if (connected < 0) return failStart();
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return failStart();
            pa_threaded_mainloop_wait(m_connection.mainloop());
        }
        m_defaultSourceAtStart = m_deviceID.isEmpty() ? m_sourceName : QString();
        m_running = true;
        return std::nullopt;
    }

    void stop() override {
        PulseConnection::Locker locker(m_connection);
        m_running = false;
        releaseStream();
        if (m_reblocker) m_reblocker->clear();
    }

    void setConfigurationChangeHandler(ConfigurationChangeHandler handler) override {
        QMutexLocker locker(&m_handlerLock);
        m_handler = handler ? std::make_shared<ConfigurationChangeHandler>(std::move(handler)) : nullptr;
    }

private:
    struct SourceQuery {
        PulseAudioEngine* engine = nullptr;
        bool found = false;
        int error = 0;
        AudioFormat format;
        pa_channel_map map{};
        QString name;
    };

    static void sourceInfoCallback(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* query = static_cast<SourceQuery*>(userdata);
        if (info && eol == 0) {
            query->found = true;
            query->format = AudioFormat{double(info->sample_spec.rate), int(info->sample_spec.channels)};
            query->map = info->channel_map;
            query->name = QString::fromUtf8(info->name);
        }
        if (eol != 0) query->engine->m_connection.signal();
    }

    // Call with the lock held and a connection.
    SourceQuery querySource(const QString& name) {
        SourceQuery query;
        query.engine = this;
        const QByteArray utf8 = name.toUtf8();
        // "@DEFAULT_SOURCE@" names the server's default source.
        const char* target = name.isEmpty() ? "@DEFAULT_SOURCE@" : utf8.constData();
        pa_operation* operation = pa_context_get_source_info_by_name(m_connection.context(), target,
                                                                     &PulseAudioEngine::sourceInfoCallback, &query);
        m_connection.wait(operation);
        if (!query.found) query.error = pa_context_errno(m_connection.context());
        return query;
    }

    // The chosen source's format and channel map. Call with the lock held.
    bool loadSource() {
        if (m_haveSource) return true;
        if (!m_connection.ensureConnected()) return false;
        const SourceQuery query = querySource(m_deviceID);
        if (!query.found) return false;
        m_sourceFormat = query.format;
        m_sourceMap = query.map;
        m_sourceName = query.name;
        m_haveSource = true;
        return true;
    }

    AppError contextError() {
        const int error = pa_context_errno(m_connection.context());
        return AppError{kDomain, error, QString::fromUtf8(pa_strerror(error))};
    }

    AppError failStart() {
        const AppError error = contextError();
        releaseStream();
        return error;
    }

    void releaseStream() {
        if (!m_stream) return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    // --- Loop thread ---

    static void readCallback(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<PulseAudioEngine*>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            self->deliver(data, bytes);
            pa_stream_drop(stream);
        }
    }

    void deliver(const void* data, size_t bytes) {
        // After a loss the audio may come from another device: it is not this input's.
        if (!m_running || !m_reblocker || !m_tap || m_frameBytes == 0) return;
        const size_t frames = bytes / m_frameBytes;
        // A hole (no data) is audio the server could not provide: keep the timeline with silence.
        if (data) m_reblocker->push(static_cast<const float*>(data), frames, m_tap);
        else m_reblocker->pushSilence(frames, m_tap);
    }

    static void streamStateCallback(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseAudioEngine*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && self->m_running) self->onLoopInputLost();
        self->m_connection.signal();
    }

    // The server moves a capture when its device goes away (or a user moves it): either
    // way the audio no longer comes from the device this engine was set up for.
    static void movedCallback(pa_stream*, void* userdata) {
        static_cast<PulseAudioEngine*>(userdata)->onLoopInputLost();
    }

    static void suspendedCallback(pa_stream* stream, void* userdata) {
        if (pa_stream_is_suspended(stream) == 1) static_cast<PulseAudioEngine*>(userdata)->post(ConfigurationChange::changed);
    }

    void onLoopInputLost() {
        if (!m_running) return;
        m_running = false;
        post(ConfigurationChange::inputLost);
    }

    static void serverInfoCallback(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<PulseAudioEngine*>(userdata);
        if (!info || !self->m_running || self->m_defaultSourceAtStart.isEmpty()) return;
        if (QString::fromUtf8(info->default_source_name) != self->m_defaultSourceAtStart) {
            self->m_defaultSourceAtStart.clear();  // reported once
            self->post(ConfigurationChange::changed);
        }
    }

    void onLoopServerEvent(pa_subscription_event_type_t type) {
        // The default source changed while this engine records from "the default".
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
        if (!m_running || m_defaultSourceAtStart.isEmpty()) return;
        if (pa_operation* operation =
                pa_context_get_server_info(m_connection.context(), &PulseAudioEngine::serverInfoCallback, this))
            pa_operation_unref(operation);
    }

    // Hands a change to the main thread; dropped when the handler was removed meanwhile.
    void post(ConfigurationChange change) {
        std::shared_ptr<ConfigurationChangeHandler> handler;
        {
            QMutexLocker locker(&m_handlerLock);
            handler = m_handler;
        }
        if (!handler) return;
        MainQueue::async([weak = std::weak_ptr<ConfigurationChangeHandler>(handler), change] {
            if (std::shared_ptr<ConfigurationChangeHandler> current = weak.lock()) (*current)(change);
        });
    }

    PulseConnection m_connection;
    QString m_deviceID;
    bool m_haveSource = false;
    AudioFormat m_sourceFormat;
    pa_channel_map m_sourceMap{};
    QString m_sourceName;
    QString m_defaultSourceAtStart;

    AudioFormat m_tapFormat;
    TapBlock m_tap;
    std::unique_ptr<AudioReblocker> m_reblocker;
    pa_stream* m_stream = nullptr;
    size_t m_frameBytes = 0;
    bool m_running = false;

    // The handler is owned here and only weakly referenced by blocks on the main queue, so
    // removing it (or destroying the engine) drops changes still on their way.
    QMutex m_handlerLock;
    std::shared_ptr<ConfigurationChangeHandler> m_handler;
};

}  // namespace

std::shared_ptr<AudioEngine> createPlatformAudioEngine() { return std::make_shared<PulseAudioEngine>(); }
