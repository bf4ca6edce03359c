#pragma once

#include "platform/KeySynthesizer.h"

#include <QByteArray>
#include <memory>
#include <vector>

// The paste keystroke through the XTest extension, on a connection of its own to the X server.
// Under Wayland, XTest only reaches X11 windows, so a Wayland session counts as no
// way to paste.
class XTestKeySynthesizer : public KeySynthesizer {
public:
    // An empty display name means $DISPLAY.
    explicit XTestKeySynthesizer(QByteArray displayName = {});
    ~XTestKeySynthesizer() override;

    bool postPasteKeyDown(PasteKeystroke keystroke) override;
    bool postPasteKeyUp() override;
    PasteKeyRoute route() override;

private:
    struct Connection;
    bool connect();
    std::vector<unsigned char> keysOf(PasteKeystroke keystroke) const;

    QByteArray m_displayName;
    std::unique_ptr<Connection> m_connection;
    bool m_connectionFailed = false;
    std::vector<unsigned char> m_releasedModifiers;  // key codes let go of by the key-down half
    std::vector<unsigned char> m_pressedKeys;        // key codes pressed by the key-down half, in order
};
