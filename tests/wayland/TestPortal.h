#pragma once

#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>
#include <utility>

// The real xdg-desktop-portal frontend of the system, started for one test with the test
// backend (vellicor-test-portal) behind it, both on the harness's session bus. The backend
// grants or refuses what the test says, sends the shortcut signals the test asks for and
// types RemoteDesktop keys into the harness's sway.
class TestPortal {
public:
    ~TestPortal();
    // With `offersInterfaces` false, the frontend runs without the backend's interfaces: a
    // desktop whose portal has neither global shortcuts nor remote desktop.
    bool start(bool offersInterfaces = true);
    // The file the backend keeps Plasma's shortcut components in; by default one of this
    // portal's own. Set before start(): a portal started later with the same file finds them.
    void setComponentsFile(const QString& path) { m_componentsFile = path; }
    // The frontend runs on the desktop `desktopNames` (XDG_CURRENT_DESKTOP), and the backend's
    // file names it for `useIn` (its UseIn); by default both "vellicortest". Set before start().
    void setDesktop(const QString& desktopNames, const QString& useIn) {
        m_desktopNames = desktopNames;
        m_useIn = useIn;
    }
    // The folder the frontend reads the backend's file from (its XDG_DESKTOP_PORTAL_DIR).
    QString backendFilesFolder() const { return m_folder.path(); }
    // The backend ends at once, as on a crash, and a new one takes its name, knowing none of
    // the sessions of the old one (the frontend still lists them); true once it has.
    bool restartBackend();
    // The frontend ends at once, as on a crash, and its name leaves the bus; true once it has.
    bool killFrontend();
    // The frontend stops answering (stopped, as by a debugger or a hung desktop; returns once it
    // is), and goes on.
    void pauseFrontend(bool paused);
    // A call of the backend's control interface; its reply.
    QDBusMessage control(const QString& method, const QVariantList& arguments = {});
    unsigned controlNumber(const QString& method);
    // The id and preferred trigger of the shortcut the desktop was last asked to bind.
    std::pair<QString, QString> boundShortcut();

    // Ends whichever process owns the portal's name on the bus (one the bus started, or one
    // of a test before), and waits until the name is free.
    static bool stopAnyPortal();

private:
    bool startBackend();

    QTemporaryDir m_folder;
    QString m_componentsFile;
    QString m_desktopNames = QStringLiteral("vellicortest");
    QString m_useIn = QStringLiteral("vellicortest");
    QProcess m_backend;
    QProcess m_frontend;
};
