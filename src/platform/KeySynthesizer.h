#pragma once

#include "platform/PasteKeystroke.h"

// Synthesized key presses for the focused window of the desktop: a paste shortcut (Ctrl+V,
// Ctrl+Shift+V or Shift+Insert) in two halves, so a caller can handle a failure between them.
//
// Keys the user is still holding (Shift, Alt, Super, ...) would turn the synthetic
// shortcut into another one, so the key-down half lets go of them first and the
// key-up half presses them again.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    // The desktop's key synthesizer, created on first use and never destroyed.
    static KeySynthesizer& shared();
    // Test seam: install another synthesizer (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(KeySynthesizer* synthesizer);

    // A paste may follow soon (a dictation that pastes has started): whatever takes time
    // or the user's consent is set up now rather than at the paste. Nothing by default.
    virtual void prepare() {}

    // The keystroke's modifiers, then its key, pressed. False when no key event can reach
    // a window: no display, no way to send keys in this session (no XTest extension, no
    // virtual keyboard, no remote-desktop consent), or no such key on the keyboard.
    virtual bool postPasteKeyDown(PasteKeystroke keystroke) = 0;
    // The keys the key-down half pressed, released in reverse order. False when the
    // events cannot be sent.
    virtual bool postPasteKeyUp() = 0;
};

// The backend behind KeySynthesizer::shared() on this platform.
KeySynthesizer* createPlatformKeySynthesizer();
