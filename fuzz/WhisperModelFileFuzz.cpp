// Any bytes read as a Whisper model file, header only and whole.
#include "FuzzInputFile.h"
#include "engines/local/whisper/WhisperModelFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzInputFile(data, size);
    (void)WhisperModelFile::readHeader(path);
    const auto model = WhisperModelFile::read(path);
    if (model && model->parameterCount() * 2 > size) __builtin_trap();  // weights come from the file
    return 0;
}
