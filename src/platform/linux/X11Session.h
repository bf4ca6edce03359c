#pragma once

// Declared like Xlib does, so that this header can precede Qt headers.
struct _XDisplay;
typedef struct _XDisplay Display;

// The X11 session the hotkey backends talk to. Each backend opens its own connection so
// that its events never mix with the toolkit's.
namespace X11Session {
// True when the desktop session is X11: a display is named and the session is not Wayland
// (whose X11 compatibility server sees keys only while its own windows have focus).
bool isX11Session();
// A new connection to the session's display, or nullptr when there is none.
Display* openDisplay();
}  // namespace X11Session
