/*
 * Turns a hotkey request (gesture, virtual key code, modifier flags) into what desktops read: a
 * freedesktop shortcut trigger, sway `bindsym` lines, and shell commands that run the program's
 * `hotkey` subcommands, plus the user-facing reason when a gesture cannot be bound. Key names come
 * in two steps: X11KeyTable maps the virtual key to a keysym, and xkbcommon names that keysym.
 * Modifiers are spelled from the kModifiers table, which holds both the freedesktop and the sway
 * spelling. swayBindingLines() builds on commands(), and every command starts with the program
 * path passed through shellQuoted().
 */
#include "platform/linux/DesktopHotkeyNames.h"

#include "platform/KeyEventMonitor.h"
#include "platform/linux/X11KeyTable.h"

#include <xkbcommon/xkbcommon.h>

namespace {
using Gesture = GlobalHotkeys::DesktopRequest::Gesture;

std::optional<QString> keysymName(unsigned long keysym) {
    char name[64];
    // A result of zero or below from xkbcommon means the keysym has no name, so the caller gets
    // nothing rather than an empty string.
    if (xkb_keysym_get_name(xkb_keysym_t(keysym), name, sizeof name) <= 0) return std::nullopt;
    return QString::fromLatin1(name);
}

// Nothing when either step fails: the table has no keysym for the virtual key, or xkbcommon has no
// name for that keysym.
std::optional<QString> keyName(quint32 virtualKey) {
    const std::optional<unsigned long> keysym = X11KeyTable::keysymForVirtualKey(virtualKey);
    return keysym ? keysymName(*keysym) : std::nullopt;
}

// The key a modifier flag stands for when it is held or tapped alone.
std::optional<QString> modifierKeyName(quint64 flag) {
    // Only a single flag matches. A combined value such as control|shift gives nothing, which
    // makes swayBindingLines() return no lines for a hold or double tap on it.
    if (flag == ModifierFlag::function) return keysymName(X11KeyTable::functionKeysym());
    if (flag == ModifierFlag::option) return QStringLiteral("Alt_L");
    if (flag == ModifierFlag::control) return QStringLiteral("Control_L");
    if (flag == ModifierFlag::shift) return QStringLiteral("Shift_L");
    if (flag == ModifierFlag::command) return QStringLiteral("Super_L");
    return std::nullopt;
}

struct ModifierName {
    quint64 flag;
    const char* freedesktop;
    const char* sway;
};
// The table's order fixes the order of the names, whatever the bit order of the flags. For
// example, shift|control with key "a" gives "CTRL+SHIFT+a" for freedesktop and "Ctrl+Shift+a" for
// sway.
constexpr ModifierName kModifiers[] = {
    {ModifierFlag::control, "CTRL", "Ctrl"},
    {ModifierFlag::option, "ALT", "Mod1"},
    {ModifierFlag::shift, "SHIFT", "Shift"},
    {ModifierFlag::command, "LOGO", "Mod4"},
};
}  // namespace

std::optional<QString> DesktopHotkeyNames::freedesktopTrigger(const GlobalHotkeys::DesktopRequest& request,
                                                              QString* whyNot) {
    // Every refusal returns nothing and, when the caller passed a `whyNot` pointer, leaves the
    // reason there.
    auto refuse = [whyNot](const QString& reason) -> std::optional<QString> {
        if (whyNot) *whyNot = reason;
        return std::nullopt;
    };
    if (request.gesture == Gesture::doubleTap)
        return refuse(QStringLiteral("This desktop binds shortcuts to keys, so a key tapped twice cannot start "
                                     "dictation here. Choose a key combination or \u201cMenu \u2014 Hold to Talk\u201d."));
    if (request.gesture == Gesture::hold) {
        // The Menu key is a key of its own, which a shortcut can hold; Alt or Ctrl alone is
        // only a modifier, which no shortcut is made of.
        if (request.modifierFlags != ModifierFlag::function)
            return refuse(QStringLiteral("This desktop binds shortcuts to keys, so a modifier held alone cannot start "
                                         "dictation here. Choose a key combination or \u201cMenu \u2014 Hold to Talk\u201d."));
        return modifierKeyName(ModifierFlag::function);
    }
    // A press may use any of the four table modifiers, but not the function flag as one of them.
    if (request.modifierFlags & ModifierFlag::function)
        return refuse(QStringLiteral("This desktop's shortcuts cannot use the Menu key as a modifier. Record a "
                                     "combination with Ctrl, Alt, Shift or Super instead."));
    const std::optional<QString> key = keyName(request.keyCode);
    if (!key) return refuse(QStringLiteral("This key has no name the desktop's shortcuts know. Record another combination."));
    QStringList parts;
    for (const ModifierName& modifier : kModifiers)
        if (request.modifierFlags & modifier.flag) parts << QString::fromLatin1(modifier.freedesktop);
    parts << *key;
    return parts.join(u'+');
}

std::optional<QString> DesktopHotkeyNames::notBindableByCommand(const GlobalHotkeys::DesktopRequest& request) {
    // Only a hold on anything other than the lone function key is refused. Presses, double taps
    // and the Menu hold all pass.
    if (request.gesture != Gesture::hold || request.modifierFlags == ModifierFlag::function) return std::nullopt;
    return QStringLiteral("A key binding of this desktop runs its command whenever the key goes down, also as part of "
                          "a shortcut such as Ctrl+C, so a modifier held alone cannot start dictation here. Choose a "
                          "key combination, \u201cMenu \u2014 Hold to Talk\u201d or \u201cAlt \u2014 Double-Tap to "
                          "Start/Stop\u201d.");
}

QString DesktopHotkeyNames::commandBindingNote(const GlobalHotkeys::DesktopRequest& request) {
    // A release binding runs only when no other key came between the press and the release.
    if (request.gesture == Gesture::hold)
        return QStringLiteral("Hold Menu alone: when another key is pressed while Menu is held, the desktop does not "
                              "run the release command, and the dictation goes on until Menu is pressed and let go "
                              "again (what you say while holding it is kept).");
    // A press needs no note. For a double tap, flags that are exactly control give "Ctrl", exactly
    // function give "Menu", and any other value gives "Alt".
    if (request.gesture != Gesture::doubleTap) return {};
    const QString key = request.modifierFlags == ModifierFlag::control ? QStringLiteral("Ctrl")
                        : request.modifierFlags == ModifierFlag::function ? QStringLiteral("Menu")
                                                                          : QStringLiteral("Alt");
    return QStringLiteral("Bind it to the release of %1, run only when %1 was tapped alone (no other key between "
                          "its press and its release), so that shortcuts such as %1+Tab never run it.")
        .arg(key);
}

QString DesktopHotkeyNames::shellQuoted(const QString& text) {
    static const QString safe = QStringLiteral("/._-+:@%=,");
    // Empty text never counts as plain, so it comes back as ''. Text is plain only when every
    // character is an ASCII letter or digit or is in `safe`, so any non-ASCII letter forces
    // quoting.
    bool plain = !text.isEmpty();
    for (const QChar c : text) plain = plain && (c.isLetterOrNumber() && c.unicode() < 128 ? true : safe.contains(c));
    if (plain) return text;
    QString quoted = text;
    // Each ' becomes '\'' (close the quote, an escaped quote, reopen), so "it's" becomes 'it'\''s'
    // and "my app" becomes 'my app'.
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QStringList DesktopHotkeyNames::commands(const GlobalHotkeys::DesktopRequest& request, const QString& program) {
    const QString prefix = shellQuoted(program) + QStringLiteral(" hotkey ");
    // A press gets one `toggle` command and a double tap one `tap`. Every other gesture, the hold,
    // gets `press` then `release` in that order, and swayBindingLines() reads them at index 0 and
    // 1.
    if (request.gesture == Gesture::press) return {prefix + QStringLiteral("toggle")};
    if (request.gesture == Gesture::doubleTap) return {prefix + QStringLiteral("tap")};
    return {prefix + QStringLiteral("press"), prefix + QStringLiteral("release")};
}

QStringList DesktopHotkeyNames::swayBindingLines(const GlobalHotkeys::DesktopRequest& request, const QString& program) {
    const QStringList run = commands(request, program);
    if (request.gesture != Gesture::press) {
        // A hold or double tap binds the modifier key itself, so its flags must name exactly one
        // key that modifierKeyName() knows; otherwise there are no lines.
        const std::optional<QString> key = modifierKeyName(request.modifierFlags);
        if (!key) return {};
        // sway runs a release binding only when no other key came between press and release.
        if (request.gesture == Gesture::doubleTap) return {QStringLiteral("bindsym --release %1 exec %2").arg(*key, run.at(0))};
        // `--no-repeat` keeps the key's auto-repeat from running the press command again while it
        // is held. The release line then runs the second command.
        return {QStringLiteral("bindsym --no-repeat %1 exec %2").arg(*key, run.at(0)),
                QStringLiteral("bindsym --release %1 exec %2").arg(*key, run.at(1))};
    }
    const std::optional<QString> key = keyName(request.keyCode);
    if (!key) return {};
    QStringList parts;
    // In a press, the function key's name goes first, then the table modifiers in table order,
    // then the key. For example, control with key "space" gives `bindsym --no-repeat Ctrl+space
    // exec <program> hotkey toggle`.
    if (request.modifierFlags & ModifierFlag::function) parts << *modifierKeyName(ModifierFlag::function);
    for (const ModifierName& modifier : kModifiers)
        if (request.modifierFlags & modifier.flag) parts << QString::fromLatin1(modifier.sway);
    parts << *key;
    return {QStringLiteral("bindsym --no-repeat %1 exec %2").arg(parts.join(u'+'), run.at(0))};
}
