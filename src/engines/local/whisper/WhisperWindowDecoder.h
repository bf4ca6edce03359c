#pragma once

#include "engines/local/whisper/WhisperDecoder.h"
#include "engines/local/whisper/WhisperDecodingOptions.h"
#include "engines/local/whisper/WhisperTokenizer.h"

#include <functional>
#include <vector>

// Decodes one 30 s window whose audio the decoder already holds: the forced prompt
// (previous text, start of transcript, language, task), the no-speech probability, then
// sampling with temperature fallback until the output passes the quality checks.
class WhisperWindowDecoder {
public:
    struct Attempt {
        std::vector<int> tokens;        // sampled tokens without the end of text
        std::vector<float> probabilities;  // of each sampled token
        QString text;
        float temperature = 0;
        float avgLogProb = 0;
        float compressionRatio = 0;
        float firstTokenLogProb = 0;  // of the first text token (0 when there is none)
        float noSpeechProb = 0;
        bool cancelled = false;
    };

    WhisperWindowDecoder(WhisperDecoder& decoder, const WhisperTokenizer& tokenizer, const WhisperDecodingOptions& options);

    // Most likely language code of the audio in the decoder.
    QString detectLanguage();
    Attempt decode(int languageToken, uint32_t seed, const std::function<bool()>& isCancelled);

    static float compressionRatio(const QString& text);

private:
    std::vector<int> initialTokens(int languageToken, int* startOfTranscriptIndex) const;
    Attempt sample(const std::vector<float>& firstLogits, int prefixLength, float temperature, uint32_t seed,
                   const std::function<bool()>& isCancelled);

    WhisperDecoder& m_decoder;
    const WhisperTokenizer& m_tokenizer;
    const WhisperDecodingOptions& m_options;
};
