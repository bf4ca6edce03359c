#pragma once

#include "platform/KeySynthesizer.h"

#include <optional>

// A key synthesizer whose halves succeed or fail as a test says, counting what was sent.
class ScriptedKeySynthesizer : public KeySynthesizer {
public:
    bool downSucceeds = true;
    bool upSucceeds = true;
    int downs = 0;
    int ups = 0;
    std::optional<PasteKeystroke> lastKeystroke;
    PasteKeyRoute scriptedRoute = PasteKeyRoute::none;

    bool postPasteKeyDown(PasteKeystroke keystroke) override {
        lastKeystroke = keystroke;
        if (downSucceeds) ++downs;
        return downSucceeds;
    }
    bool postPasteKeyUp() override {
        if (upSucceeds) ++ups;
        return upSucceeds;
    }
    PasteKeyRoute route() override { return scriptedRoute; }
};
