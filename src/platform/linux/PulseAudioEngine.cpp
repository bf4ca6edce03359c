// The capture engine on PulseAudio: one record stream per engine on the process's shared
// capture connection. The loop's read callback only queues what the server sends; a thread of
// the engine's own (the tap thread) re-blocks it to the tap's exact frame count and runs the
// tap, so a slow tap never keeps the server's audio waiting and a stop can take it all.
#include "platform/AudioEngine.h"
#include "platform/AudioReblocker.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/linux/PulseConnection.h"

#include <QMutex>
#include <QWaitCondition>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QString kDomain = QStringLiteral("PulseAudio");
// About 20 ms of audio per server fragment: the first frames reach the tap soon after start.
constexpr pa_usec_t kFragmentMicroseconds = 20000;
// The most audio held for a tap that is behind: minutes of it, not the whole memory.
constexpr size_t kMostQueuedBytes = size_t(256) << 20;

class PulseAudioEngine final : public AudioEngine {
public:
    PulseAudioEngine() : m_connection(PulseConnection::sharedForCapture()) {
        PulseConnection::Locker locker(m_connection);
        m_listener = m_connection.addListener(PulseConnection::Listener{
            [this] { onLoopInputLost(); },
            [this](pa_subscription_event_type_t type, uint32_t) { onLoopServerEvent(type); }});
    }

    ~PulseAudioEngine() override {
        {
            QMutexLocker locker(&m_handlerLock);
            m_handler = nullptr;
        }
        stop();
        PulseConnection::Locker locker(m_connection);
        m_connection.removeListener(m_listener);
    }

    // A round trip, not only a connection: a server that hangs keeps an open connection ready.
    bool hasInput() override {
        PulseConnection::Locker locker(m_connection);
        PulseConnection::Deadline deadline(m_connection);
        if (!connected(deadline)) return false;
        bool answered = false;
        struct Answer {
            PulseConnection* connection;
            bool* answered;
        } answer{&m_connection, &answered};
        pa_operation* operation = pa_context_get_server_info(
            m_connection.context(),
            [](pa_context*, const pa_server_info*, void* userdata) {
                auto* a = static_cast<Answer*>(userdata);
                *a->answered = true;
                a->connection->signal();
            },
            &answer);
        m_connection.wait(operation, deadline);
        noteIfUnanswered(deadline);
        return answered;
    }

    bool soundServerDidNotAnswer() const override { return m_serverDidNotAnswer; }

    int setInputDevice(const QString& deviceID) override {
        PulseConnection::Locker locker(m_connection);
        PulseConnection::Deadline deadline(m_connection);
        if (!connected(deadline)) return m_serverDidNotAnswer ? -PA_ERR_TIMEOUT : -PA_ERR_CONNECTIONREFUSED;
        if (!deviceID.isEmpty()) {
            SourceQuery query = querySource(deviceID, deadline);
            if (!query.found) return -(query.error != 0 ? query.error : PA_ERR_NOENTITY);
        }
        m_deviceID = deviceID;
        m_haveSource = false;
        return 0;
    }

    AudioFormat inputFormat() override {
        PulseConnection::Locker locker(m_connection);
        PulseConnection::Deadline deadline(m_connection);
        if (!loadSource(deadline)) return {};
        return m_sourceFormat;
    }

    AudioFormat outputFormat() override { return inputFormat(); }

    void installTap(int bufferFrames, const AudioFormat& format, TapBlock block) override {
        {
            PulseConnection::Locker locker(m_connection);
            m_tapFormat = format;
        }
        QMutexLocker tapLocker(&m_tapLock);
        m_tap = std::move(block);
        m_reblocker = std::make_unique<AudioReblocker>(format, bufferFrames);
    }

    void removeTap() override {
        // The tap runs with the tap lock held: once we hold it, no tap call runs.
        QMutexLocker tapLocker(&m_tapLock);
        m_tap = nullptr;
        m_reblocker.reset();
    }

    std::optional<AppError> start() override {
        PulseConnection::Locker locker(m_connection);
        if (m_stream) return std::nullopt;
        PulseConnection::Deadline deadline(m_connection);
        if (!connected(deadline))
            return m_serverDidNotAnswer ? didNotAnswer()
                                        : AppError{kDomain, PA_ERR_CONNECTIONREFUSED,
                                                   QStringLiteral("The sound server is not running.")};
        if (!loadSource(deadline))
            return m_serverDidNotAnswer ? didNotAnswer()
                                        : AppError{kDomain, PA_ERR_NOENTITY,
                                                   QStringLiteral("The microphone is not available.")};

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
            if (!m_connection.waitForSignal(deadline)) {
                m_serverDidNotAnswer = true;
                releaseStream();
                return didNotAnswer();
            }
        }
        m_defaultSourceAtStart = m_deviceID.isEmpty() ? m_sourceName : QString();
        m_running = true;
        m_inputLost = false;
        startTapThread();
        return std::nullopt;
    }

    // The capture ends now: what the server captured before is still read and handed to the
    // tap (however far behind the tap is), then the stream is released.
    void stop() override {
        {
            PulseConnection::Locker locker(m_connection);
            m_running = false;
            if (m_stream) readTheRest();
            releaseStream();
        }
        finishTapThread();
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

    // Connected before the deadline; notes a server that did not answer. Call with the lock held.
    bool connected(const PulseConnection::Deadline& deadline) {
        if (m_connection.ensureConnected(deadline)) return true;
        noteIfUnanswered(deadline);
        return false;
    }

    void noteIfUnanswered(const PulseConnection::Deadline& deadline) {
        if (deadline.isOver()) m_serverDidNotAnswer = true;
    }

    static AppError didNotAnswer() {
        return AppError{kDomain, PA_ERR_TIMEOUT, soundServerDidNotAnswerText()};
    }

    // Call with the lock held and a connection.
    SourceQuery querySource(const QString& name, const PulseConnection::Deadline& deadline) {
        SourceQuery query;
        query.engine = this;
        const QByteArray utf8 = name.toUtf8();
        // "@DEFAULT_SOURCE@" names the server's default source.
        const char* target = name.isEmpty() ? "@DEFAULT_SOURCE@" : utf8.constData();
        pa_operation* operation = pa_context_get_source_info_by_name(m_connection.context(), target,
                                                                     &PulseAudioEngine::sourceInfoCallback, &query);
        m_connection.wait(operation, deadline);
        noteIfUnanswered(deadline);
        if (!query.found) query.error = deadline.isOver() ? PA_ERR_TIMEOUT : pa_context_errno(m_connection.context());
        return query;
    }

    // The chosen source's format and channel map. Call with the lock held.
    bool loadSource(const PulseConnection::Deadline& deadline) {
        if (m_haveSource) return true;
        if (!connected(deadline)) return false;
        const SourceQuery query = querySource(m_deviceID, deadline);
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

    static void operationDoneCallback(pa_stream*, int, void* userdata) {
        static_cast<PulseAudioEngine*>(userdata)->m_connection.signal();
    }

    // Corks the stream, so the server captures no more for it, asks how much it captured
    // until then and reads up to there. Call with the lock held, on the stopping thread. A
    // server that does not answer within the patience is given up on, not waited for.
    void readTheRest() {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state != PA_STREAM_READY) {
            logRestNotRead(lostReason());
            return;
        }
        // Moved to another device: what follows is not this input's audio.
        if (m_inputLost) return;
        const PulseConnection::Deadline deadline(m_connection);
        if (const char* problem = readUpToTheCork(deadline)) logRestNotRead(problem);
    }

    // Why the rest could not be read, or nothing when it was.
    const char* readUpToTheCork(const PulseConnection::Deadline& deadline) {
        if (!m_connection.wait(pa_stream_cork(m_stream, 1, &PulseAudioEngine::operationDoneCallback, this), deadline) ||
            !m_connection.wait(pa_stream_update_timing_info(m_stream, &PulseAudioEngine::operationDoneCallback, this),
                               deadline))
            return deadline.isOver() ? "the sound server did not answer in time" : lostReason();
        const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
        if (!timing || timing->write_index_corrupt || timing->write_index < 0)
            return "the sound server did not say how much it captured";
        const uint64_t captured = uint64_t(timing->write_index);
        m_draining = true;
        while (m_bytesRead < captured && pa_stream_get_state(m_stream) == PA_STREAM_READY &&
               m_connection.waitForSignal(deadline)) {
        }
        m_draining = false;
        if (m_bytesRead >= captured) return nullptr;
        return pa_stream_get_state(m_stream) == PA_STREAM_READY ? "the sound server did not send it in time"
                                                               : lostReason();
    }

    // Call with a stream. A stream whose connection failed no longer has one.
    const char* lostReason() const {
        pa_context* context = pa_stream_get_context(m_stream);
        return context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ? "the stream failed"
                                                                           : "the sound server went away";
    }

    void logRestNotRead(const char* why) {
        Log::line(QStringLiteral("PulseAudio: the capture stopped, but the audio captured before the stop and not yet "
                                 "read could not be read (%1); the recording ends where the reading ended")
                      .arg(QLatin1String(why)));
    }

    void startTapThread() {
        {
            QMutexLocker queueLocker(&m_queueLock);
            m_finishing = false;
        }
        m_tapThread = std::thread([this] { runTapThread(); });
    }

    // Waits for the tap thread to hand out everything queued and the last part block.
    void finishTapThread() {
        if (!m_tapThread.joinable()) return;
        {
            QMutexLocker queueLocker(&m_queueLock);
            m_finishing = true;
            m_queueChanged.wakeAll();
        }
        m_tapThread.join();
    }

    void runTapThread() {
        for (;;) {
            QueuedAudio audio;
            {
                QMutexLocker queueLocker(&m_queueLock);
                while (m_queue.empty() && !m_finishing) m_queueChanged.wait(&m_queueLock);
                if (m_queue.empty()) break;
                audio = std::move(m_queue.front());
                m_queue.pop_front();
                m_queuedBytes -= audio.samples.size() * sizeof(float);
            }
            QMutexLocker tapLocker(&m_tapLock);
            if (!m_reblocker || !m_tap) continue;
            // A hole (no data) is audio the server could not provide: keep the timeline with silence.
            if (audio.samples.empty()) m_reblocker->pushSilence(audio.frames, m_tap);
            else m_reblocker->push(audio.samples.data(), audio.frames, m_tap);
        }
        QMutexLocker tapLocker(&m_tapLock);
        if (m_reblocker && m_tap) m_reblocker->flush(m_tap);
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
            self->queue(data, bytes);
            pa_stream_drop(stream);
            self->m_bytesRead += bytes;
        }
        if (self->m_draining) self->m_connection.signal();
    }

    void queue(const void* data, size_t bytes) {
        // After a loss the audio may come from another device: it is not this input's.
        if (m_inputLost || m_frameBytes == 0) return;
        QueuedAudio audio;
        audio.frames = bytes / m_frameBytes;
        if (data) {
            const auto* samples = static_cast<const float*>(data);
            audio.samples.assign(samples, samples + bytes / sizeof(float));
        }
        QMutexLocker queueLocker(&m_queueLock);
        if (m_queuedBytes + audio.samples.size() * sizeof(float) > kMostQueuedBytes) {
            if (!m_overflowLogged)
                Log::line(QStringLiteral("PulseAudio: the recording's reader is more than %1 MiB behind; newer audio is "
                                         "dropped until it catches up")
                              .arg(kMostQueuedBytes >> 20));
            m_overflowLogged = true;
            return;
        }
        m_queuedBytes += audio.samples.size() * sizeof(float);
        m_queue.push_back(std::move(audio));
        m_queueChanged.wakeAll();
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
        if (!m_running) return;  // not started yet (start reports its own failure) or stopped
        m_running = false;
        m_inputLost = true;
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

    // Shared with every other engine of the process; this engine owns only its stream.
    PulseConnection& m_connection;
    quint64 m_listener = 0;
    QString m_deviceID;
    bool m_haveSource = false;
    AudioFormat m_sourceFormat;
    pa_channel_map m_sourceMap{};
    QString m_sourceName;
    QString m_defaultSourceAtStart;

    AudioFormat m_tapFormat;
    pa_stream* m_stream = nullptr;
    size_t m_frameBytes = 0;
    bool m_running = false;    // started and not stopped or lost
    bool m_inputLost = false;  // the input went away after the start
    uint64_t m_bytesRead = 0;  // everything read from the stream, holes included
    bool m_draining = false;   // a stop waits for the rest of the server's audio
    bool m_serverDidNotAnswer = false;  // a call gave up on a server that hangs

    // Audio read from the server, waiting for the tap thread; a hole has no samples.
    struct QueuedAudio {
        size_t frames = 0;
        std::vector<float> samples;
    };
    QMutex m_queueLock;
    QWaitCondition m_queueChanged;
    std::deque<QueuedAudio> m_queue;
    size_t m_queuedBytes = 0;
    bool m_finishing = false;  // the tap thread ends once the queue is empty
    bool m_overflowLogged = false;
    std::thread m_tapThread;

    // Held while the tap runs.
    QMutex m_tapLock;
    TapBlock m_tap;
    std::unique_ptr<AudioReblocker> m_reblocker;

    // The handler is owned here and only weakly referenced by blocks on the main queue, so
    // removing it (or destroying the engine) drops changes still on their way.
    QMutex m_handlerLock;
    std::shared_ptr<ConfigurationChangeHandler> m_handler;
};

}  // namespace

std::shared_ptr<AudioEngine> createPlatformAudioEngine() { return std::make_shared<PulseAudioEngine>(); }
