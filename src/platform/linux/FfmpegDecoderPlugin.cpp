// Loads the FFmpeg decoder plugin on first use. Linking FFmpeg into the core library would
// load it and its hundred-odd codec libraries at every start-up, for files most sessions
// never open.
#include "platform/Log.h"
#include "platform/linux/AudioDecoder.h"
#include "platform/linux/PluginLibrary.h"

namespace {

using OpenDecoder = AudioDecoder* (*)(const QString& path, AppError* error);

PluginLibrary& plugin() {
    static auto* library = new PluginLibrary(VELLICOR_FFMPEG_PLUGIN);  // never destroyed
    return *library;
}

}  // namespace

std::unique_ptr<AudioDecoder> openFfmpegDecoder(const QString& path, AppError* error) {
    QString problem;
    const auto open = reinterpret_cast<OpenDecoder>(plugin().resolve("vellicorOpenFfmpegDecoder", &problem));
    if (!open) {
        Log::line(QStringLiteral("AudioFileReader: the FFmpeg decoder plugin could not be loaded: %1").arg(problem));
        if (error)
            *error = AppError{QString::fromLatin1(AudioFileReader::kErrorDomain), 2,
                              QStringLiteral("This kind of audio file can't be read: the FFmpeg decoder plugin "
                                             "(%1) is missing or broken.")
                                  .arg(plugin().fileName())};
        return nullptr;
    }
    return std::unique_ptr<AudioDecoder>(open(path, error));
}

void setFfmpegPluginPathForTesting(const QString& path) { plugin().setPathForTesting(path); }
