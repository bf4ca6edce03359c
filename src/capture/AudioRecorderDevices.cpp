// Microphones: the sound server's sources, binding an engine to one, the validated input
// format and the published active input.
#include "capture/AudioRecorder.h"

#include "capture/AudioRecorderError.h"
#include "platform/AudioDevices.h"
#include "platform/AudioFileReader.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <QCollator>
#include <algorithm>
#include <cmath>

namespace {
// A sample rate as a decimal number with at least one fractional digit (48000 as 48000.0).
QString rateText(double rate) {
    if (std::isfinite(rate) && rate == std::floor(rate)) return QString::number(rate, 'f', 1);
    return QString::number(rate, 'g', QLocale::FloatingPointShortest);
}
}  // namespace

QList<MicrophoneDevice> AudioRecorder::inputDevices() {
    QList<MicrophoneDevice> devices;
    for (const AudioSourceInfo& source : AudioDevices::shared().sources()) {
        // A monitor is what an output plays, not a microphone.
        if (source.isMonitor || source.name.isEmpty()) continue;
        devices.append(MicrophoneDevice{source.name, source.description});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(devices.begin(), devices.end(), [&collator](const MicrophoneDevice& a, const MicrophoneDevice& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return devices;
}

std::optional<quint32> AudioRecorder::deviceID(const QString& uid) {
    for (const AudioSourceInfo& source : AudioDevices::shared().sources())
        if (source.name == uid) return source.index;
    return std::nullopt;
}

std::optional<AppError> AudioRecorder::bindInputDevice(const std::optional<QString>& uid, AudioEngine& engine) {
    // Without a sound server no input can be bound, the system default's included: said so
    // here, before the missing format would be taken for the microphone's fault.
    if (!engine.hasInput()) return AudioRecorderError::cannotConnect();
    if (!uid || uid->isEmpty()) return std::nullopt;
    if (!deviceID(*uid)) return AudioRecorderError::unavailable();
    const int status = engine.setInputDevice(*uid);
    if (status != 0) return AudioRecorderError::switchRefused(status);
    return std::nullopt;
}

std::optional<AudioFormat> AudioRecorder::validatedInputFormat(AudioEngine& engine, AppError* error) {
    const AudioFormat hardware = engine.inputFormat();
    const AudioFormat client = engine.outputFormat();
    Log::line(QStringLiteral("AudioRecorder: hardware input %1 Hz / %2 ch; client output %3 Hz / %4 ch")
                  .arg(rateText(hardware.sampleRate))
                  .arg(hardware.channelCount)
                  .arg(rateText(client.sampleRate))
                  .arg(client.channelCount));
    if (hardware.sampleRate > 0 && hardware.channelCount > 0) return hardware;
    if (error) *error = AudioRecorderError::noUsableFormat();
    return std::nullopt;
}

void AudioRecorder::openInput(InputStart& start) {
    AudioEngine& engine = *start.engine;
    auto open = [&]() -> std::optional<AppError> {
        if (std::optional<AppError> error = bindInputDevice(start.deviceUID, engine)) return error;
        AppError formatError;
        const std::optional<AudioFormat> format = validatedInputFormat(engine, &formatError);
        if (!format) return formatError;
        publishActiveInput(start.deviceUID, *format);
        engine.installTap(start.bufferFrames, *format, start.tap);
        start.tapInstalled = true;
        engine.prepare();
        return engine.start();
    };
    start.error = open();
    // Whichever step gave up, a server that hangs is the cause, not the microphone.
    if (start.error && engine.soundServerDidNotAnswer()) start.error = AudioRecorderError::soundServerDidNotAnswer();
    start.opened.set_value();
}

void AudioRecorder::openInputInBackground(const std::shared_ptr<InputStart>& start, std::function<void()> then) {
    // `this` outlives the opening: the destructor waits for it.
    MainQueue::runWaitingOn(MainQueue::Peer::SoundServer, [this, start, then = std::move(then)] {
        openInput(*start);
        MainQueue::async([self = m_self, then] {
            if (self) then();
        });
    });
}

void AudioRecorder::discardInput(InputStart& start) {
    if (!start.engine) return;
    start.engine->stop();
    if (start.tapInstalled) start.engine->removeTap();
    start.engine.reset();
}

void AudioRecorder::publishActiveInput(const std::optional<QString>& deviceUID, const AudioFormat& format) {
    QString name = MicrophoneDevice::systemDefaultName();
    if (deviceUID && !deviceUID->isEmpty()) {
        for (const MicrophoneDevice& device : inputDevices()) {
            if (device.id == *deviceUID) {
                name = device.name;
                break;
            }
        }
    }
    onMain([this, name, format] {
        setActiveInputName(name);
        setActiveSampleRate(format.sampleRate);
        setActiveChannelCount(quint32(std::max(format.channelCount, 0)));
    });
}

double AudioRecorder::audioFileDuration(const QUrl& url) {
    const std::optional<AudioFileInfo> info = AudioFileReader::probe(url.toLocalFile());
    if (!info || info->sampleRate <= 0) return 0;
    return double(info->frameCount) / info->sampleRate;
}
