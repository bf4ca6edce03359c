#pragma once

#include "platform/SpeechSynthesizer.h"

#include <memory>

// Speech through libespeak-ng. espeak-ng lives in a plugin beside the core library, loaded
// by the first call: the mascot's voice is rare, and the library and its data are not
// small. Without the plugin the synthesizer says nothing.
std::unique_ptr<SpeechSynthesizer> createEspeakSpeechSynthesizer();
