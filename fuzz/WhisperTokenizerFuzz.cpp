// A vocabulary and token ids from any bytes: the first four bytes give the model's token
// count, the words are separated by newlines up to a NUL, and the rest are 32-bit ids,
// decoded, named, and the decoded text encoded again.
#include "engines/local/whisper/WhisperTokenizer.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int32_t vocabularySize = 0;
    std::memcpy(&vocabularySize, data, 4);
    vocabularySize %= 60000;
    size_t at = 4;
    std::vector<std::string> words(1);
    for (; at < size && data[at] != 0; ++at) {
        if (data[at] == '\n') words.emplace_back();
        else words.back() += char(data[at]);
    }
    std::vector<int> ids;
    for (++at; at + 4 <= size; at += 4) {
        int32_t id = 0;
        std::memcpy(&id, data + at, 4);
        ids.push_back(id);
    }
    const WhisperTokenizer tokenizer(std::move(words), vocabularySize);
    const QString text = tokenizer.decode(ids);
    for (int id : ids) {
        (void)tokenizer.tokenName(id);
        (void)tokenizer.bytes(id);
        (void)tokenizer.languageCode(id);
    }
    for (int id : tokenizer.encode(text)) {
        if (!tokenizer.isText(id)) __builtin_trap();  // encoding only ever yields text tokens
    }
    return 0;
}
