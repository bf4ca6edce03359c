// KeySynthesizer on a Wayland compositor that offers virtual keyboards (the wlroots family):
// the paste keystroke goes through a keyboard of this process's own, made once and kept, so
// its keymap is in place long before the first keystroke. The keyboard's modifier state is
// its own: keys the user still holds on a real keyboard do not combine with the keystroke.
#include "platform/KeySynthesizer.h"

#include "platform/Log.h"
#include "platform/linux/PasteKeysyms.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/WaylandConnection.h"
#include "platform/linux/WaylandVirtualKeyboard.h"

#include <vector>

namespace {
class VirtualKeyboardKeySynthesizer final : public KeySynthesizer {
public:
    explicit VirtualKeyboardKeySynthesizer(WaylandConnection& connection) : m_connection(connection) {}

    void prepare() override { keyboard(); }

    bool postPasteKeyDown(PasteKeystroke keystroke) override {
        WaylandVirtualKeyboard* board = keyboard();
        if (board == nullptr) return false;
        // The right-hand modifiers: the desktop's key bindings for a modifier held alone name the
        // left-hand key ("bindsym Control_L", as the hotkey settings suggest), and the paste must
        // not run the hotkey's command.
        const std::vector<quint32> keys = pasteKeysyms(keystroke, ModifierHand::right);
        for (quint32 key : keys) {
            if (!board->hasKey(key)) {
                Log::line(QStringLiteral("ClipboardManager: the paste keyboard has no key for the paste keystroke"));
                return false;
            }
        }
        for (quint32 key : keys) board->press(key);
        m_pressed = keys;
        board->flush();
        return board->isAlive();
    }

    bool postPasteKeyUp() override {
        WaylandVirtualKeyboard* board = m_keyboard.get();
        if (board == nullptr || !board->isAlive()) return false;
        for (auto key = m_pressed.rbegin(); key != m_pressed.rend(); ++key) board->release(*key);
        m_pressed.clear();
        board->flush();
        return board->isAlive();
    }

    PasteKeyRoute route() override {
        return keyboard() != nullptr ? PasteKeyRoute::virtualKeyboard : PasteKeyRoute::none;
    }

private:
    // Made on first need; made again after the compositor dropped it.
    WaylandVirtualKeyboard* keyboard() {
        if (m_keyboard && m_keyboard->isAlive()) return m_keyboard.get();
        if (!m_connection.isAlive()) {
            Log::line(QStringLiteral("ClipboardManager: the compositor is gone; no paste keystroke can be sent"));
            return nullptr;
        }
        m_keyboard = WaylandVirtualKeyboard::create(m_connection);
        if (!m_keyboard) Log::line(QStringLiteral("ClipboardManager: the compositor gave no virtual keyboard for the paste"));
        return m_keyboard.get();
    }

    WaylandConnection& m_connection;
    std::unique_ptr<WaylandVirtualKeyboard> m_keyboard;
    std::vector<quint32> m_pressed;
};
}  // namespace

KeySynthesizer* createVirtualKeyboardKeySynthesizer(WaylandConnection& connection) {
    return new VirtualKeyboardKeySynthesizer(connection);
}
