// A password store's replies to the presence questions, of any shape the bus can carry, built
// from the bytes: numbers, texts, object paths, booleans, arrays of paths, texts, numbers,
// arrays of paths and bytes, maps of variants, variants and structures, nested, from none to
// three arguments, or an error. Each goes through a real D-Bus connection (a peer of the
// harness's own, in this process) so that it is read as QtDBus hands a reply over. The readers
// end on every one and answer only for the exact type of their question: (ao ao), s, as, b;
// for (ao ao) whether either array lists a path. A violation aborts; a reader that never ends
// is libFuzzer's timeout.
#include "FuzzBytes.h"
#include "platform/linux/SecretStoreReplies.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServer>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace {
using Bytes = FuzzBytes;

QString text(Bytes& bytes) {
    QString value;
    const int length = bytes.next() % 12;
    for (int i = 0; i < length && !bytes.empty(); ++i) value.append(QChar(char16_t(0x20 + bytes.next() % 0x5e)));
    return value;
}

QDBusObjectPath path(Bytes& bytes) {
    return QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login/%1").arg(bytes.next()));
}

int count(Bytes& bytes) { return bytes.next() % 17; }

// One value of any kind; `pathsListed` is set for an array of paths: whether it lists any.
QVariant value(Bytes& bytes, int depth, std::optional<bool>* pathsListed = nullptr) {
    const uint8_t kind = bytes.next() % (depth > 4 ? 9 : 13);
    switch (kind) {
    case 0: return qint32(int8_t(bytes.next()));
    case 1: return text(bytes);
    case 2: return QVariant::fromValue(path(bytes));
    case 3: return bool(bytes.next() & 1);
    case 4: {
        QList<QDBusObjectPath> paths;
        for (int i = count(bytes); i > 0 && !bytes.empty(); --i) paths << path(bytes);
        if (pathsListed) *pathsListed = !paths.isEmpty();
        return QVariant::fromValue(paths);
    }
    case 5: {
        QStringList texts;
        for (int i = count(bytes); i > 0 && !bytes.empty(); --i) texts << text(bytes);
        return texts;
    }
    case 6: {
        QList<int> numbers;
        for (int i = count(bytes); i > 0 && !bytes.empty(); --i) numbers << bytes.next();
        return QVariant::fromValue(numbers);
    }
    case 7: {
        QByteArray raw;
        for (int i = bytes.next() % 9; i > 0 && !bytes.empty(); --i) raw.append(char(bytes.next()));
        return raw;
    }
    case 8: return double(bytes.next()) / 3;
    case 9: {
        QList<QList<QDBusObjectPath>> nested;
        for (int i = count(bytes) % 4; i > 0 && !bytes.empty(); --i) nested << QList<QDBusObjectPath>{path(bytes)};
        return QVariant::fromValue(nested);
    }
    case 10: {
        QVariantMap map;
        for (int i = count(bytes) % 5; i > 0 && !bytes.empty(); --i) map.insert(text(bytes), value(bytes, depth + 1));
        return map;
    }
    case 11: return QVariant::fromValue(QDBusVariant(value(bytes, depth + 1)));
    default: {
        QDBusArgument structure;
        structure.beginStructure();
        for (int i = 1 + bytes.next() % 3; i > 0; --i) structure << QDBusVariant(value(bytes, depth + 1));
        structure.endStructure();
        return QVariant::fromValue(structure);
    }
    }
}

// A peer that answers every call with the reply of the moment.
class Peer : public QDBusVirtualObject {
public:
    QList<QVariant> arguments;
    bool failing = false;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& call, const QDBusConnection& connection) override {
        const QDBusMessage error = call.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"), QString());
        // A reply QtDBus cannot marshal is answered as an error: the asker never waits for it.
        if (failing || !connection.send(call.createReply(arguments))) connection.send(error);
        return true;
    }
};

struct Loopback {
    int argc = 1;
    char name[16] = "secret-replies";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    QDBusServer server{QStringLiteral("unix:tmpdir=/tmp")};
    Peer peer;
    std::unique_ptr<QDBusConnection> client;

    Loopback() {
        qDBusRegisterMetaType<QList<int>>();
        qDBusRegisterMetaType<QList<QList<QDBusObjectPath>>>();
        QObject::connect(&server, &QDBusServer::newConnection, [this](const QDBusConnection& connection) {
            QDBusConnection(connection).registerVirtualObject(QStringLiteral("/"), &peer, QDBusConnection::SubPath);
        });
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToPeer(server.address(), QStringLiteral("asker")));
        while (!client->isConnected()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QDBusMessage ask() {
        const QDBusMessage call = QDBusMessage::createMethodCall(QString(), QStringLiteral("/reply"),
                                                                 QStringLiteral("org.example.Replies"), QStringLiteral("Reply"));
        return client->call(call, QDBus::BlockWithGui, 5000);
    }
};

void require(bool condition) {
    if (!condition) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Loopback* loopback = new Loopback();  // never destroyed: Qt's D-Bus outlives the run
    Bytes bytes{data, size};
    loopback->peer.failing = bytes.next() % 16 == 0;
    loopback->peer.arguments.clear();
    std::optional<bool> listed[2];
    const int arguments = bytes.next() % 4;
    for (int i = 0; i < arguments; ++i) loopback->peer.arguments << value(bytes, 0, i < 2 ? &listed[i] : nullptr);
    const QDBusMessage reply = loopback->ask();
    const QString signature = reply.type() == QDBusMessage::ReplyMessage ? reply.signature() : QStringLiteral("error");

    const std::optional<bool> found = SecretStoreReplies::itemsFound(reply);
    require(found.has_value() == (signature == QLatin1String("aoao")));
    if (found) require(listed[0] && listed[1] && *found == (*listed[0] || *listed[1]));
    require(SecretStoreReplies::text(reply).has_value() == (signature == QLatin1String("s")));
    require(SecretStoreReplies::texts(reply).has_value() == (signature == QLatin1String("as")));
    require(SecretStoreReplies::yesOrNo(reply).has_value() == (signature == QLatin1String("b")));
    return 0;
}
