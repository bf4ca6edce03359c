// The settings tools of the common Linux desktops, found on PATH and started directly.
#include "platform/SystemSettingsLinks.h"

#include "platform/KeyringDesktopNames.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtGlobal>
#include <vector>

namespace {
struct Candidate {
    SystemSettingsLinks::Pane pane;
    const char* desktop;  // the XDG_CURRENT_DESKTOP name it belongs to; empty for any desktop
    const char* program;
    QStringList arguments;
};

// In order of preference within a desktop; tools of the running desktop come first.
const std::vector<Candidate>& candidates() {
    using Pane = SystemSettingsLinks::Pane;
    static const auto* table = new std::vector<Candidate>{
        {Pane::sound, "GNOME", "gnome-control-center", {QStringLiteral("sound")}},
        {Pane::sound, "KDE", "systemsettings", {QStringLiteral("kcm_pulseaudio")}},
        {Pane::sound, "KDE", "systemsettings5", {QStringLiteral("kcm_pulseaudio")}},
        {Pane::sound, "X-Cinnamon", "cinnamon-settings", {QStringLiteral("sound")}},
        {Pane::sound, "MATE", "mate-volume-control", {}},
        {Pane::sound, "LXQt", "pavucontrol-qt", {}},
        {Pane::sound, "", "pavucontrol", {}},
        {Pane::sound, "", "pavucontrol-qt", {}},
        {Pane::keyboard, "GNOME", "gnome-control-center", {QStringLiteral("keyboard")}},
        {Pane::keyboard, "KDE", "systemsettings", {QStringLiteral("kcm_keys")}},
        {Pane::keyboard, "KDE", "systemsettings5", {QStringLiteral("kcm_keys")}},
        {Pane::keyboard, "X-Cinnamon", "cinnamon-settings", {QStringLiteral("keyboard")}},
        {Pane::keyboard, "XFCE", "xfce4-keyboard-settings", {}},
        {Pane::keyboard, "MATE", "mate-keyboard-properties", {}},
        {Pane::keyboard, "LXQt", "lxqt-config-input", {}},
    };
    return *table;
}

class DesktopSettingsLinks final : public SystemSettingsLinks {
public:
    DesktopSettingsLinks(QStringList searchPath, QString desktop)
        : m_searchPath(std::move(searchPath)), m_desktops(desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {}

    std::optional<Command> command(Pane pane) const override {
        // First the running desktop's own tools, then the tools that serve any desktop. A
        // tool of another desktop is never started: it may not work outside its session.
        for (const bool own : {true, false}) {
            for (const Candidate& candidate : candidates()) {
                if (candidate.pane != pane) continue;
                const QString desktop = QString::fromLatin1(candidate.desktop);
                if (own != !desktop.isEmpty()) continue;
                if (own && !m_desktops.contains(desktop, Qt::CaseInsensitive)) continue;
                const QString program = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program), m_searchPath);
                if (!program.isEmpty()) return Command{program, candidate.arguments};
            }
        }
        return std::nullopt;
    }

    bool open(Pane pane) override {
        const std::optional<Command> found = command(pane);
        if (!found) return false;
        QProcess settings;
        settings.setProgram(found->program);
        settings.setArguments(found->arguments);
        settings.setProcessEnvironment(KeyringDesktopNames::forChildProcesses());
        return settings.startDetached();
    }

private:
    QStringList m_searchPath;
    QStringList m_desktops;
};
}  // namespace

SystemSettingsLinks* createPlatformSystemSettingsLinks(const QStringList& searchPath, const QString& desktop) {
    return new DesktopSettingsLinks(searchPath,
                                    desktop.isEmpty() ? qEnvironmentVariable("XDG_CURRENT_DESKTOP") : desktop);
}
