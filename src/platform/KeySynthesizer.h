#pragma once

// Synthesized key presses for the focused window of the desktop: the paste shortcut
// (Ctrl+V) in two halves, so a caller can handle a failure between them.
//
// Keys the user is still holding (Shift, Alt, Super, ...) would turn the synthetic
// Ctrl+V into another shortcut, so the key-down half lets go of them first and the
// key-up half presses them again.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    // The desktop's key synthesizer, created on first use and never destroyed.
    static KeySynthesizer& shared();
    // Test seam: install another synthesizer (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(KeySynthesizer* synthesizer);

    // Control, then V, pressed. False when no key event can reach a window: no X
    // display, no XTest extension, or a Wayland session.
    virtual bool postPasteKeyDown() = 0;
    // V, then Control, released. False when the events cannot be sent.
    virtual bool postPasteKeyUp() = 0;
};
