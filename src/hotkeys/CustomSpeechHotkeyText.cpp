/*
 * Turns a key event into the text that names the custom speech hotkey, and reads that text back
 * from the settings. Modifiers come first in the fixed order Fn, Control, Option, Shift, Command,
 * each but Shift through PlatformTexts::onThisSystem, then the key, and all parts are joined with
 * " + ". storedDisplay returns the saved text, or notRecorded() when none is stored.
 */
#include "hotkeys/CustomSpeechHotkeyText.h"

#include "platform/Defaults.h"
#include "platform/PlatformTexts.h"

#include <QStringList>

namespace {
// Key codes written by name rather than by their character.
QString namedKey(quint16 keyCode) {
    // Only the codes listed here get a fixed name; any other code returns an empty string, which
    // tells the caller to fall back to the event's characters.
    switch (keyCode) {
    case 49: return QStringLiteral("Space");
    case 36: return QStringLiteral("Return");
    case 48: return QStringLiteral("Tab");
    case 51: return QStringLiteral("Delete");
    case 53: return QStringLiteral("Escape");
    case 122: return QStringLiteral("F1");
    case 120: return QStringLiteral("F2");
    case 99: return QStringLiteral("F3");
    case 118: return QStringLiteral("F4");
    case 96: return QStringLiteral("F5");
    case 97: return QStringLiteral("F6");
    case 98: return QStringLiteral("F7");
    case 100: return QStringLiteral("F8");
    case 101: return QStringLiteral("F9");
    case 109: return QStringLiteral("F10");
    case 103: return QStringLiteral("F11");
    case 111: return QStringLiteral("F12");
    default: return {};
    }
}

}  // namespace

namespace CustomSpeechHotkeyText {

QString notRecorded() { return QStringLiteral("Not recorded yet"); }

QString shortcutDisplayText(const KeyEvent& event) {
    QStringList parts;
    const quint64 flags = event.modifierFlags;
    if (flags & ModifierFlag::function) parts << PlatformTexts::onThisSystem(u"Fn");
    if (flags & ModifierFlag::control) parts << PlatformTexts::onThisSystem(u"Control");
    if (flags & ModifierFlag::option) parts << PlatformTexts::onThisSystem(u"Option");
    if (flags & ModifierFlag::shift) parts << QStringLiteral("Shift");
    if (flags & ModifierFlag::command) parts << PlatformTexts::onThisSystem(u"Command");

    QString key = namedKey(event.keyCode);
    if (key.isEmpty()) {
        // With no characters the key code itself is shown, as "Key 50" for code 50; otherwise the
        // characters are uppercased, so a plain a pressed with Shift reads as Shift + A.
        key = event.charactersIgnoringModifiers.isNull() ? QStringLiteral("Key %1").arg(event.keyCode)
                                                         : event.charactersIgnoringModifiers.toUpper();
    }
    parts << key;
    return parts.join(QStringLiteral(" + "));
}

QString storedDisplay() {
    return Defaults::standard().string(QString::fromLatin1(kDisplayKey)).value_or(notRecorded());
}

}  // namespace CustomSpeechHotkeyText
