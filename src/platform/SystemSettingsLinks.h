#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Opens a pane of the desktop's own settings. A pane is offered only where a settings tool
// for it is installed; the tool is started with a fixed argument list, never through a shell.
class SystemSettingsLinks {
public:
    // voiceControl has no tool on Linux: the desktops offer no such feature.
    enum class Pane { sound, keyboard, voiceControl };
    struct Command {
        QString program;  // absolute path of the tool
        QStringList arguments;
        bool operator==(const Command&) const = default;
    };

    virtual ~SystemSettingsLinks() = default;

    // The desktop's settings tools, created on first use and never destroyed.
    static SystemSettingsLinks& shared();
    // Test seam: install another instance (not owned; nullptr goes back to the real one).
    static void setSharedForTesting(SystemSettingsLinks* links);

    // What would open the pane on this machine; none when no tool for it is installed.
    virtual std::optional<Command> command(Pane pane) const = 0;
    bool isAvailable(Pane pane) const { return command(pane).has_value(); }
    // Starts the tool without waiting for it; false when none exists or it cannot start.
    virtual bool open(Pane pane) = 0;
};

// The backend of this platform: looks for the tools in `searchPath` (the PATH folders when
// empty), preferring those of `desktop` (XDG_CURRENT_DESKTOP when empty).
SystemSettingsLinks* createPlatformSystemSettingsLinks(const QStringList& searchPath = {}, const QString& desktop = {});
