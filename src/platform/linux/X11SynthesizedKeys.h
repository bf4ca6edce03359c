#pragma once

// The key events this process sends through XTest (the paste keystroke, and the held
// modifiers it lets go of and presses again around it) until the key-event monitor sees
// them come back. XTest events of every client arrive from the same XTest keyboard, so the
// monitor cannot tell them apart by device: it drops exactly the events listed here, and
// keys synthesized by other programs (on-screen keyboards, remote desktops, automation)
// still count as gestures.
//
// Both sides may run on any thread. An entry the monitor never consumes (it was not
// running) lapses after a short while, so it cannot swallow a later key of another program.
namespace X11SynthesizedKeys {
// Called right before this process sends a fake press or release of `keycode`.
void willSend(unsigned char keycode, bool press);
// Called by the monitor for an event of the XTest keyboard: true (and forgotten) when it
// is one this process sent.
bool consume(unsigned char keycode, bool press);
}  // namespace X11SynthesizedKeys
