// GlobalHotkeys on X11: a passive key grab on the root window, on a connection of its own
// whose socket a QSocketNotifier watches (no polling).
#include "platform/GlobalHotkeys.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/X11KeyTable.h"
#include "platform/linux/X11Session.h"

#include <QSocketNotifier>
#include <array>
#include <memory>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

static_assert(GlobalHotkeys::heldByAnotherClient == BadAccess);

namespace {
int g_grabError = 0;

int recordGrabError(Display*, XErrorEvent* event) {
    if (g_grabError == 0) g_grabError = event->error_code;
    return 0;
}

// The modifier mask of Num Lock in the current keyboard mapping (0 when it has none).
unsigned int numLockMask(Display* display) {
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    if (numLock == 0) return 0;
    unsigned int mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (map->modifiermap[modifier * map->max_keypermod + i] == numLock) mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask;
}

class X11GlobalHotkeys final : public GlobalHotkeys {
public:
    X11GlobalHotkeys() : m_display(X11Session::openDisplay()) {
        if (!m_display) return;
        // A held key then repeats as presses without releases in between, so a repeat is
        // recognisable as a press of a key that is already down.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(m_display, True, &supported);
    }

    ~X11GlobalHotkeys() override {
        removeHandler();
        unregisterHotKey();
        if (m_display) XCloseDisplay(m_display);
    }

    bool isAvailable() const override { return m_display != nullptr; }

    int registerHotKey(quint32 keyCode, quint32 modifiers) override {
        unregisterHotKey();
        if (!m_display) return BadImplementation;
        const std::optional<unsigned long> keysym = X11KeyTable::keysymForVirtualKey(keyCode);
        const KeyCode code = keysym ? XKeysymToKeycode(m_display, *keysym) : 0;
        if (code == 0) return BadValue;

        // Caps Lock and Num Lock are no part of a hotkey: grab every combination with them.
        const unsigned int mask = X11KeyTable::x11MaskForCarbonModifiers(modifiers);
        const unsigned int numLock = numLockMask(m_display);
        const std::array<unsigned int, 4> variants{0u, unsigned(LockMask), numLock, LockMask | numLock};
        const Window root = DefaultRootWindow(m_display);

        XSync(m_display, False);
        g_grabError = 0;
        XErrorHandler previous = XSetErrorHandler(recordGrabError);
        for (unsigned int variant : variants)
            XGrabKey(m_display, code, mask | variant, root, False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        const int status = g_grabError;
        if (status != 0) {
            for (unsigned int variant : variants) XUngrabKey(m_display, code, mask | variant, root);
            XSync(m_display, False);
        }
        XSetErrorHandler(previous);
        if (status != 0) return status;

        m_keyCode = code;
        m_masks.assign(variants.begin(), variants.end());
        for (unsigned int& variantMask : m_masks) variantMask |= mask;
        m_keyIsDown = false;
        drainLater();
        return 0;
    }

    int installHandler(Handler onPressed) override {
        if (!m_display) return BadImplementation;
        m_handler = std::move(onPressed);
        if (!m_notifier) {
            m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { drain(); });
        }
        m_notifier->setEnabled(true);
        drainLater();
        return 0;
    }

    void unregisterHotKey() override {
        if (!m_display || m_keyCode == 0) return;
        const Window root = DefaultRootWindow(m_display);
        for (unsigned int mask : m_masks) XUngrabKey(m_display, m_keyCode, mask, root);
        XSync(m_display, False);
        m_keyCode = 0;
        m_masks.clear();
        m_keyIsDown = false;
        drainLater();
    }

    void removeHandler() override {
        m_handler = nullptr;
        if (m_notifier) m_notifier->setEnabled(false);
    }

private:
    // Xlib may already have read events into its queue (during XSync), where the socket
    // notifier cannot see them.
    void drainLater() {
        if (!m_notifier) return;
        QMetaObject::invokeMethod(m_notifier.get(), [this] { drain(); }, Qt::QueuedConnection);
    }

    void drain() {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            if (m_keyCode == 0 || event.xkey.keycode != m_keyCode) continue;
            if (event.type == KeyRelease) {
                m_keyIsDown = false;
                continue;
            }
            if (m_keyIsDown) continue;  // auto-repeat of the held combination
            m_keyIsDown = true;
            Handler handler = m_handler;  // the handler may remove itself
            if (handler) handler();
        }
    }

    Display* m_display;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Handler m_handler;
    KeyCode m_keyCode = 0;
    std::vector<unsigned int> m_masks;
    bool m_keyIsDown = false;
};
}  // namespace

std::unique_ptr<GlobalHotkeys> createX11GlobalHotkeys() { return std::make_unique<X11GlobalHotkeys>(); }
