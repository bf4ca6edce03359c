// Loads the espeak-ng speech plugin on the first synthesizer.
#include "platform/Log.h"
#include "platform/linux/EspeakSpeechSynthesizer.h"
#include "platform/linux/PluginLibrary.h"

namespace {
// What speaks when the plugin is missing: nothing.
class SilentSpeechSynthesizer final : public SpeechSynthesizer {
public:
    // Drops every utterance.
    void speak(const SpeechUtterance&) override {}
    void stopSpeaking() override {}
    bool isSpeaking() const override { return false; }
};
}  // namespace

// Every call resolves the symbol again from the one library object. On failure it logs the problem
// and returns a synthesizer that says nothing instead of null.
std::unique_ptr<SpeechSynthesizer> createEspeakSpeechSynthesizer() {
    static auto* plugin = new PluginLibrary(VELLICOR_ESPEAK_PLUGIN);  // never destroyed
    using CreateSynthesizer = SpeechSynthesizer* (*)();
    QString problem;
    const auto create =
        reinterpret_cast<CreateSynthesizer>(plugin->resolve("vellicorCreateEspeakSpeechSynthesizer", &problem));
    if (!create) {
        Log::line(QStringLiteral("NimbletVoice: the speech plugin could not be loaded: %1").arg(problem));
        return std::make_unique<SilentSpeechSynthesizer>();
    }
    // The caller takes ownership of whatever the plugin's factory returns.
    return std::unique_ptr<SpeechSynthesizer>(create());
}

// On Linux the platform synthesizer is always the one loaded from the espeak-ng plugin.
std::unique_ptr<SpeechSynthesizer> createPlatformSpeechSynthesizer() { return createEspeakSpeechSynthesizer(); }
