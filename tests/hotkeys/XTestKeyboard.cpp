/*
 * Sends fake key events into the X server through XTest on a display connection of its own, and
 * takes passive key grabs on the root window as another client would. With `separate`, the
 * constructor adds a master device pair named after the process and makes its pointer this
 * connection's client pointer, so later fake events go through that master's XTest keyboard; the
 * destructor removes that master again. Each call syncs before it returns, so its effect has
 * reached the server when the test checks.
 */
#include "XTestKeyboard.h"

#include <QByteArray>
#include <cstring>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

XTestKeyboard::XTestKeyboard(Device device) {
    m_display = XOpenDisplay(nullptr);
    if (!m_display || device == Device::core) return;
    // The process id keeps masters of test processes running side by side apart.
    QByteArray name = "vellicor-test-" + QByteArray::number(getpid());
    XIAddMasterInfo add{XIAddMaster, name.data(), True, True};
    XIChangeHierarchy(m_display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    // Without this sync the new master might not yet be listed by XIQueryDevice below.
    XSync(m_display, False);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(m_display, XIAllMasterDevices, &count);
    const QByteArray pointerName = name + " pointer";
    int pointer = -1;
    for (int i = 0; i < count; ++i) {
        // The server names the new pair "<name> pointer" and "<name> keyboard".
        if (pointerName == devices[i].name) {
            pointer = devices[i].deviceid;
            m_master = devices[i].attachment;  // the paired master keyboard
        }
    }
    XIFreeDeviceInfo(devices);
    // XTest sends through the XTest devices of the client pointer's master.
    if (pointer >= 0) XISetClientPointer(m_display, None, pointer);
    XSync(m_display, False);
}

XTestKeyboard::~XTestKeyboard() {
    if (!m_display) return;
    if (m_master >= 0) {
        // Removing the keyboard master also removes its paired pointer; any attached slaves are
        // left floating.
        XIRemoveMasterInfo remove{XIRemoveMaster, m_master, XIFloating, 0, 0};
        XIChangeHierarchy(m_display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    }
    XSync(m_display, False);
    XCloseDisplay(m_display);
}

void XTestKeyboard::send(const char* keysymName, bool press) {
    const KeySym keysym = XStringToKeysym(keysymName);
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    XTestFakeKeyEvent(m_display, code, press ? True : False, CurrentTime);
    XSync(m_display, False);
}

void XTestKeyboard::press(const char* keysymName) { send(keysymName, true); }
void XTestKeyboard::release(const char* keysymName) { send(keysymName, false); }
void XTestKeyboard::tap(const char* keysymName) {
    press(keysymName);
    release(keysymName);
}

bool XTestKeyboard::grab(const char* keysymName, unsigned int x11Modifiers) {
    const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysymName));
    XGrabKey(m_display, code, x11Modifiers, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    return true;
}

void XTestKeyboard::ungrab(const char* keysymName, unsigned int x11Modifiers) {
    const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysymName));
    XUngrabKey(m_display, code, x11Modifiers, DefaultRootWindow(m_display));
    XSync(m_display, False);
}

bool XTestKeyboard::numLockIsOn() {
    XkbStateRec state{};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    const unsigned int numLock = XkbKeysymToModifiers(m_display, XStringToKeysym("Num_Lock"));
    // A Num_Lock keysym bound to no modifier gives a mask of 0, reported as off.
    return numLock != 0 && (state.locked_mods & numLock) != 0;
}
