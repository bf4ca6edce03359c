#pragma once

#include <QString>

struct _XDisplay;

// Sends key events into the X server with XTest from a connection of the test's own.
//
// `core` uses the core keyboard's XTest device: the device every XTest client, including
// the application's own paste keystroke, goes through, and the one passive grabs watch.
// `separate` creates a master keyboard of its own, whose XTest device stands in for a
// second physical keyboard.
class XTestKeyboard {
public:
    enum class Device { core, separate };
    explicit XTestKeyboard(Device device = Device::core);
    ~XTestKeyboard();

    bool isOpen() const { return m_display != nullptr; }
    // Presses or releases the key of an X key symbol name ("Control_L", "k", "Menu").
    void press(const char* keysymName);
    void release(const char* keysymName);
    void tap(const char* keysymName);
    // Grabs a combination on the root window, as another application would.
    bool grab(const char* keysymName, unsigned int x11Modifiers);
    // Lets go of a combination grab() took.
    void ungrab(const char* keysymName, unsigned int x11Modifiers);
    // Whether Num Lock is on for the core keyboard.
    bool numLockIsOn();

private:
    void send(const char* keysymName, bool press);
    _XDisplay* m_display = nullptr;
    int m_master = -1;
};
