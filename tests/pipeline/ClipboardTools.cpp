#include "ClipboardTools.h"

#include "support/TestEnvironment.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>
// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;

namespace ClipboardTools {

std::optional<QByteArray> readClipboard(const QString& target) {
    QProcess xclip;
    QStringList arguments{QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")};
    if (!target.isEmpty()) arguments << QStringLiteral("-t") << target;
    xclip.start(QStringLiteral("xclip"), arguments);
    // Keep the event loop turning: the data may be ours to serve.
    if (!TestEnvironment::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 20s)) {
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

bool ForeignOwner::start(const QByteArray& data, const QString& type) {
    QStringList arguments{QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")};
    if (!type.isEmpty()) arguments << QStringLiteral("-t") << type;
    // This process learns of the new owner from an X event, and only then moves its idea of
    // the server time past the moment the owner took the clipboard. Until it has, Qt's next
    // claim of the clipboard carries an older time, and the X server ignores it.
    QClipboard* board =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    bool noticed = board == nullptr;
    QMetaObject::Connection watch;
    if (board)
        watch = QObject::connect(board, &QClipboard::changed, [&noticed](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) noticed = true;
        });
    m_process.start(QStringLiteral("xclip"), arguments << QStringLiteral("-i"));
    if (!m_process.waitForStarted()) return false;
    m_process.write(data);
    m_process.closeWriteChannel();
    const bool readable = TestEnvironment::waitUntil([&] { return readClipboard(type) == data; }, 20s);
    // Qt reports only owners newer than its own last claim: do not insist if none comes.
    if (readable) TestEnvironment::waitUntil([&] { return noticed; }, 2s);
    QObject::disconnect(watch);
    return readable;
}

PasteTarget::~PasteTarget() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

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

bool PasteTarget::start() {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(PASTE_TARGET_PATH), {});
    if (!m_process.waitForStarted()) return false;
    return TestEnvironment::waitUntil(
        [&] {
            readOutput();
            return m_ready;
        },
        20s);
}

bool PasteTarget::waitForText(const QString& expected, QString* seen) {
    const bool matched = TestEnvironment::waitUntil(
        [&] {
            readOutput();
            return m_text == expected;
        },
        20s);
    if (seen) *seen = m_text;
    return matched;
}

struct HeldKey::Private {
    Display* display = nullptr;
    KeyCode code = 0;
};

HeldKey::HeldKey(unsigned long keysym) : d(std::make_unique<Private>()) {
    d->display = XOpenDisplay(nullptr);
    if (d->display == nullptr) return;
    d->code = XKeysymToKeycode(d->display, keysym);
    XTestFakeKeyEvent(d->display, d->code, True, CurrentTime);
    XSync(d->display, False);
}

HeldKey::~HeldKey() {
    if (d->display == nullptr) return;
    XTestFakeKeyEvent(d->display, d->code, False, CurrentTime);
    XSync(d->display, False);
    XCloseDisplay(d->display);
}

bool HeldKey::isDown() const {
    if (d->display == nullptr) return false;
    char keys[32] = {};
    XQueryKeymap(d->display, keys);
    return (keys[d->code / 8] >> (d->code % 8)) & 1;
}

}  // namespace ClipboardTools
