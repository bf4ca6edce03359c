/*
 * Test helpers that drive a nested sway session whose sockets come from environment variables, by
 * running swaymsg, wl-copy, wl-paste and helper programs as child processes with that session's
 * environment and reading what they print. The free functions in WaylandSession build the
 * environment, find the focused window in sway's tree and read the clipboard. Each class owns one
 * QProcess that stays alive for the object's lifetime and is ended in its destructor. PasteWindow
 * starts a target window, waits for sway to give it the focus, then types numbered probes through
 * a SessionKeyboard until one arrives, and from then on received() returns only what came after
 * that probe. Waits go through TestEnvironment::waitUntil or kPatience and report a timeout as
 * false or nullopt.
 */
#include "WaylandSession.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

namespace WaylandSession {

// True only when the variable is set and non-empty; the three getters below return an empty array
// when theirs is unset.
bool isRunning() { return !qEnvironmentVariableIsEmpty("VELLICOR_TEST_WAYLAND_DISPLAY"); }
QByteArray waylandDisplay() { return qgetenv("VELLICOR_TEST_WAYLAND_DISPLAY"); }
QByteArray xwaylandDisplay() { return qgetenv("VELLICOR_TEST_XWAYLAND_DISPLAY"); }
QByteArray swaySocket() { return qgetenv("VELLICOR_TEST_SWAYSOCK"); }

// Starts from the system environment and overrides the display, socket and session type, so every
// child started with it connects to the test session rather than to whatever the test process
// inherited.
QProcessEnvironment environment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(waylandDisplay()));
    environment.insert(QStringLiteral("SWAYSOCK"), QString::fromLocal8Bit(swaySocket()));
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(xwaylandDisplay()));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    return environment;
}

// Returns standard output only when swaymsg exits within kPatience with exit code 0; a timeout or
// a non-zero exit gives nullopt.
std::optional<QByteArray> swaymsg(const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("swaymsg"), arguments);
    if (!process.waitForFinished(int(TestEnvironment::kPatience.count())) || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

namespace {
// Depth-first search of sway's tree through both tiled and floating children. On the focused node
// it returns the app_id of a native Wayland window, otherwise the X11 class from
// window_properties, otherwise an empty string, which still ends the search. It returns nullopt
// only when no node in the tree is focused.
std::optional<QString> focusedIn(const QJsonObject& node) {
    if (node.value(QStringLiteral("focused")).toBool()) {
        const QJsonValue appId = node.value(QStringLiteral("app_id"));
        if (appId.isString()) return appId.toString();
        const QJsonValue properties = node.value(QStringLiteral("window_properties"));
        if (properties.isObject()) return properties.toObject().value(QStringLiteral("class")).toString();
        return QString();
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
            if (const std::optional<QString> found = focusedIn(child.toObject())) return found;
    }
    return std::nullopt;
}
}  // namespace

std::optional<QString> focusedAppId() {
    const std::optional<QByteArray> tree = swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!tree) return std::nullopt;
    // Malformed JSON yields an empty object, so it comes back as nullopt, the same as a tree with
    // no focused window.
    return focusedIn(QJsonDocument::fromJson(*tree).object());
}

bool waitForFocus(const QString& appId) {
    // An optional holding no value never compares equal to appId, so this keeps polling until a
    // window is focused and carries that id.
    return TestEnvironment::waitUntil([&] { return focusedAppId() == appId; });
}

namespace {
// Replaces WAYLAND_DISPLAY so the clipboard can be read from a display other than the session's
// main one. --no-newline keeps the text exactly as offered; a non-zero exit or a timeout gives
// nullopt.
std::optional<QString> paste(const QByteArray& display, const QStringList& options) {
    QProcess process;
    QProcessEnvironment session = environment();
    session.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(display));
    process.setProcessEnvironment(session);
    process.start(QStringLiteral("wl-paste"), QStringList{QStringLiteral("--no-newline")} + options);
    if (!TestEnvironment::waitUntil([&] { return process.state() == QProcess::NotRunning; }) || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}
}  // namespace

std::optional<QString> pasteElsewhere(const QByteArray& display) { return paste(display, {}); }

std::optional<QString> pastePrimaryElsewhere() { return paste(waylandDisplay(), {QStringLiteral("--primary")}); }

// Runs the sway-session script for the folder and needs at least four output lines: Private is
// built from the first line and from the fourth read as a number. Lines two and three are ignored,
// and toLongLong gives 0 if the fourth line is not a number.
std::optional<Private> startPrivate(const QString& folder) {
    QProcess start;
    start.start(QStringLiteral(VELLICOR_SOURCE_DIR "/tools/sway-session"), {folder});
    if (!start.waitForFinished(int(TestEnvironment::kPatience.count())) || start.exitCode() != 0) return std::nullopt;
    const QList<QByteArray> lines = start.readAllStandardOutput().split('\n');
    if (lines.size() < 4) return std::nullopt;
    return Private{lines.at(0), lines.at(3).toLongLong()};
}

}  // namespace WaylandSession

// With --foreground, wl-copy keeps running for as long as it holds the selection, so killing it
// here withdraws the offer.
ForeignClipboard::~ForeignClipboard() {
    m_process.kill();
    m_process.waitForFinished();
}

bool ForeignClipboard::start(const QString& text, const QByteArray& display) {
    QProcessEnvironment environment = WaylandSession::environment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(display));
    m_process.setProcessEnvironment(environment);
    m_process.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), text});
    // True once wl-copy has started, which can be before its offer is visible to other clients.
    return m_process.waitForStarted();
}

// Sends the bytes on standard input, and closing the write channel marks the end of the data.
// Unlike start, this uses the session's own display.
bool ForeignClipboard::startWithBytes(const QByteArray& bytes) {
    m_process.setProcessEnvironment(WaylandSession::environment());
    m_process.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground")});
    if (!m_process.waitForStarted()) return false;
    m_process.write(bytes);
    m_process.closeWriteChannel();
    return true;
}

// Closing standard input gives the script the chance to exit on its own; it is killed only if it
// is still running after kPatienceMilliseconds.
ImageOwner::~ImageOwner() {
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds)) m_process.kill();
}

// Ready only once a separate wl-paste --list-types on the session lists image/tiff, because the
// process starting does not show that its offer is in place. Each poll runs a fresh wl-paste.
bool ImageOwner::start() {
    QProcessEnvironment environment = WaylandSession::environment();
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's own Python, which python3-gi extends.
    m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VELLICOR_SOURCE_DIR "/tests/wayland/gtk3_image_owner.py")});
    if (!m_process.waitForStarted()) return false;
    return TestEnvironment::waitUntil([&] {
        QProcess types;
        types.setProcessEnvironment(WaylandSession::environment());
        types.start(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
        // The result of this inner wait is ignored: if wl-paste is still running, its partial
        // output only makes that poll count as not ready.
        TestEnvironment::waitUntil([&] { return types.state() == QProcess::NotRunning; });
        return types.readAllStandardOutput().contains("image/tiff");
    });
}

bool ForeignClipboard::startPrimary(const QString& text) {
    m_process.setProcessEnvironment(WaylandSession::environment());
    m_process.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("--primary"), text});
    return m_process.waitForStarted();
}

ClipboardOwner::~ClipboardOwner() {
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds)) m_process.kill();
}

// Tries up to 10 times. Each attempt clears the collected output, starts the owner and gathers
// standard output until it contains "offered\n" or "error", or the process exits. Only "offered\n"
// counts as success; otherwise the process is killed and started again.
bool ClipboardOwner::start(const QStringList& arguments) {
    // The tool is a client of the compositor too: an offer of thousands of types comes back to
    // it in one burst, which can cost it its own connection. It tries again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        m_output.clear();
        m_process.setProcessEnvironment(WaylandSession::environment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(TEST_CLIPBOARD_OWNER_PATH), arguments);
        if (TestEnvironment::waitUntil([&] {
                // Output arrives in pieces, so it is accumulated, and a marker split across two
                // reads is still found.
                m_output += m_process.readAllStandardOutput();
                return m_output.contains("offered\n") || m_output.contains("error") ||
                       m_process.state() == QProcess::NotRunning;
            }) && m_output.contains("offered\n"))
            return true;
        m_process.kill();
        m_process.waitForFinished();
    }
    return false;
}

// Every line of the form "read X" yields X. Because m_output is only ever appended to after start,
// each call returns every read reported since then, including those already returned.
QStringList ClipboardOwner::reads() {
    m_output += m_process.readAllStandardOutput();
    QStringList types;
    for (const QByteArray& line : m_output.split('\n'))
        if (line.startsWith("read ")) types.append(QString::fromUtf8(line.mid(5)));
    return types;
}

SessionKeyboard::~SessionKeyboard() {
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(int(TestEnvironment::kPatience.count()))) m_process.kill();
}

// Ready when the helper prints "ready\n"; if it exits before that, this returns false.
bool SessionKeyboard::start(const QByteArray& display) {
    QProcessEnvironment environment = WaylandSession::environment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(display));
    m_process.setProcessEnvironment(environment);
    m_process.start(QStringLiteral(TEST_KEYS_PATH), QStringList());
    return TestEnvironment::waitUntil([&] {
        m_output += m_process.readAllStandardOutput();
        return m_output.contains("ready\n") || m_process.state() == QProcess::NotRunning;
    }) && m_output.contains("ready\n");
}

// One command per line. The output is cleared first so the reply is this command's own. Success
// needs the reply to start with "ok\n", and an exit counts as failure.
bool SessionKeyboard::send(const QString& command) {
    m_output.clear();
    m_process.write(command.toUtf8() + '\n');
    return TestEnvironment::waitUntil([&] {
        m_output += m_process.readAllStandardOutput();
        return m_output.contains('\n') || m_process.state() == QProcess::NotRunning;
    }) && m_output.startsWith("ok\n");
}

// Only the terminal kinds set m_file, to the file their shell writes into.
PasteWindow::~PasteWindow() {
    m_process.kill();
    m_process.waitForFinished();
    if (!m_file.isEmpty()) QFile::remove(m_file);
}

// These are compared with what focusedIn reads from sway's tree: the app_id of a Wayland window,
// or the X11 class for xterm and the XWayland field.
QString PasteWindow::appId() const {
    switch (m_kind) {
    case Kind::foot: return QStringLiteral("foot");
    case Kind::textField: return QStringLiteral("paste_target");
    case Kind::gtk3Field: return QStringLiteral("gtk3_field");
    case Kind::xwaylandGtk3Field: return QStringLiteral("Gtk3_field.py");  // its X11 class
    case Kind::xterm: return QStringLiteral("XTerm");
    }
    return {};
}

bool PasteWindow::start(Kind kind, SessionKeyboard& keyboard, const QByteArray& display, const QStringList& options) {
    m_kind = kind;
    QProcessEnvironment environment = WaylandSession::environment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(display));
    if (kind == Kind::foot || kind == Kind::xterm) {
        m_file = QDir::temp().filePath(QStringLiteral("terminal-%1.txt").arg(QUuid::createUuid().toString(QUuid::Id128)));
        // Raw mode: each byte reaches the file at once, a paste without a newline too.
        const QString script = QStringLiteral("stty raw -echo; exec cat > '%1'").arg(m_file);
        m_process.setProcessEnvironment(environment);
        if (kind == Kind::foot)
            m_process.start(QStringLiteral("foot"), {QStringLiteral("--app-id=foot"), QStringLiteral("sh"),
                                                     QStringLiteral("-c"), script});
        else
            m_process.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    } else if (kind == Kind::textField) {
        environment.insert(QStringLiteral("PASTE_TARGET_PLATFORM"), QStringLiteral("wayland"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(PASTE_TARGET_PATH), options);
    } else {
        // Both GTK3 kinds run the same script; GDK_BACKEND decides whether it appears natively or
        // through XWayland, and so whether sway reports it by app_id or by X11 class.
        environment.insert(QStringLiteral("GDK_BACKEND"),
                           kind == Kind::gtk3Field ? QStringLiteral("wayland") : QStringLiteral("x11"));
        m_process.setProcessEnvironment(environment);
        // Debian's own Python, which python3-gi extends (not one a user put first on PATH).
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(VELLICOR_SOURCE_DIR "/tests/wayland/gtk3_field.py")} + options);
    }
    if (!WaylandSession::waitForFocus(appId())) {
        qWarning("PasteWindow: %s never had the focus", qPrintable(appId()));
        return false;
    }
    // Focus in sway's tree comes before the window's keyboard is ready, and keys typed before it
    // is are lost (on a busy machine, a terminal's too): a probe that arrives proves it. Probes go
    // until one arrives, each numbered, and what came up to the last one seen is cut off.
    QElapsedTimer probing;
    probing.start();
    // The loop is bounded by kPatienceMilliseconds, not by a count of attempts. The numbers keep
    // each probe distinct, so only the current one is looked for. For example, if "probe1end"
    // arrives late and "probe2end" is found in "probe1endprobe2end", m_probeLength becomes 9 + 9 =
    // 18.
    for (int attempt = 1; probing.elapsed() < TestEnvironment::kPatienceMilliseconds; ++attempt) {
        const QString probe = QStringLiteral("probe%1end").arg(attempt);
        if (!keyboard.send(QStringLiteral("type ") + probe)) return false;
        // Each probe gets three seconds before another one is typed.
        if (TestEnvironment::waitUntil([&] { return received().contains(probe); }, std::chrono::seconds(3))) {
            m_probeLength = received().indexOf(probe) + probe.size();
            return true;
        }
    }
    qWarning("PasteWindow: no probe typed into %s arrived", qPrintable(appId()));
    return false;
}

// Terminals read their whole file again on each call. The other kinds print "TEXT <base64>" lines,
// and only the last one is kept, as the field's current content; m_lastText keeps it when no new
// line has come. The first m_probeLength characters are then dropped, so the probes typed in start
// are never returned.
QString PasteWindow::received() {
    QString all;
    if (m_kind == Kind::foot || m_kind == Kind::xterm) {
        QFile file(m_file);
        if (file.open(QIODevice::ReadOnly)) all = QString::fromUtf8(file.readAll());
    } else {
        m_output += m_process.readAllStandardOutput();
        for (const QByteArray& line : m_output.split('\n'))
            if (line.startsWith("TEXT ")) m_lastText = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        all = m_lastText;
    }
    return all.mid(m_probeLength);
}

bool PasteWindow::waitFor(const QString& text) {
    // Uses waitUntil's default timeout, and the text only needs to appear somewhere after the
    // probe.
    return TestEnvironment::waitUntil([&] { return received().contains(text); });
}
