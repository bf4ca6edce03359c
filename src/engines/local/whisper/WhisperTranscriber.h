#pragma once

#include "engines/local/whisper/WhisperDecoder.h"
#include "engines/local/whisper/WhisperDecodingOptions.h"
#include "engines/local/whisper/WhisperEncoder.h"
#include "engines/local/whisper/WhisperError.h"
#include "engines/local/whisper/WhisperMel.h"
#include "engines/local/whisper/WhisperModel.h"
#include "engines/local/whisper/WhisperResult.h"
#include "engines/local/whisper/WhisperTokenizer.h"

#include <functional>
#include <vector>

// The encoder and decoder with their working buffers (one window's worth), kept from one
// transcription to the next: a cancelled one ends without freeing tens of megabytes.
struct WhisperWorkspace {
    explicit WhisperWorkspace(const WhisperModel& model) : encoder(model), decoder(model) {}
    WhisperEncoder encoder;
    WhisperDecoder decoder;
};

struct WhisperTranscribeCallbacks {
    std::function<void(double fraction)> progress;  // 0 ... 1 over the whole input
    std::function<bool()> isCancelled;
};

// The long-form loop: 30 s windows one after another, each moved on to the last complete
// segment the decoder found, windows the model finds silent skipped, and segments cut at
// the timestamp pairs. Memory stays bounded by one window whatever the input length.
class WhisperTranscriber {
public:
    WhisperTranscriber(const WhisperModel& model, const WhisperTokenizer& tokenizer, const WhisperMel& mel,
                       WhisperWorkspace& workspace);

    WhisperExpected<std::vector<WhisperResult>> transcribe(const std::vector<float>& samples,
                                                           const WhisperDecodingOptions& options,
                                                           const WhisperTranscribeCallbacks& callbacks) const;

private:
    struct Span {
        size_t begin = 0;
        size_t end = 0;
    };
    std::optional<WhisperError> transcribeSpan(const float* samples, size_t count, double offsetSeconds,
                                               const WhisperDecodingOptions& options,
                                               const std::function<void(double)>& progress,
                                               const std::function<bool()>& isCancelled, WhisperResult& result) const;

    const WhisperModel& m_model;
    const WhisperTokenizer& m_tokenizer;
    const WhisperMel& m_mel;
    WhisperWorkspace& m_workspace;
};
