#pragma once

#include "platform/PasteKeystroke.h"

#include <functional>

// The way a paste keystroke takes into other windows in this session.
enum class PasteKeyRoute {
    none,             // no way at all: no display, no XTest, no virtual keyboard, no remote-desktop portal
    xtest,            // the X server's XTest extension
    virtualKeyboard,  // a virtual keyboard of the compositor's own (the wlroots family)
    portalGranted,    // the desktop portal's keyboard, allowed by the desktop
    portalAsking,     // the desktop portal's keyboard, the desktop asking its user now
    portalNotAsked,   // the desktop portal's keyboard, asked for when the next dictation that pastes starts
    portalRefused,    // the desktop portal's keyboard, refused by the user; asked again at the next dictation
};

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

    // Main thread. Where the desktop answers each key later, `done` learns on the main thread,
    // once the keys of the paste posted last were answered (after those of any paste before
    // it), whether all of that paste's keys were taken; another paste's answer is not its
    // own. Elsewhere a key posted is a key taken: `done(true)` at once, before this returns.
    virtual void whenKeysAnswered(std::function<void(bool taken)> done) { done(true); }

    // Main thread. The way a keystroke would take now; may connect to the display server.
    virtual PasteKeyRoute route() { return PasteKeyRoute::none; }
    // Posted on the default notification centre (main thread) when route() changes by itself,
    // as when the desktop answers a request for consent.
    static constexpr const char* routeChangedNotification = "PasteKeystrokeRouteChanged";
};

// The backend behind KeySynthesizer::shared() on this platform.
KeySynthesizer* createPlatformKeySynthesizer();
