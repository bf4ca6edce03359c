#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

// Carbon modifier mask bits of a system-wide key combination, as the hotkey presets
// and the settings give them.
namespace CarbonModifier {
constexpr quint32 command = 0x100;  // Super
constexpr quint32 shift = 0x200;
constexpr quint32 option = 0x800;    // Alt
constexpr quint32 control = 0x1000;  // Ctrl
}  // namespace CarbonModifier

// The session's way of giving this process one system-wide hotkey. There are two:
//
// - The application takes the key itself (X11: a passive grab on the root window) and hears
//   its presses; an auto-repeat of a held combination is not a new press.
// - The desktop owns the keys (Wayland): the application describes the gesture it wants
//   and the desktop binds a key to it, through its shortcut service (which may ask the
//   user and picks the trigger it likes) or through a key binding the user adds to the
//   desktop's settings that runs a command. Presses and releases then come from the desktop.
class GlobalHotkeys {
public:
    using Handler = std::function<void()>;
    enum class Edge { pressed, released };
    using EdgeHandler = std::function<void(Edge)>;

    enum class Kind {
        grab,     // registerHotKey() and friends
        desktop,  // bindOnDesktop() and friends
        none,     // no session to take keys from
    };

    // What the application asks the desktop to bind.
    struct DesktopRequest {
        enum class Gesture {
            press,      // `keyCode` with `modifierFlags` (a key combination)
            hold,       // the key of `modifierFlags` alone, held to talk
            doubleTap,  // the key of `modifierFlags` alone, tapped twice
        };
        Gesture gesture = Gesture::press;
        quint32 keyCode = 0;        // a virtual key code (press)
        quint64 modifierFlags = 0;  // modifier flags as the settings store them (ModifierFlag)
        QString id;                 // the same for the same hotkey choice, across runs
        QString description;        // what the shortcut does, for the desktop's dialog
    };

    // How far the desktop got with a request.
    struct DesktopBinding {
        enum class State {
            none,         // nothing asked
            asking,       // the desktop has not answered yet (it may be showing a dialog)
            bound,        // bound: `trigger` is the desktop's own description of the keys
            refused,      // the user refused or cancelled the desktop's dialog
            failed,       // the desktop's service failed or ended: `detail` says how
            unavailable,  // this desktop cannot bind the gesture: `detail` says why
            byCommand,    // no shortcut service: a key binding of the desktop's settings must run `commands`
                          // (`detail`: how, where that is more than "on a key")
        };
        State state = State::none;
        QString trigger;
        QString detail;
        // byCommand, and refused or failed where a key binding of the desktop can stand in: the
        // command lines to bind (press first, then release where the gesture needs one) and,
        // for byCommand where this desktop's configuration syntax is known, ready lines for its
        // configuration file.
        QStringList commands;
        QStringList configurationLines;
        QString configurationFile;
    };

    virtual ~GlobalHotkeys() = default;

    virtual Kind kind() const { return Kind::grab; }

    // Kind::grab. False when the session has no X11 display (Wayland, no display at all).
    virtual bool isAvailable() const = 0;
    // Registers `keyCode` (a virtual key code) with the Carbon modifier mask. 0 on
    // success, otherwise the session's status: the X11 error code, BadAccess (10) when
    // another client already owns the combination.
    virtual int registerHotKey(quint32 keyCode, quint32 modifiers) = 0;
    // The status of registerHotKey when another client holds the combination. Nothing tells
    // when it lets go; a later registerHotKey then succeeds.
    static constexpr int heldByAnotherClient = 10;  // X11's BadAccess
    // Starts reporting presses of the registered combination to `onPressed` (main
    // thread). 0 on success, otherwise a status.
    virtual int installHandler(Handler onPressed) = 0;
    virtual void unregisterHotKey() = 0;
    virtual void removeHandler() = 0;

    // Kind::desktop. Asks the desktop to bind `request`, replacing what was bound before;
    // with `mayAsk` false nothing that could show the user a dialog is started (the state
    // then stays `refused`). Presses and releases go to `onEdge`, changes of the state to
    // `onChanged`; both on the main thread.
    virtual void bindOnDesktop(const DesktopRequest& request, bool mayAsk, EdgeHandler onEdge,
                               std::function<void()> onChanged) {}
    virtual void unbindOnDesktop() {}
    virtual DesktopBinding desktopBinding() const { return {}; }
    // Kind::desktop. Why this desktop cannot bind `request` at all (the reason a binding of it
    // would end `unavailable` with), as far as it is known yet; nothing when it may.
    virtual std::optional<QString> whyNotBindable(const DesktopRequest& request) const { return std::nullopt; }

    static std::unique_ptr<GlobalHotkeys> create();
};
