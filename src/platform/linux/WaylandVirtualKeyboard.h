#pragma once

#include <QObject>
#include <QtGlobal>
#include <memory>
#include <vector>

class WaylandConnection;
struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

// A keyboard of this process's own on the compositor's seat (the virtual-keyboard
// protocol of the wlroots compositors), with a US keymap. Keys are named by their X key
// symbol; the modifier state the compositor sees follows the keys pressed on this keyboard
// alone, so keys held on another keyboard never combine with these.
//
// The keymap is handed over when the keyboard is made, and the keyboard is ready only once
// the compositor has answered a round trip after it: a key sent before that is lost, as the
// compositor does not know yet what it means. A keyboard ends with the connection it was made
// on; a new one is made once the connection is made again.
class WaylandVirtualKeyboard {
public:
    ~WaylandVirtualKeyboard();
    WaylandVirtualKeyboard(const WaylandVirtualKeyboard&) = delete;
    WaylandVirtualKeyboard& operator=(const WaylandVirtualKeyboard&) = delete;

    // Whether the compositor offers virtual keyboards at all.
    static bool isOffered(const WaylandConnection& connection);
    // A keyboard whose keymap the compositor has taken; nullptr when the compositor offers
    // none, has no seat, or did not answer.
    static std::unique_ptr<WaylandVirtualKeyboard> create(WaylandConnection& connection);

    // Whether the keymap has a key for `keysym`.
    bool hasKey(quint32 keysym) const;
    // One key down or up, with the modifier state that follows from it. False when the
    // keymap has no such key or the connection is gone.
    bool press(quint32 keysym);
    bool release(quint32 keysym);
    // Releases every key still down, last pressed first.
    void releaseAll();
    // Sends what was queued; the events reach the compositor in order.
    void flush();
    bool isAlive() const;

private:
    WaylandVirtualKeyboard(WaylandConnection& connection, zwp_virtual_keyboard_v1* keyboard);
    bool loadKeymap();
    bool send(quint32 keysym, bool down);
    void release();

    WaylandConnection& m_connection;
    zwp_virtual_keyboard_v1* m_keyboard;
    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
    xkb_state* m_state = nullptr;
    std::vector<quint32> m_down;  // keysyms pressed and not yet released, in order
    quint32 m_modifiers[4] = {0, 0, 0, 0};
    QObject m_connectionWatch;  // ends the watch on the connection with this object
};
