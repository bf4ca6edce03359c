/*
 * Runs KDE's GlobalShortcuts stack as child processes on the session bus and drives kglobalaccel
 * over D-Bus to set, clear or query shortcuts. start() first ends whatever holds the three bus
 * names, then launches kglobalaccel, the backend and the frontend in that order, each launch
 * waiting until its own child owns its name. m_environment is shared by all launches and rewritten
 * between them, so each child gets the environment as it stood when it was launched. m_portals
 * holds the copied portal file and the logs that logs() reads back.
 */
#include "KdePortal.h"

#include "TestPortal.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <csignal>

// kglobalaccel's form of a key sequence: a structure holding its key codes, (ai).
struct KeySequence {
    // Qt key codes of one sequence, sent as the structure's only field, so the D-Bus signature is
    // (ai).
    QList<int> keys;
};
// Lets QVariant::fromValue and qDBusRegisterMetaType take KeySequence and lists of it.
Q_DECLARE_METATYPE(KeySequence)

QDBusArgument& operator<<(QDBusArgument& argument, const KeySequence& sequence) {
    // The structure brackets make the list marshal as (ai) rather than a bare ai; operator>> has
    // to mirror them exactly.
    argument.beginStructure();
    argument << sequence.keys;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, KeySequence& sequence) {
    argument.beginStructure();
    argument >> sequence.keys;
    argument.endStructure();
    return argument;
}

namespace {
const QString kAccel = QStringLiteral("org.kde.kglobalaccel");
const QString kBackendName = QStringLiteral("org.freedesktop.impl.portal.desktop.kde");
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalFile = QStringLiteral("/usr/share/xdg-desktop-portal/portals/kde.portal");

// A failed bus query yields a default reply value, here false, so an unanswered name counts as
// free.
bool owned(const QString& name) { return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value(); }

bool ownedBy(const QString& name, const QProcess& process) {
    // True only when the name's owner has this process's id, so a copy the bus started itself, or
    // one left over, never counts as this launch's success.
    return process.state() != QProcess::NotRunning && owned(name) &&
           QDBusConnection::sessionBus().interface()->servicePid(name).value() == uint(process.processId());
}

// A copy the bus started on its own, or one a test before left behind: ended by its id.
bool stopOwnerOf(const QString& name) {
    if (owned(name)) {
        // A failed servicePid query yields 0; the guard keeps kill(0, …) from signalling this
        // whole process group.
        const uint pid = QDBusConnection::sessionBus().interface()->servicePid(name).value();
        if (pid > 0) ::kill(pid_t(pid), SIGTERM);
    }
    // Also true at once when nobody held the name.
    return TestEnvironment::waitUntil([&] { return !owned(name); });
}

// Debian keeps the backend in its multiarch libexec folder.
QString backendProgram() {
    // Tries each folder under /usr/lib in turn, e.g.
    // /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde; the first that exists wins.
    for (const QString& folder : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = QStringLiteral("/usr/lib/%1/libexec/xdg-desktop-portal-kde").arg(folder);
        if (QFile::exists(path)) return path;
    }
    const QString plain = QStringLiteral("/usr/libexec/xdg-desktop-portal-kde");
    // An empty result is what missing() reports as the backend not being installed.
    return QFile::exists(plain) ? plain : QString();
}
}  // namespace

// Checks run in order and only the first failing reason is returned.
std::optional<QString> KdePortal::missing() {
    if (QStandardPaths::findExecutable(QStringLiteral("kglobalaccel5")).isEmpty())
        return QStringLiteral("kglobalaccel5 is not installed (package libkf5globalaccel-bin)");
    if (backendProgram().isEmpty() || !QFile::exists(kPortalFile))
        return QStringLiteral("KDE's portal backend is not installed (package xdg-desktop-portal-kde)");
    if (!QFile::exists(QStringLiteral("/usr/libexec/xdg-desktop-portal")))
        return QStringLiteral("the xdg-desktop-portal frontend is not installed");
    // kglobalaccel is started with the xcb platform, so it needs an X display.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return QStringLiteral("no X display to grab keys on");
    return std::nullopt;
}

KdePortal::KdePortal(QString configFolder, QByteArray waylandDisplay)
    : m_configFolder(std::move(configFolder)), m_waylandDisplay(std::move(waylandDisplay)) {
    // The frontend later reads portal files from this folder (XDG_DESKTOP_PORTAL_DIR), where
    // kde.portal is the only one.
    QFile::copy(kPortalFile, m_portals.filePath(QStringLiteral("kde.portal")));
}

KdePortal::~KdePortal() { stop(); }

bool KdePortal::launch(QProcess& process, const QString& program, const QStringList& arguments, const QString& name) {
    // Whatever start() has put in m_environment at the moment of the call is what this child gets.
    process.setProcessEnvironment(m_environment);
    // Their chatter goes to a file beside the portal file (the backend logs every call).
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps one log across restarts from restartFrontend and crashBackend.
    process.setStandardOutputFile(m_portals.filePath(name + QStringLiteral(".log")), QIODevice::Append);
    process.start(program, arguments);
    // The wait ends early if the child exits; the second ownedBy check then decides, so a child
    // that died fails without waiting out the whole patience.
    return TestEnvironment::waitUntil([&] { return ownedBy(name, process) || process.state() == QProcess::NotRunning; }) &&
           ownedBy(name, process);
}

// Ready once it answers for GlobalShortcuts as it will for the application.
bool KdePortal::frontendAnswers() {
    return TestEnvironment::waitUntil([] {
        QDBusMessage get = QDBusMessage::createMethodCall(kPortal, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.portal.GlobalShortcuts") << QStringLiteral("version");
        // Without this the call could make the bus activate a portal of its own instead of asking
        // the one launched here.
        get.setAutoStartService(false);
        return QDBusConnection::sessionBus().call(get).type() == QDBusMessage::ReplyMessage;
    });
}

bool KdePortal::start() {
    // The names must be free first, or the launched children could not take them and ownedBy would
    // never hold.
    if (!TestPortal::stopAnyPortal() || !stopOwnerOf(kBackendName) || !stopOwnerOf(kAccel)) return false;
    QDir().mkpath(m_configFolder);
    // Both draw on the X display: kglobalaccel grabs the keys there.
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_configFolder);
    m_environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    // kglobalaccel sees only the test's shortcut files: a key the test expects free is free
    // whatever else is installed.
    const QProcessEnvironment session = m_environment;
    // Only kglobalaccel is confined to the test's data folders: the environment saved just before
    // is restored right after its launch, so the backend and frontend see the system's.
    m_environment.insert(QStringLiteral("XDG_DATA_DIRS"), m_shortcutFiles.path());
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_shortcutFiles.filePath(QStringLiteral("home")));
    const bool accelStarted = launch(m_kglobalaccel, QStringLiteral("kglobalaccel5"), {}, kAccel);
    m_environment = session;
    if (!accelStarted) return false;
    // With a compositor given, the backend and the later frontend draw on it and lose DISPLAY;
    // kglobalaccel has already started on X.
    if (!m_waylandDisplay.isEmpty()) {
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(m_waylandDisplay));
        m_environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        m_environment.remove(QStringLiteral("DISPLAY"));
    }
    if (!launch(m_backend, backendProgram(), {}, kBackendName)) return false;
    // Set after the backend's launch, so only the frontend reads portals from m_portals.
    m_environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), m_portals.path());
    return launch(m_frontend, QStringLiteral("/usr/libexec/xdg-desktop-portal"), {QStringLiteral("-r")}, kPortal) &&
           frontendAnswers();
}

bool KdePortal::restartFrontend() {
    TestEnvironment::stopProcess(m_frontend);
    // The old frontend's name has to be released before a new one can take it.
    if (!TestEnvironment::waitUntil([] { return !owned(kPortal); })) return false;
    return launch(m_frontend, QStringLiteral("/usr/libexec/xdg-desktop-portal"), {QStringLiteral("-r")}, kPortal) &&
           frontendAnswers();
}

bool KdePortal::setKeys(const QString& component, const QString& id, const QList<int>& keys) {
    QDBusMessage set = QDBusMessage::createMethodCall(kAccel, QStringLiteral("/kglobalaccel"),
                                                      QStringLiteral("org.kde.KGlobalAccel"),
                                                      QStringLiteral("setForeignShortcut"));
    // Registering QList<int> lets the variant marshal as ai.
    qDBusRegisterMetaType<QList<int>>();
    // Four strings identify the shortcut, then the keys as ai, e.g. {0} for none.
    set << QStringList{component, id, component, QString()} << QVariant::fromValue(keys);
    set.setAutoStartService(false);
    return QDBusConnection::sessionBus().call(set).type() == QDBusMessage::ReplyMessage;
}

void KdePortal::pauseFrontend(bool paused) {
    // A stopped QProcess reports id 0, so the guard keeps a signal from going to this whole
    // process group.
    if (m_frontend.state() != QProcess::NotRunning) ::kill(pid_t(m_frontend.processId()), paused ? SIGSTOP : SIGCONT);
}

bool KdePortal::crashBackend() {
    // Fails without acting unless the backend is ours and the frontend runs.
    if (!ownedBy(kBackendName, m_backend) || m_frontend.state() == QProcess::NotRunning) return false;
    // The new backend is started here, with the session's environment, as a Plasma session's
    // bus does: the harness's bus would start one without XDG_CURRENT_DESKTOP=KDE, which then
    // offers no shortcuts. The frontend waits meanwhile, so that nothing it is asked for makes
    // the bus start that one first.
    pauseFrontend(true);
    ::kill(pid_t(m_backend.processId()), SIGKILL);
    // Collects the killed child so m_backend can be started again.
    m_backend.waitForFinished(TestEnvironment::kPatienceMilliseconds);
    // The new backend can only take the name once the old one's is released; the frontend is
    // resumed whether or not the restart worked.
    const bool restarted = TestEnvironment::waitUntil([] { return !owned(kBackendName); }) &&
                           launch(m_backend, backendProgram(), {}, kBackendName);
    pauseFrontend(false);
    return restarted;
}

bool KdePortal::clearKeys(const QString& component, const QString& id, bool sequences) {
    QDBusMessage set = QDBusMessage::createMethodCall(
        kAccel, QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
        sequences ? QStringLiteral("setForeignShortcutKeys") : QStringLiteral("setForeignShortcut"));
    set << QStringList{component, id, component, QString()};
    // No key: an empty list of key sequences, a(ai), or of key codes, ai.
    qDBusRegisterMetaType<KeySequence>();
    qDBusRegisterMetaType<QList<KeySequence>>();
    qDBusRegisterMetaType<QList<int>>();
    // With sequences true the payload is an empty a(ai), else an empty ai, matching the method
    // chosen above.
    set << (sequences ? QVariant::fromValue(QList<KeySequence>()) : QVariant::fromValue(QList<int>()));
    set.setAutoStartService(false);
    return QDBusConnection::sessionBus().call(set).type() == QDBusMessage::ReplyMessage;
}

std::optional<bool> KdePortal::listensFor(const QString& component) {
    QDBusMessage ask = QDBusMessage::createMethodCall(kAccel, QStringLiteral("/component/") + component,
                                                      QStringLiteral("org.kde.kglobalaccel.Component"),
                                                      QStringLiteral("isActive"));
    ask.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(ask);
    // Nothing unless the reply is a normal one carrying exactly one argument.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return std::nullopt;
    return reply.arguments().at(0).toBool();
}

void KdePortal::stop() {
    // Frontend first, then backend, then kglobalaccel: the reverse of start().
    TestEnvironment::stopProcess(m_frontend);
    TestEnvironment::stopProcess(m_backend);
    // One the bus started after a crash of ours.
    stopOwnerOf(kBackendName);
    TestEnvironment::stopProcess(m_kglobalaccel);
    // The wait's result is ignored; stop() has no way to report names still held.
    TestEnvironment::waitUntil([] { return !owned(kPortal) && !owned(kBackendName) && !owned(kAccel); });
}

bool KdePortal::installShortcutFile(const QString& name, const QByteArray& contents) {
    // kglobalaccel looks for shortcut files under kglobalaccel/ in its data folders, and this is
    // its only one.
    QDir(m_shortcutFiles.path()).mkpath(QStringLiteral("kglobalaccel"));
    QFile file(m_shortcutFiles.filePath(QStringLiteral("kglobalaccel/") + name));
    // True only when every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QString KdePortal::logs() const {
    QString all;
    for (const QString& name : {kAccel, kBackendName, kPortal}) {
        QFile file(m_portals.filePath(name + QStringLiteral(".log")));
        // Keeps the last 4000 bytes of each log: a 10000-byte log is read from offset 6000; a log
        // that cannot be opened is skipped.
        constexpr qint64 kEnd = 4000;
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.seek(std::max<qint64>(0, file.size() - kEnd));
        all += QStringLiteral("%1: %2\n").arg(name, QString::fromUtf8(file.read(kEnd)));
    }
    return all;
}

QString KdePortal::storedComponents() const {
    QFile file(m_configFolder + QStringLiteral("/kglobalshortcutsrc"));
    constexpr qint64 kLargest = 1 << 20;
    // Empty when the file cannot be opened or exceeds 1 MiB (1 << 20 bytes).
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargest) return {};
    return QString::fromUtf8(file.read(kLargest));
}
