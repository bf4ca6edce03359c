#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

// Carbon modifier mask bits of a system-wide key combination, as the hotkey presets
// and the settings give them.
namespace CarbonModifier {
constexpr quint32 command = 0x100;  // Super
constexpr quint32 shift = 0x200;
constexpr quint32 option = 0x800;    // Alt
constexpr quint32 control = 0x1000;  // Ctrl
}  // namespace CarbonModifier

// One system-wide key combination that the session delivers to this process alone
// (X11: a passive grab on the root window). Presses only; an auto-repeat of a held
// combination is not a new press.
class GlobalHotkeys {
public:
    using Handler = std::function<void()>;
    virtual ~GlobalHotkeys() = default;

    // False when the session has no X11 display (Wayland, no display at all).
    virtual bool isAvailable() const = 0;
    // Registers `keyCode` (a virtual key code) with the Carbon modifier mask. 0 on
    // success, otherwise the session's status: the X11 error code, BadAccess (10) when
    // another client already owns the combination.
    virtual int registerHotKey(quint32 keyCode, quint32 modifiers) = 0;
    // Starts reporting presses of the registered combination to `onPressed` (main
    // thread). 0 on success, otherwise a status.
    virtual int installHandler(Handler onPressed) = 0;
    virtual void unregisterHotKey() = 0;
    virtual void removeHandler() = 0;

    static std::unique_ptr<GlobalHotkeys> create();
};
