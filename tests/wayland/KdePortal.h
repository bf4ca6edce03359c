#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <optional>

// KDE Plasma's own GlobalShortcuts backend, as Debian ships it, without Plasma's compositor:
// kglobalaccel5 and xdg-desktop-portal-kde on the harness's X display, and the system's
// xdg-desktop-portal frontend choosing that backend for a KDE session, all on the harness's
// session bus. kglobalaccel keeps its shortcut components in the config folder it is given,
// as in ~/.config/kglobalshortcutsrc: a later start with the same folder is a new login. The
// shortcut files installed components bring (/usr/share/kglobalaccel/*.desktop: KRunner's
// Alt+Space where Plasma is installed) are kept out; a test adds its own.
class KdePortal {
public:
    // Why the backend cannot run here (its packages are not installed), or nothing.
    static std::optional<QString> missing();

    // `waylandDisplay`: a Plasma Wayland session's compositor (kwin), which the backend then
    // draws on, as its RemoteDesktop keyboard needs; else the backend draws on the X display.
    explicit KdePortal(QString configFolder, QByteArray waylandDisplay = {});
    ~KdePortal();
    // Starts the three and waits until the frontend answers for GlobalShortcuts.
    bool start();
    // Stops each by its process id and waits until their names are free.
    void stop();
    // An installed component's shortcut file (kglobalaccel/`name`), which kglobalaccel reads at
    // its next start, as it reads those in the system's data folders.
    bool installShortcutFile(const QString& name, const QByteArray& contents);
    // What the three wrote so far, for a failure's message.
    QString logs() const;
    // The stored shortcut components (kglobalshortcutsrc), once kglobalaccel wrote them.
    QString storedComponents() const;
    // Stops the frontend alone and starts it again; the backend and kglobalaccel keep what
    // they hold.
    bool restartFrontend();
    // The frontend stops answering and passing signals on (stopped, as by a debugger), and goes on.
    void pauseFrontend(bool paused);
    // The backend ends at once, as on its crash, and a new one takes its name, knowing none of
    // the old one's sessions, while the frontend stays; true once it has.
    bool crashBackend();
    // Sets the keys (Qt key codes; {0}: none) of shortcut `id` of `component` as the desktop's
    // Shortcuts settings do, through kglobalaccel's setForeignShortcut.
    static bool setKeys(const QString& component, const QString& id, const QList<int>& keys);
    // Clears the keys of shortcut `id` of `component` as the Shortcuts settings do: through
    // setForeignShortcutKeys (`sequences` true) or setForeignShortcut, with no key.
    static bool clearKeys(const QString& component, const QString& id, bool sequences);
    // Whether kglobalaccel listens for any key of `component` (it does while a portal session
    // of it is open); nothing when it does not answer.
    static std::optional<bool> listensFor(const QString& component);

private:
    bool launch(QProcess& process, const QString& program, const QStringList& arguments, const QString& name);
    bool frontendAnswers();

    QString m_configFolder;
    QByteArray m_waylandDisplay;
    QTemporaryDir m_portals;
    QTemporaryDir m_shortcutFiles;  // kglobalaccel's only data folder
    QProcessEnvironment m_environment;
    QProcess m_kglobalaccel;
    QProcess m_backend;
    QProcess m_frontend;
};
