/*
 * Runs a private xdg-desktop-portal frontend and the test backend as child processes on the
 * session bus, for the Wayland tests. start clears any portal already on the bus, writes the
 * backend's portal file into m_folder, starts the backend and waits for its "ready" line, then
 * starts the frontend. It returns true only once the portal name belongs to that frontend and its
 * GlobalShortcuts answer matches offersInterfaces. control and the helpers after it call the
 * backend's own D-Bus object directly. The destructor resumes, stops and waits for both processes
 * to release their names.
 */
#include "TestPortal.h"

#include "WaylandSession.h"
#include "support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>

#include <csignal>

namespace {
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kBackend = QStringLiteral("org.freedesktop.impl.portal.desktop.vellicortest");

bool owned(const QString& name) { return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value(); }

// Asks politely first; kill is the fallback after kPatience, followed by an unbounded wait.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(int(TestEnvironment::kPatience.count()))) {
        process.kill();
        process.waitForFinished();
    }
}
}  // namespace

TestPortal::~TestPortal() {
    // A frontend left stopped by pauseFrontend would not act on SIGTERM, so it is resumed before
    // stop.
    pauseFrontend(false);
    stop(m_frontend);
    stop(m_backend);
    // Waiting for both names to leave the bus keeps the next test's start from finding them still
    // owned.
    TestEnvironment::waitUntil([] { return !owned(kPortal) && !owned(kBackend); });
}

bool TestPortal::stopAnyPortal() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (owned(kPortal)) {
        const uint pid = bus->servicePid(kPortal).value();
        // A pid of 0 means none is known, and kill(0, ...) would signal this whole process group
        // instead.
        if (pid > 0) ::kill(pid_t(pid), SIGTERM);
    }
    return TestEnvironment::waitUntil([] { return !owned(kPortal); });
}

bool TestPortal::start(bool offersInterfaces) {
    if (!stopAnyPortal()) return false;
    // Without the backend's file the frontend offers neither interface (it would fall back
    // to any backend it finds for a desktop it does not know).
    if (offersInterfaces) {
        QFile source(QStringLiteral(VELLICOR_SOURCE_DIR "/tests/wayland/portal/vellicortest.portal"));
        QFile file(m_folder.filePath(QStringLiteral("vellicortest.portal")));
        if (!source.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly)) return false;
        // The UseIn value is rewritten to m_useIn, so the frontend chooses this backend for the
        // desktop named there.
        file.write(source.readAll().replace("UseIn=vellicortest", "UseIn=" + m_useIn.toUtf8()));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(WaylandSession::waylandDisplay()));
    environment.insert(QStringLiteral("VELLICOR_TEST_PORTAL_COMPONENTS"),
                       m_componentsFile.isEmpty() ? m_folder.filePath(QStringLiteral("components.json")) : m_componentsFile);
    m_backend.setProcessEnvironment(environment);
    m_backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!startBackend()) return false;

    // The backend's environment was already set from a copy, so these two entries reach only the
    // frontend.
    environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), m_folder.path());
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), m_desktopNames);
    m_frontend.setProcessEnvironment(environment);
    m_frontend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_frontend.start(QStringLiteral("/usr/libexec/xdg-desktop-portal"), QStringList());
    // Owned by our frontend, not one the bus started: asking the name anything before that
    // would make the bus start the system's own. Then ready: it answers for its interfaces as
    // it will for the application (a frontend just started may answer for all of them).
    return TestEnvironment::waitUntil([&] {
        if (m_frontend.state() == QProcess::NotRunning || !owned(kPortal)) return false;
        // Compared against our child's pid, so a portal started by the bus or left from elsewhere
        // does not count as ready.
        return QDBusConnection::sessionBus().interface()->servicePid(kPortal).value() == uint(m_frontend.processId());
    }) && TestEnvironment::waitUntil([&] {
        QDBusMessage get = QDBusMessage::createMethodCall(kPortal, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.portal.GlobalShortcuts") << QStringLiteral("version");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
        // When no interfaces are offered, readiness means the Get call fails rather than succeeds.
        return (reply.type() == QDBusMessage::ReplyMessage) == offersInterfaces;
    });
}

bool TestPortal::startBackend() {
    m_backend.start(QStringLiteral(TEST_PORTAL_PATH), QStringList());
    QByteArray output;
    return TestEnvironment::waitUntil([&] {
               // Output is accumulated because "ready" may arrive split over several reads.
               output += m_backend.readAllStandardOutput();
               // A backend that exits ends the wait early; the check after the wait then tells
               // this case apart from success.
               return output.contains("ready") || m_backend.state() == QProcess::NotRunning;
           }) &&
           output.contains("ready");
}

bool TestPortal::restartBackend() {
    if (m_backend.state() == QProcess::NotRunning) return false;
    m_backend.kill();
    m_backend.waitForFinished(int(TestEnvironment::kPatience.count()));
    // The new backend can only take the name once the killed one has released it.
    return TestEnvironment::waitUntil([] { return !owned(kBackend); }) && startBackend();
}

bool TestPortal::killFrontend() {
    if (m_frontend.state() == QProcess::NotRunning) return false;
    m_frontend.kill();
    m_frontend.waitForFinished(int(TestEnvironment::kPatience.count()));
    return TestEnvironment::waitUntil([] { return !owned(kPortal); });
}

void TestPortal::pauseFrontend(bool paused) {
    if (m_frontend.state() == QProcess::NotRunning) return;
    const pid_t pid = pid_t(m_frontend.processId());
    ::kill(pid, paused ? SIGSTOP : SIGCONT);
    if (!paused) return;
    // Stopped once the kernel says so: what is sent to it afterwards waits for it.
    TestEnvironment::waitUntil([pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // An unreadable file means the process is gone, which also ends the wait.
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        // The state letter follows the last ')' and a space, since the command name in parentheses
        // may itself contain ')': in "1234 (name) T 1 ...", end points at ')' and end + 2 gives
        // "T".
        return end > 0 && line.mid(end + 2, 1) == "T";
    });
}

QDBusMessage TestPortal::control(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kBackend, QStringLiteral("/org/vellicor/TestPortal"),
                                                       QStringLiteral("org.vellicor.TestPortal"), method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, int(TestEnvironment::kPatience.count()));
}

// Yields 0 when the reply has no first argument, including an error reply.
unsigned TestPortal::controlNumber(const QString& method) { return control(method).arguments().value(0).toUInt(); }

std::pair<QString, QString> TestPortal::boundShortcut() {
    const QDBusArgument list = control(QStringLiteral("BoundShortcuts")).arguments().value(0).value<QDBusArgument>();
    QString id, trigger;
    list.beginArray();
    // Only the first (id, trigger) structure is read; an empty list gives two empty strings.
    if (!list.atEnd()) {
        list.beginStructure();
        list >> id >> trigger;
        list.endStructure();
    }
    return {id, trigger};
}
