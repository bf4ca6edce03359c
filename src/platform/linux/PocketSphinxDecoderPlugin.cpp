// Loads the PocketSphinx decoder plugin on the first decoder. Linked into the core library,
// PocketSphinx and the BLAS it links would load at every start-up.
#include "platform/Log.h"
#include "platform/linux/PluginLibrary.h"
#include "platform/linux/PocketSphinxDecoder.h"

std::unique_ptr<PocketSphinxDecoder> PocketSphinxDecoder::create(const PocketSphinxModel& model, QString* error) {
    static auto* plugin = new PluginLibrary(VELLICOR_POCKETSPHINX_PLUGIN);  // never destroyed
    using CreateDecoder = PocketSphinxDecoder* (*)(const PocketSphinxModel&, QString*);
    QString problem;
    const auto create = reinterpret_cast<CreateDecoder>(plugin->resolve("vellicorCreatePocketSphinxDecoder", &problem));
    if (!create) {
        Log::line(QStringLiteral("PocketSphinx: the decoder plugin could not be loaded: %1").arg(problem));
        if (error) *error = QStringLiteral("The speech recognizer could not be loaded.");
        return nullptr;
    }
    return std::unique_ptr<PocketSphinxDecoder>(create(model, error));
}
