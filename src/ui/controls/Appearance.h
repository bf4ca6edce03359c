#pragma once

#include <QObject>
#include <QPalette>

// The application's light and dark looks (Fusion with palettes of ours), chosen by the
// setting "AppearanceMode": 1 light, 2 dark, any other value follows the desktop, whose
// scheme is read from the palette the platform gave the application at start-up. The
// chosen palette is the application palette, so every window changes at once; what sits
// on the desktop's own surfaces (the tray icon on the panel) takes the desktop's palette.
class Appearance : public QObject {
    Q_OBJECT
public:
    enum Mode { FollowDesktop = 0, Light = 1, Dark = 2 };

    // Sets the Fusion style, notes the desktop's scheme and applies the stored mode; then
    // follows changes of the setting. Call once, after the QApplication exists.
    static Appearance& install();
    // The installed instance, or nullptr before install().
    static Appearance* instance();

    static QPalette lightPalette();
    static QPalette darkPalette();
    // Whether a mode shows dark, given the desktop's scheme.
    static bool showsDark(qint64 mode, bool desktopIsDark);

    bool desktopIsDark() const;
    // The palette the platform gave the application at start-up, before ours replaced it.
    QPalette desktopPalette() const { return m_desktopPalette; }
    // Test seams: pretend the desktop uses this scheme (with our palette of that scheme) or
    // this palette, and apply again.
    void setDesktopIsDarkForTesting(bool dark);
    void setDesktopPaletteForTesting(const QPalette& palette);
    bool isDark() const;
    void apply();

signals:
    void schemeChanged(bool dark);

private:
    Appearance();
    QPalette m_desktopPalette;
    bool m_appliedDark = false;
    bool m_applied = false;
};
