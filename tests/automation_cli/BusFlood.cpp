// Sends one method many times over the session bus, each call carrying a string of the given
// size, as a hostile client of the bus would; waits for no answer. Each call has reached the
// bus before the next is built, so the sender itself holds one at a time. Prints "SENT" once
// the bus holds each call, so a caller can wait as long as the flood goes on.
//   bus_flood <service> <path> <interface> <method> <count> <bytes>
// The method's arguments are the string and the number 0 (a hotkey command and its stamp).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 7) {
        std::fprintf(stderr, "usage: bus_flood <service> <path> <interface> <method> <count> <bytes>\n");
        return 2;
    }
    const int count = arguments[5].toInt();
    const qsizetype bytes = arguments[6].toLongLong();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "bus_flood: no session bus\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        QDBusMessage call = QDBusMessage::createMethodCall(arguments[1], arguments[2], arguments[3], arguments[4]);
        call.setArguments({QString(bytes, u'x'), qlonglong(0)});
        if (!bus.send(call)) return 1;
        // The bus answers in order: its answer means it holds the call.
        const QDBusMessage answer = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        if (answer.type() != QDBusMessage::ReplyMessage) {
            std::fprintf(stderr, "bus_flood: %s\n", qPrintable(answer.errorMessage()));
            return 1;
        }
        std::printf("SENT\n");
        std::fflush(stdout);
    }
    return 0;
}
