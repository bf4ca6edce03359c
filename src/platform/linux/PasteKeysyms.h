#pragma once

#include "platform/PasteKeystroke.h"

#include <QtGlobal>
#include <vector>

#include <xkbcommon/xkbcommon-keysyms.h>

// The keysyms of a paste keystroke in the order they go down, with the modifiers of one hand.
enum class ModifierHand { left, right };

inline std::vector<quint32> pasteKeysyms(PasteKeystroke keystroke, ModifierHand hand) {
    const quint32 control = hand == ModifierHand::left ? XKB_KEY_Control_L : XKB_KEY_Control_R;
    const quint32 shift = hand == ModifierHand::left ? XKB_KEY_Shift_L : XKB_KEY_Shift_R;
    switch (keystroke) {
    case PasteKeystroke::controlV: return {control, XKB_KEY_v};
    case PasteKeystroke::controlShiftV: return {control, shift, XKB_KEY_v};
    case PasteKeystroke::shiftInsert: return {shift, XKB_KEY_Insert};
    }
    return {};
}
