// vellicor-test-keys: a keyboard of its own on the Wayland session named by WAYLAND_DISPLAY,
// driven by lines on standard input, for the Wayland tests:
//   down KEYSYM / up KEYSYM   one key, by its X key symbol name (Alt_L, v, F9, ...)
//   tap KEYSYM[+KEYSYM...]    the keys down in order, then up in reverse order
//   type TEXT                 each character of TEXT tapped (letters, digits, space)
//   pause MS                  the keys so far sent, then nothing for MS milliseconds
//   A; B; ...                 several of these in turn, as one line
// It prints "ready" once the compositor has taken its keymap and "ok" after each line once
// the compositor has handled it, "error ..." otherwise. It stays until standard input ends.
#include "platform/linux/WaylandConnection.h"
#include "platform/linux/WaylandVirtualKeyboard.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>
#include <cstdio>

#include <unistd.h>

#include <xkbcommon/xkbcommon.h>

namespace {
quint32 keysymOf(const QString& name) {
    return xkb_keysym_from_name(name.toUtf8().constData(), XKB_KEYSYM_NO_FLAGS);
}

void answer(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool tap(WaylandVirtualKeyboard& keyboard, const QStringList& names) {
    std::vector<quint32> keys;
    for (const QString& name : names) {
        const quint32 keysym = keysymOf(name);
        if (keysym == XKB_KEY_NoSymbol || !keyboard.hasKey(keysym)) return false;
        keys.push_back(keysym);
    }
    for (quint32 key : keys) keyboard.press(key);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) keyboard.release(*key);
    return true;
}

bool handle(WaylandVirtualKeyboard& keyboard, const QString& line) {
    if (line.contains(u';')) {
        for (const QString& part : line.split(u';'))
            if (!handle(keyboard, part.trimmed())) return false;
        return true;
    }
    const QString command = line.section(u' ', 0, 0);
    if (command == u"pause") {
        bool isNumber = false;
        const int milliseconds = line.section(u' ', 1).toInt(&isNumber);
        if (!isNumber || milliseconds < 0 || milliseconds > 10000) return false;
        // The timing of the keys is what is tested: the pause is part of what is typed.
        keyboard.flush();
        QThread::msleep(ulong(milliseconds));
        return true;
    }
    const QString argument = line.section(u' ', 1);
    if (command == u"down" || command == u"up") {
        const quint32 keysym = keysymOf(argument);
        if (keysym == XKB_KEY_NoSymbol) return false;
        return command == u"down" ? keyboard.press(keysym) : keyboard.release(keysym);
    }
    if (command == u"tap") return tap(keyboard, argument.split(u'+'));
    if (command == u"type") {
        for (const QChar c : argument) {
            const QString name = c == u' ' ? QStringLiteral("space") : QString(c);
            if (!tap(keyboard, {name})) return false;
        }
        return true;
    }
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    WaylandConnection* connection = WaylandConnection::shared();
    if (connection == nullptr) {
        answer("error no Wayland compositor");
        return 1;
    }
    std::unique_ptr<WaylandVirtualKeyboard> keyboard = WaylandVirtualKeyboard::create(*connection);
    if (!keyboard) {
        answer("error no virtual keyboard");
        return 1;
    }
    answer("ready");
    QObject::connect(connection, &WaylandConnection::lost, &application, [] { QCoreApplication::exit(2); });
    QSocketNotifier input(0, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[4096];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            keyboard.reset();
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, qsizetype(n));
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            const bool done = handle(*keyboard, line);
            keyboard->flush();
            answer(done && connection->roundtrip() ? "ok" : "error");
        }
    });
    return application.exec();
}
