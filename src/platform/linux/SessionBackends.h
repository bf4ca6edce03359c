#pragma once

#include <memory>

class FocusedWindow;
class GlobalHotkeys;
class KeySynthesizer;
class Pasteboard;
class WaylandConnection;

// The backends of the roles whose Linux form depends on the kind of session, made by the
// choice in SessionBackends.cpp: X11 ones on an X11 session, Wayland ones on a Wayland one.
std::unique_ptr<GlobalHotkeys> createX11GlobalHotkeys();
std::unique_ptr<GlobalHotkeys> createDesktopGlobalHotkeys();
KeySynthesizer* createXTestKeySynthesizer();
KeySynthesizer* createVirtualKeyboardKeySynthesizer(WaylandConnection& connection);
KeySynthesizer* createPortalKeySynthesizer();
FocusedWindow* createX11FocusedWindow();
Pasteboard* createQtPasteboard(bool primarySelection);
