/*
 * Drives real X11 clipboard clients as child processes for tests: xclip as a foreign owner and
 * reader, a scripted selection owner, a GTK image owner, paste fields, terminals and a clipboard
 * watcher, plus raw Xlib for input focus and held keys. Every owner goes through takeOver, which
 * starts the child, polls until the selection visibly belongs to it, then waits for Qt's own
 * clipboard-change signal. Helpers that follow a child accumulate its stdout in a buffer and parse
 * line records such as "owned", "lost", "read <type>", "READY" and "TEXT <base64>". Destructors
 * kill and reap any child still running.
 */
#include "ClipboardTools.h"

#include "SelectionOwnerBytes.h"
#include "support/TestEnvironment.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <functional>
// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;

namespace ClipboardTools {

namespace {
// Any value other than primary maps to clipboard, the name xclip's -selection option expects.
QString xclipName(Selection selection) {
    return selection == Selection::primary ? QStringLiteral("primary") : QStringLiteral("clipboard");
}

// Runs a short-lived helper to its end; false when it failed.
bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    // On timeout the child is killed and reaped so no process outlives the call, and its output is
    // not read.
    if (!process.waitForFinished(TestEnvironment::kPatienceMilliseconds)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output) *output = process.readAllStandardOutput();
    // A crash or a nonzero exit code counts as failure even when output was captured.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
}  // namespace

// An empty target leaves -t off, so xclip asks for its default type. The result is nullopt on
// timeout, crash or nonzero exit (no owner, or the owner refuses the target); otherwise it is
// stdout, which may be empty.
std::optional<QByteArray> readClipboard(const QString& target, Selection selection) {
    QProcess xclip;
    QStringList arguments{QStringLiteral("-o"), QStringLiteral("-selection"), xclipName(selection)};
    if (!target.isEmpty()) arguments << QStringLiteral("-t") << target;
    xclip.start(QStringLiteral("xclip"), arguments);
    // Keep the event loop turning: the data may be ours to serve.
    if (!TestEnvironment::waitUntil([&] { return xclip.state() == QProcess::NotRunning; })) {
        xclip.kill();
        xclip.waitForFinished();
        return std::nullopt;
    }
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
    return xclip.readAllStandardOutput();
}

ForeignOwner::~ForeignOwner() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

namespace {
// Runs `start`, which makes another client the owner of `selection`, and waits until `owned`
// holds. This process learns of the new owner from an X event, and only then moves its idea
// of the server time past the moment the owner took the selection. Until it has, Qt's next
// claim of the selection carries an older time, and the X server ignores it.
bool takeOver(Selection selection, const std::function<bool()>& start, const std::function<bool()>& owned) {
    const QClipboard::Mode mode = selection == Selection::primary ? QClipboard::Selection : QClipboard::Clipboard;
    // Only a QGuiApplication has a clipboard; under a plain QCoreApplication there is none to
    // watch.
    QClipboard* board =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    // With no clipboard there is nothing to notice, so the final wait returns at once.
    bool noticed = board == nullptr;
    QMetaObject::Connection watch;
    if (board)
        watch = QObject::connect(board, &QClipboard::changed, [&noticed, mode](QClipboard::Mode changed) {
            if (changed == mode) noticed = true;
        });
    // A failed start skips the wait entirely; owned is evaluated once more after the wait reports
    // success.
    const bool ready = start() && TestEnvironment::waitUntil(owned) && owned();
    // Qt reports only owners newer than its own last claim: do not insist if none comes.
    if (ready) TestEnvironment::waitUntil([&] { return noticed; });
    // The lambda captures the local noticed by reference, so it must be disconnected before this
    // frame ends or a later signal would write to a dead variable.
    QObject::disconnect(watch);
    return ready;
}
}  // namespace

namespace {
// 1 << 20 is 1 MiB; typed values above it are judged ready by their TARGETS list alone.
constexpr qsizetype kLargeValue = 1 << 20;
}

// -quiet keeps xclip in the foreground, so m_process is the owner itself and its lifetime is the
// ownership's.
bool ForeignOwner::start(const QByteArray& data, const QString& type, Selection selection) {
    QStringList arguments{QStringLiteral("-quiet"), QStringLiteral("-selection"), xclipName(selection)};
    if (!type.isEmpty()) arguments << QStringLiteral("-t") << type;
    return takeOver(
        selection,
        [&] {
            m_process.start(QStringLiteral("xclip"), arguments << QStringLiteral("-i"));
            if (!m_process.waitForStarted()) return false;
            m_process.write(data);
            // Closing stdin ends xclip's input; only then does it hold the whole value to serve.
            m_process.closeWriteChannel();
            return true;
        },
        [&] {
            // A large value would be read whole at every look, which a busy machine may not
            // finish in time: its owner is ready once it lists the value's type.
            if (data.size() > kLargeValue && !type.isEmpty())
                return readClipboard(QStringLiteral("TARGETS"), selection).value_or(QByteArray()).contains(type.toUtf8());
            // A smaller or untyped value is ready only when the read-back equals it byte for byte;
            // the 5 MiB test value, being typed and above 1 MiB, takes the TARGETS path instead.
            return readClipboard(type, selection) == data;
        });
}

// Closes the owner's stdin, then allows it kPatienceMilliseconds to finish before killing it.
SelectionOwner::~SelectionOwner() {
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds)) m_process.kill();
}

QByteArray SelectionOwner::bytesOf(const QString& type, qint64 size) {
    // The size is cast to size_t, so a negative size would turn into a huge one.
    return QByteArray::fromStdString(SelectionOwnerBytes::of(type.toStdString(), size_t(size)));
}

// Types are joined with commas; --stall is passed only when non-empty, and --size with --pause-ms
// only when values.size is not negative, e.g. {393216, 1200} gives "--size 393216 --pause-ms
// 1200".
bool SelectionOwner::start(const QStringList& types, const QString& stall, Selection selection, OwnerValues values) {
    QStringList arguments{QStringLiteral("--selection"), xclipName(selection), QStringLiteral("--types"),
                          types.join(u',')};
    if (!stall.isEmpty()) arguments << QStringLiteral("--stall") << stall;
    if (values.size >= 0)
        arguments << QStringLiteral("--size") << QString::number(values.size) << QStringLiteral("--pause-ms")
                  << QString::number(values.pauseMs);
    // Forwarding stderr keeps it out of stdout, so m_output holds only the owner's line records.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    return takeOver(
        selection,
        [&] {
            m_process.start(QStringLiteral(TEST_SELECTION_OWNER_PATH), arguments);
            return m_process.waitForStarted();
        },
        [&] {
            m_output += m_process.readAllStandardOutput();
            // Ownership is confirmed only when the first record is "owned".
            return m_output.startsWith("owned\n");
        });
}

bool SelectionOwner::waitUntilLost() {
    return TestEnvironment::waitUntil([&] {
        m_output += m_process.readAllStandardOutput();
        // The leading newline makes "lost" match only as a whole line after an earlier one, such
        // as "owned".
        return m_output.contains("\nlost\n");
    });
}

// m_output is never trimmed, so every call returns the full history of requested targets in order;
// "read TARGETS" yields "TARGETS".
QStringList SelectionOwner::reads() {
    m_output += m_process.readAllStandardOutput();
    QStringList types;
    for (const QByteArray& line : m_output.split('\n'))
        if (line.startsWith("read ")) types.append(QString::fromUtf8(line.mid(5)));
    return types;
}

ImageOwner::~ImageOwner() {
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds)) m_process.kill();
}

QStringList ImageOwner::typesMade() {
    return {QStringLiteral("image/png"), QStringLiteral("image/tiff"), QStringLiteral("image/bmp"),
            QStringLiteral("image/jpeg")};
}

// GDK_BACKEND=x11 keeps the GTK script on the X server; it counts as owner once TARGETS lists
// image/tiff.
bool ImageOwner::start() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    return takeOver(
        Selection::clipboard,
        [&] {
            // Debian's own Python, which python3-gi extends.
            m_process.start(QStringLiteral("/usr/bin/python3"),
                            {QStringLiteral(VELLICOR_SOURCE_DIR "/tests/wayland/gtk3_image_owner.py")});
            return m_process.waitForStarted();
        },
        [&] { return readClipboard(QStringLiteral("TARGETS")).value_or(QByteArray()).contains("image/tiff"); });
}

PasteTarget::~PasteTarget() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

// A partial line stays in m_pending until its newline arrives; "READY" sets the flag, and each
// "TEXT" line's base64 payload replaces the previous text.
void PasteTarget::readOutput() {
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line == "READY") m_ready = true;
        else if (line.startsWith("TEXT ")) m_text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
    }
}

bool PasteTarget::start(Toolkit toolkit, const QStringList& options) {
    // Separate channels keep stderr out of the stream readOutput parses.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    if (toolkit == Toolkit::gtk3 || toolkit == Toolkit::gtk3OnWayland) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GDK_BACKEND"),
                           toolkit == Toolkit::gtk3 ? QStringLiteral("x11") : QStringLiteral("wayland"));
        m_process.setProcessEnvironment(environment);
        // Debian's own Python, which python3-gi extends.
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(VELLICOR_SOURCE_DIR "/tests/wayland/gtk3_field.py")} + options);
    } else {
        if (toolkit == Toolkit::qtOnWayland) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("PASTE_TARGET_PLATFORM"), QStringLiteral("wayland"));
            m_process.setProcessEnvironment(environment);
        }
        m_process.start(QStringLiteral(PASTE_TARGET_PATH), options);
    }
    if (!m_process.waitForStarted()) return false;
    // The field gets up to 20 s to announce READY, longer than the default patience.
    return TestEnvironment::waitUntil(
        [&] {
            readOutput();
            return m_ready;
        },
        20s);
}

bool PasteTarget::waitForText(const QString& expected, QString* seen, std::chrono::milliseconds patience) {
    const bool matched = TestEnvironment::waitUntil(
        [&] {
            readOutput();
            return m_text == expected;
        },
        patience);
    // seen receives the last text even when the wait timed out, so a failure can show what
    // arrived.
    if (seen) *seen = m_text;
    return matched;
}

TerminalTarget::~TerminalTarget() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool TerminalTarget::start(const QString& program, const QStringList& options) {
    if (!m_folder.isValid()) return false;
    const QString ready = m_folder.filePath(QStringLiteral("ready"));
    // The folder's name makes the title unique, so xdotool's search finds only this terminal.
    const QString title = QStringLiteral("paste-terminal-") + QFileInfo(m_folder.path()).fileName();
    // Raw mode hands over each byte as it comes, with no line editing and no echo.
    const QString script = QStringLiteral("stty raw -echo && touch '%1' && exec cat > '%2'")
                               .arg(ready, m_folder.filePath(QStringLiteral("received")));
    m_process.start(program, QStringList(options) << QStringLiteral("-T") << title << QStringLiteral("-e")
                                                  << QStringLiteral("sh") << QStringLiteral("-c") << script);
    if (!m_process.waitForStarted()) return false;
    if (!TestEnvironment::waitUntil([&] { return QFileInfo::exists(ready); })) return false;
    QByteArray window;
    if (!run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                         QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title},
             &window))
        return false;
    window = window.trimmed();
    // Exactly one window id is required; no match or several matches fail.
    if (window.isEmpty() || window.contains('\n')) return false;
    m_window = QString::fromLatin1(window);
    return focus();
}

bool TerminalTarget::focus() {
    // A window just mapped on a busy machine may not take the focus yet (xdotool then gives up
    // at once): ask again until it does.
    return !m_window.isEmpty() && TestEnvironment::waitUntil([&] {
        return run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), m_window});
    });
}

bool TerminalTarget::waitForBytes(const QByteArray& expected, QByteArray* seen) {
    QFile received(m_folder.filePath(QStringLiteral("received")));
    QByteArray bytes;
    const bool matched = TestEnvironment::waitUntil(
        [&] {
            // The file is reopened on every poll because cat keeps appending; a failed open keeps
            // the previous bytes.
            if (received.open(QIODevice::ReadOnly)) {
                bytes = received.readAll();
                received.close();
            }
            return bytes == expected;
        },
        20s);
    if (seen) *seen = bytes;
    return matched;
}

// The display stays open for the key's lifetime so the release goes through the same connection as
// the press.
struct HeldKey::Private {
    Display* display = nullptr;
    KeyCode code = 0;
};

ClipboardWatcher::~ClipboardWatcher() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool ClipboardWatcher::start() {
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(TEST_CLIPBOARD_WATCHER_PATH));
    // The wait also ends if the watcher exits, but success still requires "watching" as its first
    // line.
    return TestEnvironment::waitUntil([&] {
        m_output += m_process.readAllStandardOutput();
        return m_output.startsWith("watching\n") || m_process.state() == QProcess::NotRunning;
    }) && m_output.startsWith("watching\n");
}

QStringList ClipboardWatcher::reads() {
    m_output += m_process.readAllStandardOutput();
    QStringList texts;
    for (const QByteArray& line : m_output.split('\n'))
        if (line.startsWith("read ")) texts << QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
    return texts;
}

bool ClipboardWatcher::waitForRead(const QString& text) {
    return TestEnvironment::waitUntil([&] { return reads().contains(text); });
}

ClearFocus::ClearFocus() {
    // Without a display this constructor does nothing.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    // XSync makes the focus change take effect before the constructor returns.
    XSync(display, False);
    XCloseDisplay(display);
}

HeldKey::HeldKey(unsigned long keysym) : d(std::make_unique<Private>()) {
    d->display = XOpenDisplay(nullptr);
    if (d->display == nullptr) return;
    // The keycode is stored so the destructor releases the same key it pressed.
    d->code = XKeysymToKeycode(d->display, keysym);
    XTestFakeKeyEvent(d->display, d->code, True, CurrentTime);
    XSync(d->display, False);
}

HeldKey::~HeldKey() {
    if (d->display == nullptr) return;
    // Sends the release for the key pressed in the constructor, then closes the connection.
    XTestFakeKeyEvent(d->display, d->code, False, CurrentTime);
    XSync(d->display, False);
    XCloseDisplay(d->display);
}

bool HeldKey::isDown() const {
    if (d->display == nullptr) return false;
    char keys[32] = {};
    XQueryKeymap(d->display, keys);
    // XQueryKeymap fills 32 bytes, one bit per keycode from 0 to 255; keycode 50 is bit 2 of byte
    // 6.
    return (keys[d->code / 8] >> (d->code % 8)) & 1;
}

}  // namespace ClipboardTools
