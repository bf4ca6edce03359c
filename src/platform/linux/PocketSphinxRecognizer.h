#pragma once

#include "platform/SpeechRecognizer.h"
#include "platform/linux/PocketSphinxModel.h"

class PocketSphinxDecoderPool;

// On-device recognition with PocketSphinx. Each task decodes on a thread of its own and
// hands its results to the main thread; cancel() stops the thread at its next block.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    PocketSphinxRecognizer(const QLocale& locale, const PocketSphinxModel& model);
    ~PocketSphinxRecognizer() override;

    // A recognizer for `locale` when a model for its language is installed, else nullptr.
    static std::shared_ptr<PocketSphinxRecognizer> forLocale(const QLocale& locale);

    QLocale locale() const override { return m_locale; }
    bool isAvailable() const override { return true; }
    bool supportsOnDeviceRecognition() const override { return true; }

    std::shared_ptr<SpeechAudioBufferRequest> makeBufferRequest() override;
    std::shared_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioBufferRequest> request,
                                                     ResultHandler handler) override;
    std::shared_ptr<SpeechRecognitionTask> recognizeFile(const QString& path, const SpeechRequestOptions& options,
                                                         ResultHandler handler) override;

    // Error domain of this backend: 1 the model cannot be loaded, 2 the request cannot be
    // recognized (made by another recognizer, or recognized already).
    static constexpr const char* kErrorDomain = "PocketSphinxRecognizer";

private:
    QLocale m_locale;
    std::shared_ptr<PocketSphinxDecoderPool> m_pool;
};
