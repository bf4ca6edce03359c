#pragma once

#include "platform/KeySynthesizer.h"

#include <functional>
#include <optional>
#include <vector>

// A key synthesizer whose halves succeed or fail as a test says, counting what was sent.
class ScriptedKeySynthesizer : public KeySynthesizer {
public:
    bool downSucceeds = true;
    bool upSucceeds = true;
    int downs = 0;
    int ups = 0;
    std::optional<PasteKeystroke> lastKeystroke;
    PasteKeyRoute scriptedRoute = PasteKeyRoute::none;
    // When set, each paste's answer waits in `unanswered` (in posting order) for the test to give it.
    bool answersLater = false;
    std::vector<std::function<void(bool taken)>> unanswered;

    bool postPasteKeyDown(PasteKeystroke keystroke) override {
        lastKeystroke = keystroke;
        if (downSucceeds) ++downs;
        return downSucceeds;
    }
    bool postPasteKeyUp() override {
        if (upSucceeds) ++ups;
        return upSucceeds;
    }
    void whenKeysAnswered(std::function<void(bool taken)> done) override {
        if (answersLater) unanswered.push_back(std::move(done));
        else done(true);
    }
    PasteKeyRoute route() override { return scriptedRoute; }
};
