/*
 * Plays bundled WAV resources from the sound server's sample cache. playNow holds the loop lock
 * and one deadline for the whole task, connects, uploads the sound unless its cache name is in
 * m_uploaded, then asks the server to play it and waits for the answer. upload decodes the
 * resource with libsndfile reading from memory into native-endian floats and feeds them to an
 * upload stream whose callbacks wake the waiting thread. The connectionLost listener empties
 * m_uploaded, so after a loss each sound is uploaded again; m_mutex guards that set between the
 * loop thread and callers.
 */
#include "platform/linux/PulseSoundPlayer.h"

#include "platform/MainQueue.h"
#include "platform/linux/PulseConnection.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <sndfile.h>
#include <vector>

namespace {
// libsndfile reading from a byte array in memory.
struct MemoryFile {
    QByteArray bytes;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) { return static_cast<MemoryFile*>(user)->bytes.size(); }
sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    // Any whence other than SEEK_CUR or SEEK_END counts from 0. The clamp keeps the position
    // inside the bytes: with 100 bytes at position 90, seeking +20 from the current position lands
    // on 100, not 110.
    const sf_count_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
    file->position = std::clamp<sf_count_t>(base + offset, 0, file->bytes.size());
    return file->position;
}
sf_count_t memoryRead(void* buffer, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    // At the end n is 0, which libsndfile takes as end of file.
    const sf_count_t n = std::min<sf_count_t>(count, file->bytes.size() - file->position);
    memcpy(buffer, file->bytes.constData() + file->position, size_t(n));
    file->position += n;
    return n;
}
// Opened for reading only, so every write is refused.
sf_count_t memoryWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t memoryTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

struct DecodedSound {
    pa_sample_spec spec{};
    std::vector<float> samples;
};

bool decode(const QString& name, DecodedSound* sound) {
    QFile resource(QStringLiteral(":/sounds/%1.wav").arg(name));
    if (!resource.open(QIODevice::ReadOnly)) return false;
    MemoryFile file{resource.readAll(), 0};
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO info{};
    SNDFILE* handle = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (handle == nullptr) return false;
    // Room for every frame, interleaved: 1000 stereo frames take 2000 floats. It is shrunk below
    // to what was actually read.
    sound->samples.resize(size_t(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(handle, sound->samples.data(), info.frames);
    sf_close(handle);
    sound->samples.resize(size_t(read * info.channels));
    sound->spec = {PA_SAMPLE_FLOAT32NE, uint32_t(info.samplerate), uint8_t(info.channels)};
    // A file that yields no frames counts as undecodable.
    return read > 0;
}

struct UploadState {
    PulseConnection* connection;
    const DecodedSound* sound;
    size_t written = 0;
};
}  // namespace

PulseSoundPlayer::PulseSoundPlayer() : m_connection(std::make_unique<PulseConnection>("The Vellicor sounds")) {
    PulseConnection::Locker locker(*m_connection);
    // The listener's event member is null; only connectionLost is set.
    m_connection->addListener({[this] {
                                   // A new server knows none of our samples (loop thread).
                                   QMutexLocker guard(&m_mutex);
                                   m_uploaded.clear();
                               },
                               nullptr});
}

PulseSoundPlayer::~PulseSoundPlayer() = default;

// Call with the loop lock held.
bool PulseSoundPlayer::upload(const QString& name, const QString& cacheName, const PulseConnection::Deadline& deadline) {
    DecodedSound sound;
    if (!decode(name, &sound)) return false;
    pa_stream* stream =
        pa_stream_new(m_connection->context(), cacheName.toUtf8().constData(), &sound.spec, nullptr);
    if (stream == nullptr) return false;
    // Lives on this stack frame; both callbacks are removed before the function returns, so they
    // never see it dangling.
    UploadState state{m_connection.get(), &sound};
    const size_t bytes = sound.samples.size() * sizeof(float);
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* user) { static_cast<UploadState*>(user)->connection->signal(); }, &state);
    pa_stream_set_write_callback(
        stream,
        [](pa_stream* s, size_t length, void* user) {
            auto* upload = static_cast<UploadState*>(user);
            const size_t total = upload->sound->samples.size() * sizeof(float);
            // The server asks for length bytes at a time; at most the remainder is written. Once
            // all bytes are out, finishing the upload lets the stream reach PA_STREAM_TERMINATED.
            const size_t n = std::min(length, total - upload->written);
            if (n == 0) return;
            pa_stream_write(s, reinterpret_cast<const char*>(upload->sound->samples.data()) + upload->written, n,
                            nullptr, 0, PA_SEEK_RELATIVE);
            upload->written += n;
            if (upload->written == total) pa_stream_finish_upload(s);
        },
        &state);
    bool ok = pa_stream_connect_upload(stream, bytes) == 0;
    // Terminated means the sample is in the cache. A failed stream, or a deadline that is over,
    // ends the loop with false.
    while (ok) {
        const pa_stream_state_t streamState = pa_stream_get_state(stream);
        if (streamState == PA_STREAM_TERMINATED) break;
        ok = streamState != PA_STREAM_FAILED && m_connection->waitForSignal(deadline);
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    // A stream that is still live is disconnected before it is released.
    if (pa_stream_get_state(stream) != PA_STREAM_TERMINATED && pa_stream_get_state(stream) != PA_STREAM_FAILED)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    return ok;
}

void PulseSoundPlayer::play(const QString& name) {
    // playNow's result is dropped here.
    MainQueue::runWaitingOn(MainQueue::Peer::SoundServer, [this, name] { playNow(name); });
}

bool PulseSoundPlayer::playNow(const QString& name) {
    if (!QFile::exists(QStringLiteral(":/sounds/%1.wav").arg(name))) return false;
    const QString cacheName = QStringLiteral("vellicor-") + name;
    PulseConnection::Locker locker(*m_connection);
    // A server that hangs costs a background thread the patience, not more.
    const PulseConnection::Deadline deadline(*m_connection);
    if (!m_connection->ensureConnected(deadline)) return false;
    bool uploaded;
    {
        QMutexLocker guard(&m_mutex);
        // The mutex is released before uploading: waitForSignal lets the loop thread run, and the
        // listener takes the same mutex.
        uploaded = m_uploaded.contains(cacheName);
    }
    if (!uploaded) {
        if (!upload(name, cacheName, deadline)) return false;
        QMutexLocker guard(&m_mutex);
        m_uploaded.insert(cacheName);
    }
    struct PlayResult {
        PulseConnection* connection;
        bool success = false;
    } result{m_connection.get()};
    pa_operation* operation = pa_context_play_sample(
        m_connection->context(), cacheName.toUtf8().constData(), nullptr, PA_VOLUME_NORM,
        [](pa_context*, int success, void* user) {
            auto* r = static_cast<PlayResult*>(user);
            r->success = success != 0;
            r->connection->signal();
        },
        &result);
    // A play counts only when the wait completes and the server reports success.
    return m_connection->wait(operation, deadline) && result.success;
}

SoundPlayer* createPlatformSoundPlayer() { return new PulseSoundPlayer(); }
