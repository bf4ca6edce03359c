// Any bytes handed to the FFmpeg decoder plugin as a file: decoded to the end.
#include "FuzzInputFile.h"
#include "platform/linux/AudioDecoder.h"

extern "C" AudioDecoder* vellicorOpenFfmpegDecoder(const QString& path, AppError* error);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AppError error;
    std::unique_ptr<AudioDecoder> decoder(vellicorOpenFfmpegDecoder(fuzzInputFile(data, size), &error));
    if (!decoder) return 0;
    const AudioFileInfo info = decoder->info();
    if (AudioFileReader::formatProblem(info.sampleRate, info.channelCount)) __builtin_trap();  // refused at open
    std::vector<float> samples;
    while (decoder->read(4096, samples) > 0) {
        if (samples.size() % size_t(info.channelCount) != 0) __builtin_trap();
        samples.clear();
    }
    return 0;
}
