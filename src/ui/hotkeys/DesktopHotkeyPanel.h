#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
namespace PreferencesStyle {
class ToneLabel;
}

// Where the desktop owns the keys (Wayland), what it made of the hotkey: the trigger it bound,
// why it did not, or the commands (and, for sway, the configuration lines) to bind to a key in
// its settings, as text to select and copy; where it bound nothing, those commands beside the
// way to ask it again. On X11, where the application grabs the key itself, shown only where the
// system refused the combination (another program holds it), with the reason in orange.
// Redrawn whenever the hotkey manager reports a change.
class DesktopHotkeyPanel : public QWidget {
    Q_OBJECT
public:
    explicit DesktopHotkeyPanel(QWidget* parent = nullptr);

    // For tests: what the panel shows.
    QString statusText() const;
    QString commandText() const;
    QString configurationText() const;
    bool offersAskAgain() const;

private:
    void redraw();

    PreferencesStyle::ToneLabel* m_status;
    QLabel* m_commandsTitle;
    QLabel* m_commands;
    QLabel* m_commandNote;  // how to bind the commands, where that is more than "on a key"
    QLabel* m_configurationTitle;
    QLabel* m_configuration;
    QPushButton* m_askAgain;
};
