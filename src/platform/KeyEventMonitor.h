#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

// Modifier flags of a key event. The values are the ones stored in the settings
// ("CustomSpeechHotkeyModifiers"), so they never change.
namespace ModifierFlag {
constexpr quint64 capsLock = 0x10000;
constexpr quint64 shift = 0x20000;
constexpr quint64 control = 0x40000;
constexpr quint64 option = 0x80000;    // Alt
constexpr quint64 command = 0x100000;  // Super
constexpr quint64 numericPad = 0x200000;
constexpr quint64 help = 0x400000;
constexpr quint64 function = 0x800000;  // the key the X11 backend stands in for Fn (see README)
}  // namespace ModifierFlag

// Virtual key code of a key that has no entry in the key table.
constexpr quint16 kUnknownVirtualKey = 0xFFFF;

// One key event seen by a key-event monitor, in platform-neutral terms: virtual key
// codes and modifier flags as the settings store them.
struct KeyEvent {
    enum class Type { keyDown, flagsChanged };
    Type type = Type::keyDown;
    quint16 keyCode = kUnknownVirtualKey;
    quint64 modifierFlags = 0;  // every modifier down after this event
    bool isARepeat = false;     // an auto-repeated key-down of a held key
    QString charactersIgnoringModifiers;
};

// Watches every key-down and modifier change of the desktop session without consuming
// them (the keys still reach the focused window). Events the application synthesizes
// itself (its paste keystroke) are never reported.
class KeyEventMonitor {
public:
    using Handler = std::function<void(const KeyEvent&)>;
    virtual ~KeyEventMonitor() = default;

    // False when the session offers no global key events (no X11 display, Wayland).
    virtual bool isAvailable() const = 0;
    // Whether the session lets this process watch and synthesize keys system-wide.
    virtual bool accessibilityTrusted() const = 0;
    // Starts delivering events to `handler` on the main thread; false when it cannot.
    virtual bool start(Handler handler) = 0;
    virtual void stop() = 0;

    // While captured, the key that stands in for Fn is kept from the focused window (a held
    // Fn stand-in must not open the focused application's context menu); this monitor
    // still sees it. False when another program holds that key.
    virtual bool setFunctionKeyCaptured(bool captured) = 0;

    // The backend of this platform.
    static std::unique_ptr<KeyEventMonitor> create();
};
