// Any bytes read as an audio file through libsndfile, the channel mixer and the resampler
// to 16 kHz mono, as the recognisers read files. FFmpeg has its own harness.
#include "FuzzInputFile.h"
#include "platform/linux/AudioDecoder.h"

std::unique_ptr<AudioDecoder> openFfmpegDecoder(const QString&, AppError* error) {
    if (error) *error = AppError{QStringLiteral("AudioFileReader"), 2, QStringLiteral("not in this harness")};
    return nullptr;
}
void setFfmpegPluginPathForTesting(const QString&) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AppError error;
    auto stream = AudioFileStream::open(fuzzInputFile(data, size), 16000, 1, &error);
    if (!stream) return 0;
    const AudioFileInfo source = stream->sourceInfo();
    std::vector<float> samples;
    qint64 frames = 0;
    while (const qint64 read = stream->read(65536, samples)) {
        frames += read;
        samples.clear();
    }
    // The output never lasts longer than the input (plus the converter's rounding).
    if (source.frameCount > 0 && double(frames) > double(source.frameCount) * 16000 / source.sampleRate + 64) {
        // frameCount is the header's claim; libsndfile never yields more than it.
        __builtin_trap();
    }
    return 0;
}
