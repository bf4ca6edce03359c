#pragma once

#include "platform/KeySynthesizer.h"

#include <QDBusConnection>
#include <QString>
#include <vector>

// The paste keys as GNOME's desktop portal sends them: through mutter's own remote-desktop
// interface (org.gnome.Mutter.RemoteDesktop) on the bus of the test's mutter, whose keyboard
// reaches the Wayland window with the focus. It stands in for the portal, whose GNOME backend
// asks the user first; its keyboard exists from prepare() on, as a seat's keyboard does.
class MutterRemoteDesktopKeys : public KeySynthesizer {
public:
    explicit MutterRemoteDesktopKeys(const QString& busAddress);
    ~MutterRemoteDesktopKeys() override;

    void prepare() override;
    bool postPasteKeyDown(PasteKeystroke keystroke) override;
    bool postPasteKeyUp() override;
    PasteKeyRoute route() override { return m_session.isEmpty() ? PasteKeyRoute::none : PasteKeyRoute::portalGranted; }

private:
    bool press(unsigned keysym, bool down);

    QDBusConnection m_bus;
    QString m_session;
    std::vector<unsigned> m_pressed;
};
