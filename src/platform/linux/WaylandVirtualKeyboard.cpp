/*
 * Makes a virtual keyboard on the connection's seat, gives it a fixed keymap, and turns key
 * symbols into key events. create binds the manager, asks for a keyboard, sends the keymap through
 * a memfd and waits for a round trip. send looks up the key code in that keymap, sends the key,
 * and sends the modifier state that xkb computes whenever it changes; m_down records held keys so
 * releaseAll and the destructor can let them go. When the connection emits lost, the proxy is
 * destroyed at once and isAlive stays false for this object.
 */
#include "platform/linux/WaylandVirtualKeyboard.h"

#include "platform/Log.h"
#include "platform/linux/WaylandConnection.h"

#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>
#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace {
constexpr quint32 kKeymapFormatXkbV1 = 1;  // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
// Evdev key codes are X key codes minus 8.
constexpr quint32 kEvdevOffset = 8;

// The protocol's time stamps: milliseconds on one clock of our choosing.
quint32 now() {
    // Started on the first call; the stamps are relative and, as a quint32 of milliseconds, wrap
    // after about 49.7 days.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return quint32(clock.elapsed());
}

// The keymap's key code for a key symbol of its first group, at its lowest level.
xkb_keycode_t keycodeOf(xkb_keymap* keymap, quint32 keysym) {
    // A linear scan over every key code that stops at the first match, and it checks only level 0
    // of layout 0, so a symbol reachable only at a shifted level is not found.
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap), last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t code = first; code <= last; ++code) {
        const xkb_keysym_t* symbols = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &symbols);
        for (int i = 0; i < count; ++i)
            if (symbols[i] == keysym) return code;
    }
    return XKB_KEYCODE_INVALID;
}
}  // namespace

bool WaylandVirtualKeyboard::isOffered(const WaylandConnection& connection) {
    return connection.isAlive() && connection.offers(zwp_virtual_keyboard_manager_v1_interface.name);
}

std::unique_ptr<WaylandVirtualKeyboard> WaylandVirtualKeyboard::create(WaylandConnection& connection) {
    // A keyboard needs a seat to attach to, and the manager must be offered on a live connection.
    if (!isOffered(connection) || connection.seat() == nullptr) return nullptr;
    auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        connection.bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (manager == nullptr) return nullptr;
    zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, connection.seat());
    // The manager has no destructor request; its proxy is only ours to free.
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    // From here on the object owns the keyboard proxy, so each early return below destroys it
    // through the destructor.
    std::unique_ptr<WaylandVirtualKeyboard> made(new WaylandVirtualKeyboard(connection, keyboard));
    if (!made->loadKeymap()) return nullptr;
    // Only after this round trip has the compositor read the keymap: a key sent sooner
    // would mean nothing to it and be lost.
    if (!connection.roundtrip()) return nullptr;
    return made;
}

WaylandVirtualKeyboard::WaylandVirtualKeyboard(WaylandConnection& connection, zwp_virtual_keyboard_v1* keyboard)
    : m_connection(connection), m_keyboard(keyboard) {
    // m_connectionWatch is the context object, so this connection ends with this object.
    QObject::connect(&connection, &WaylandConnection::lost, &m_connectionWatch, [this] { release(); });
}

// The keyboard of a broken connection is freed locally; nothing reaches the compositor.
void WaylandVirtualKeyboard::release() {
    if (m_keyboard) zwp_virtual_keyboard_v1_destroy(m_keyboard);
    m_keyboard = nullptr;
    // The compositor no longer holds any of our keys, so nothing is left to release.
    m_down.clear();
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard() {
    // Only a live keyboard releases its held keys, so the compositor is left with no key stuck
    // down, and the flush sends those requests before the proxy is gone; the xkb objects are freed
    // in every case.
    if (isAlive()) {
        releaseAll();
        release();
        m_connection.flush();
    }
    if (m_state) xkb_state_unref(m_state);
    if (m_keymap) xkb_keymap_unref(m_keymap);
    if (m_context) xkb_context_unref(m_context);
}

bool WaylandVirtualKeyboard::loadKeymap() {
    m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (m_context == nullptr) return false;
    // Fixed evdev, pc105, us names, independent of the user's layout, make a keymap that belongs
    // to this keyboard alone.
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    m_keymap = xkb_keymap_new_from_names(m_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (m_keymap == nullptr) {
        Log::line(QStringLiteral("Wayland: no keyboard layout data for the paste keyboard (xkb-data)"));
        return false;
    }
    m_state = xkb_state_new(m_keymap);
    char* text = xkb_keymap_get_as_string(m_keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text == nullptr || m_state == nullptr) {
        std::free(text);
        return false;
    }
    // The size counts the terminating zero, which is written into the memfd too.
    const size_t size = std::strlen(text) + 1;
    const int fd = ::memfd_create("vellicor-keymap", MFD_CLOEXEC);
    bool written = fd >= 0;
    // The loop resumes after short writes, and a zero or negative result stops it as a failure.
    for (size_t done = 0; written && done < size;) {
        const ssize_t n = ::write(fd, text + done, size - done);
        if (n <= 0) written = false;
        else done += size_t(n);
    }
    std::free(text);
    if (!written) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    zwp_virtual_keyboard_v1_keymap(m_keyboard, kKeymapFormatXkbV1, fd, quint32(size));
    ::close(fd);  // libwayland has sent a copy of the descriptor
    return true;
}

bool WaylandVirtualKeyboard::hasKey(quint32 keysym) const { return keycodeOf(m_keymap, keysym) != XKB_KEYCODE_INVALID; }

bool WaylandVirtualKeyboard::isAlive() const { return m_keyboard != nullptr && m_connection.isAlive(); }

bool WaylandVirtualKeyboard::send(quint32 keysym, bool down) {
    if (!isAlive()) return false;
    const xkb_keycode_t code = keycodeOf(m_keymap, keysym);
    if (code == XKB_KEYCODE_INVALID) return false;
    // xkb key codes are evdev codes plus 8: code 38 is sent as 30.
    zwp_virtual_keyboard_v1_key(m_keyboard, now(), code - kEvdevOffset, down ? 1 : 0);
    // The compositor takes the modifier state from us, not from the keys.
    xkb_state_update_key(m_state, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    // The four values go in the protocol's order: depressed, latched and locked modifiers, then
    // the effective layout.
    const quint32 modifiers[4] = {xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED),
                                  xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
                                  xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED),
                                  xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE)};
    // Sent only on change, so a key that changes no modifier adds no modifiers request.
    if (!std::equal(std::begin(modifiers), std::end(modifiers), std::begin(m_modifiers))) {
        std::copy(std::begin(modifiers), std::end(modifiers), std::begin(m_modifiers));
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, modifiers[0], modifiers[1], modifiers[2], modifiers[3]);
    }
    // A release removes the latest matching entry only, so a symbol pressed twice stays listed
    // once.
    if (down) m_down.push_back(keysym);
    else if (const auto found = std::find(m_down.rbegin(), m_down.rend(), keysym); found != m_down.rend())
        m_down.erase(std::next(found).base());
    return true;
}

bool WaylandVirtualKeyboard::press(quint32 keysym) { return send(keysym, true); }

bool WaylandVirtualKeyboard::release(quint32 keysym) { return send(keysym, false); }

void WaylandVirtualKeyboard::releaseAll() {
    // Each successful send erases the newest entry, which ends the loop; when a send fails because
    // the keyboard is dead, the list is dropped, as nothing more can be sent.
    while (!m_down.empty()) {
        const quint32 keysym = m_down.back();
        if (!send(keysym, false)) {
            m_down.clear();
            return;
        }
    }
}

void WaylandVirtualKeyboard::flush() { m_connection.flush(); }
