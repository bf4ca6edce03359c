/*
 * Sends paste keystrokes as keysyms through a mutter remote-desktop session on the bus at the
 * given address. prepare creates and starts one session, stores its path and taps Shift;
 * postPasteKeyDown calls prepare, then presses the keystroke's keys in order, remembering each one
 * sent, and postPasteKeyUp releases those in reverse. route reports none until a session exists,
 * and the destructor stops the session and drops the named connection.
 */
#include "MutterRemoteDesktopKeys.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <X11/keysym.h>

namespace {
const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
}  // namespace

// The connection is named so the destructor can disconnect it by that name; if it fails, prepare
// returns early and no session is ever made.
MutterRemoteDesktopKeys::MutterRemoteDesktopKeys(const QString& busAddress)
    : m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("vellicor-test-mutter"))) {}

MutterRemoteDesktopKeys::~MutterRemoteDesktopKeys() {
    if (!m_session.isEmpty())
        m_bus.call(QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("Stop")));
    QDBusConnection::disconnectFromBus(QStringLiteral("vellicor-test-mutter"));
}

void MutterRemoteDesktopKeys::prepare() {
    // Once a session exists, later calls do nothing, so the Shift tap happens once per object.
    if (!m_session.isEmpty() || !m_bus.isConnected()) return;
    const QDBusReply<QDBusObjectPath> made = m_bus.call(QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kService, QStringLiteral("CreateSession")));
    if (!made.isValid()) return;
    const QDBusMessage started = m_bus.call(
        QDBusMessage::createMethodCall(kService, made.value().path(), kSessionInterface, QStringLiteral("Start")));
    if (started.type() != QDBusMessage::ReplyMessage) return;
    // The path is kept only after Start replied, so a session that was created but not started
    // leaves route() at none and postPasteKeyDown failing.
    m_session = made.value().path();
    // Mutter gives the seat this keyboard with its first key, which no window gets: a tap of
    // Shift now, as a user's keyboard has been typed on before a paste.
    press(XK_Shift_L, true);
    press(XK_Shift_L, false);
}

// Sends the keysym and its up/down state; true only when the bus answers with a reply, not an
// error.
bool MutterRemoteDesktopKeys::press(unsigned keysym, bool down) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, m_session, kSessionInterface,
                                                       QStringLiteral("NotifyKeyboardKeysym"));
    call << keysym << down;
    return m_bus.call(call).type() == QDBusMessage::ReplyMessage;
}

bool MutterRemoteDesktopKeys::postPasteKeyDown(PasteKeystroke keystroke) {
    prepare();
    if (m_session.isEmpty()) return false;
    std::vector<unsigned> keys;
    switch (keystroke) {
    case PasteKeystroke::controlV: keys = {XK_Control_L, XK_v}; break;
    case PasteKeystroke::controlShiftV: keys = {XK_Control_L, XK_Shift_L, XK_V}; break;
    case PasteKeystroke::shiftInsert: keys = {XK_Shift_L, XK_Insert}; break;
    }
    // Stops at the first key that fails; keys already down stay in m_pressed, so postPasteKeyUp
    // still releases them.
    for (unsigned keysym : keys) {
        if (!press(keysym, true)) return false;
        m_pressed.push_back(keysym);
    }
    return true;
}

bool MutterRemoteDesktopKeys::postPasteKeyUp() {
    bool sent = true;
    while (!m_pressed.empty()) {
        // press is called before && sent, so a failure never skips releasing the remaining keys;
        // for controlShiftV the order is V, Shift, Control.
        sent = press(m_pressed.back(), false) && sent;
        m_pressed.pop_back();
    }
    return sent;
}
