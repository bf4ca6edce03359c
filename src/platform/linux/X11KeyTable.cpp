/*
 * Translates between the virtual key codes the settings use, X11 key symbols, Qt keys and hotkey
 * modifier flags, all through one static table of rows. Each lookup is a linear scan that returns
 * the first matching row. Reverse lookups from a key symbol also consult a small alias list after
 * the table. modifierFlagForKeysym chains two scans: key symbol to virtual code, then virtual code
 * to that code's row. x11MaskForCarbonModifiers works apart from the table, on modifier bits
 * alone.
 */
#include "platform/linux/X11KeyTable.h"

#include "platform/GlobalHotkeys.h"
#include "platform/KeyEventMonitor.h"

#include <Qt>

#include <X11/X.h>
#include <X11/keysym.h>

namespace {
// One physical key. A virtual code appears in at most one row, so a lookup by code finds a single
// key symbol.
struct Row {
    quint16 virtualKey;
    unsigned long keysym;
    int qtKey;  // 0: no Qt key of its own
    // A ModifierFlag bit for keys that act as hotkey modifiers, 0 for all others. Left and right
    // rows of one modifier share the same bit, so either side gives the same flag.
    quint64 modifierFlag;
};

// Virtual key code ↔ X11 key symbol ↔ Qt key. Fn has no X11 key: the Menu key stands in
// for it, held like a modifier.
constexpr Row kRows[] = {
    {0, XK_a, Qt::Key_A, 0},          {1, XK_s, Qt::Key_S, 0},
    {2, XK_d, Qt::Key_D, 0},          {3, XK_f, Qt::Key_F, 0},
    {4, XK_h, Qt::Key_H, 0},          {5, XK_g, Qt::Key_G, 0},
    {6, XK_z, Qt::Key_Z, 0},          {7, XK_x, Qt::Key_X, 0},
    {8, XK_c, Qt::Key_C, 0},          {9, XK_v, Qt::Key_V, 0},
    {11, XK_b, Qt::Key_B, 0},         {12, XK_q, Qt::Key_Q, 0},
    {13, XK_w, Qt::Key_W, 0},         {14, XK_e, Qt::Key_E, 0},
    {15, XK_r, Qt::Key_R, 0},         {16, XK_y, Qt::Key_Y, 0},
    {17, XK_t, Qt::Key_T, 0},         {18, XK_1, Qt::Key_1, 0},
    {19, XK_2, Qt::Key_2, 0},         {20, XK_3, Qt::Key_3, 0},
    {21, XK_4, Qt::Key_4, 0},         {22, XK_6, Qt::Key_6, 0},
    {23, XK_5, Qt::Key_5, 0},         {24, XK_equal, Qt::Key_Equal, 0},
    {25, XK_9, Qt::Key_9, 0},         {26, XK_7, Qt::Key_7, 0},
    {27, XK_minus, Qt::Key_Minus, 0}, {28, XK_8, Qt::Key_8, 0},
    {29, XK_0, Qt::Key_0, 0},         {30, XK_bracketright, Qt::Key_BracketRight, 0},
    {31, XK_o, Qt::Key_O, 0},         {32, XK_u, Qt::Key_U, 0},
    {33, XK_bracketleft, Qt::Key_BracketLeft, 0},
    {34, XK_i, Qt::Key_I, 0},         {35, XK_p, Qt::Key_P, 0},
    {36, XK_Return, Qt::Key_Return, 0},
    {37, XK_l, Qt::Key_L, 0},         {38, XK_j, Qt::Key_J, 0},
    {39, XK_apostrophe, Qt::Key_Apostrophe, 0},
    {40, XK_k, Qt::Key_K, 0},         {41, XK_semicolon, Qt::Key_Semicolon, 0},
    {42, XK_backslash, Qt::Key_Backslash, 0},
    {43, XK_comma, Qt::Key_Comma, 0}, {44, XK_slash, Qt::Key_Slash, 0},
    {45, XK_n, Qt::Key_N, 0},         {46, XK_m, Qt::Key_M, 0},
    {47, XK_period, Qt::Key_Period, 0},
    {48, XK_Tab, Qt::Key_Tab, 0},     {49, XK_space, Qt::Key_Space, 0},
    {50, XK_grave, Qt::Key_QuoteLeft, 0},
    {51, XK_BackSpace, Qt::Key_Backspace, 0},
    {53, XK_Escape, Qt::Key_Escape, 0},
    {54, XK_Super_R, Qt::Key_Super_R, ModifierFlag::command},
    {55, XK_Super_L, Qt::Key_Super_L, ModifierFlag::command},
    {56, XK_Shift_L, Qt::Key_Shift, ModifierFlag::shift},
    {57, XK_Caps_Lock, Qt::Key_CapsLock, 0},
    {58, XK_Alt_L, Qt::Key_Alt, ModifierFlag::option},
    {59, XK_Control_L, Qt::Key_Control, ModifierFlag::control},
    {60, XK_Shift_R, 0, ModifierFlag::shift},
    {61, XK_Alt_R, 0, ModifierFlag::option},
    {62, XK_Control_R, 0, ModifierFlag::control},
    {63, XK_Menu, Qt::Key_Menu, ModifierFlag::function},
    {64, XK_F17, Qt::Key_F17, 0},
    {65, XK_KP_Decimal, 0, 0},        {67, XK_KP_Multiply, 0, 0},
    {69, XK_KP_Add, 0, 0},            {75, XK_KP_Divide, 0, 0},
    {76, XK_KP_Enter, Qt::Key_Enter, 0},
    {78, XK_KP_Subtract, 0, 0},
    {79, XK_F18, Qt::Key_F18, 0},     {80, XK_F19, Qt::Key_F19, 0},
    {81, XK_KP_Equal, 0, 0},
    {82, XK_KP_0, 0, 0},              {83, XK_KP_1, 0, 0},
    {84, XK_KP_2, 0, 0},              {85, XK_KP_3, 0, 0},
    {86, XK_KP_4, 0, 0},              {87, XK_KP_5, 0, 0},
    {88, XK_KP_6, 0, 0},              {89, XK_KP_7, 0, 0},
    {90, XK_F20, Qt::Key_F20, 0},
    {91, XK_KP_8, 0, 0},              {92, XK_KP_9, 0, 0},
    {96, XK_F5, Qt::Key_F5, 0},       {97, XK_F6, Qt::Key_F6, 0},
    {98, XK_F7, Qt::Key_F7, 0},       {99, XK_F3, Qt::Key_F3, 0},
    {100, XK_F8, Qt::Key_F8, 0},      {101, XK_F9, Qt::Key_F9, 0},
    {103, XK_F11, Qt::Key_F11, 0},    {105, XK_F13, Qt::Key_F13, 0},
    {106, XK_F16, Qt::Key_F16, 0},    {107, XK_F14, Qt::Key_F14, 0},
    {109, XK_F10, Qt::Key_F10, 0},    {111, XK_F12, Qt::Key_F12, 0},
    {113, XK_F15, Qt::Key_F15, 0},    {114, XK_Insert, Qt::Key_Insert, 0},
    {115, XK_Home, Qt::Key_Home, 0},  {116, XK_Prior, Qt::Key_PageUp, 0},
    {117, XK_Delete, Qt::Key_Delete, 0},
    {118, XK_F4, Qt::Key_F4, 0},      {119, XK_End, Qt::Key_End, 0},
    {120, XK_F2, Qt::Key_F2, 0},      {121, XK_Next, Qt::Key_PageDown, 0},
    {122, XK_F1, Qt::Key_F1, 0},      {123, XK_Left, Qt::Key_Left, 0},
    {124, XK_Right, Qt::Key_Right, 0},
    {125, XK_Down, Qt::Key_Down, 0},  {126, XK_Up, Qt::Key_Up, 0},
};

// Other key symbols of the same modifier keys.
struct ModifierAlias {
    // An extra key symbol that some keymaps report for a modifier key already in kRows.
    unsigned long keysym;
    // Must be a code present in kRows, so modifierFlagForKeysym can find a row for it.
    quint16 virtualKey;
};
// Meta_L and Meta_R resolve to the Alt rows 58 and 61, so they yield the option flag.
constexpr ModifierAlias kModifierAliases[] = {
    {XK_Meta_L, 58},
    {XK_Meta_R, 61},
};
}  // namespace

// Codes missing from the table, such as 10, 52 or 66, give nullopt. A keyCode above 65535 can
// never equal a quint16 row code.
std::optional<unsigned long> X11KeyTable::keysymForVirtualKey(quint32 keyCode) {
    for (const Row& row : kRows)
        if (row.virtualKey == keyCode) return row.keysym;
    return std::nullopt;
}

std::optional<quint16> X11KeyTable::virtualKeyForKeysym(unsigned long keysym) {
    // The table holds lowercase letter symbols only, so an uppercase one is folded first. For
    // example, XK_A + (XK_a - XK_A) = XK_a gives code 0, whether or not Shift was held.
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    for (const Row& row : kRows)
        if (row.keysym == keysym) return row.virtualKey;
    // Aliases are checked only after every row, so a key symbol in kRows always wins.
    for (const ModifierAlias& alias : kModifierAliases)
        if (alias.keysym == keysym) return alias.virtualKey;
    return std::nullopt;
}

std::optional<quint16> X11KeyTable::virtualKeyForQtKey(int qtKey) {
    // Rows use 0 for "no Qt key". Without this guard, a 0 would match the first such row, right
    // Shift (code 60).
    if (qtKey == 0) return std::nullopt;
    // Qt keys shared by both sides resolve to the left key only: Qt::Key_Shift gives 56, because
    // the right-hand rows carry 0.
    for (const Row& row : kRows)
        if (row.qtKey == qtKey) return row.virtualKey;
    return std::nullopt;
}

// Goes through the virtual code so that aliases get their row's flag; for example, XK_Meta_L gives
// 58 and then option. Unknown and non-modifier symbols give 0.
quint64 X11KeyTable::modifierFlagForKeysym(unsigned long keysym) {
    const std::optional<quint16> virtualKey = virtualKeyForKeysym(keysym);
    if (!virtualKey) return 0;
    for (const Row& row : kRows)
        if (row.virtualKey == *virtualKey) return row.modifierFlag;
    return 0;
}

// Each Carbon bit maps on its own and other bits are ignored. For example, control|shift gives
// ControlMask|ShiftMask.
unsigned int X11KeyTable::x11MaskForCarbonModifiers(quint32 carbonModifiers) {
    unsigned int mask = 0;
    if (carbonModifiers & CarbonModifier::control) mask |= ControlMask;
    if (carbonModifiers & CarbonModifier::option) mask |= Mod1Mask;
    if (carbonModifiers & CarbonModifier::command) mask |= Mod4Mask;
    if (carbonModifiers & CarbonModifier::shift) mask |= ShiftMask;
    return mask;
}

// The same symbol as row 63, the one carrying ModifierFlag::function.
unsigned long X11KeyTable::functionKeysym() { return XK_Menu; }
