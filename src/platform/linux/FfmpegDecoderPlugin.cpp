// Loads the FFmpeg decoder plugin on first use. Linking FFmpeg into the core library would
// load it and its hundred-odd codec libraries at every start-up, for files most sessions
// never open.
#include "platform/Log.h"
#include "platform/linux/AudioDecoder.h"

#include <QFileInfo>
#include <QLibrary>
#include <QMutex>
#include <dlfcn.h>

namespace {

using OpenDecoder = AudioDecoder* (*)(const QString& path, AppError* error);

QMutex pluginMutex;
QString pluginPathOverride;  // guarded by pluginMutex
QString loadedPath;          // guarded by pluginMutex
OpenDecoder loadedOpen = nullptr;

// The plugin is installed and built next to the core library, wherever that is.
QString defaultPluginPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&openFfmpegDecoder), &info) || !info.dli_fname) return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/') +
           QStringLiteral(VELLICOR_FFMPEG_PLUGIN);
}

// The plugin's entry point, loading it if needed; nullptr when it can't be loaded. A failed
// load is tried again on the next call. A loaded plugin is never unloaded: decoders it made
// may still be alive.
OpenDecoder pluginEntryPoint() {
    QMutexLocker lock(&pluginMutex);
    const QString path = pluginPathOverride.isEmpty() ? defaultPluginPath() : pluginPathOverride;
    if (loadedOpen && loadedPath == path) return loadedOpen;
    QLibrary library(path);
    auto open = reinterpret_cast<OpenDecoder>(library.resolve("vellicorOpenFfmpegDecoder"));
    if (!open) {
        Log::line(QStringLiteral("AudioFileReader: the FFmpeg decoder plugin could not be loaded: %1")
                      .arg(library.errorString()));
        return nullptr;
    }
    loadedPath = path;
    loadedOpen = open;
    return open;
}

}  // namespace

std::unique_ptr<AudioDecoder> openFfmpegDecoder(const QString& path, AppError* error) {
    const OpenDecoder open = pluginEntryPoint();
    if (!open) {
        if (error)
            *error = AppError{QString::fromLatin1(AudioFileReader::kErrorDomain), 2,
                              QStringLiteral("This kind of audio file can't be read: the FFmpeg decoder plugin "
                                             "(%1) is missing or broken.")
                                  .arg(QStringLiteral(VELLICOR_FFMPEG_PLUGIN))};
        return nullptr;
    }
    return std::unique_ptr<AudioDecoder>(open(path, error));
}

void setFfmpegPluginPathForTesting(const QString& path) {
    QMutexLocker lock(&pluginMutex);
    pluginPathOverride = path;
}
