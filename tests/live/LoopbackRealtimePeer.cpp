/*
 * Serves a TLS WebSocket endpoint on localhost with the shared test certificate, asking nothing of
 * the client's certificate. Each accepted connection becomes the current one, replacing any
 * earlier one; messages from every connection are logged in arrival order, but only the current
 * connection gets scripted answers. The script answers session.update with session.updated, the
 * first append with deltas, a chosen append with an abort, and a commit with committed, deltas and
 * an optional completed event. The send helpers all go to the current connection and do nothing
 * when none is open. Appended audio is recovered by base64-decoding the logged append messages.
 */
#include "LoopbackRealtimePeer.h"

#include "TestCertificates.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QWebSocket>

LoopbackRealtimePeer::LoopbackRealtimePeer(QObject* parent)
    : QObject(parent), m_server(QStringLiteral("realtime-peer"), QWebSocketServer::SecureMode) {
    const TestCertificates& certificates = TestCertificates::shared();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificates.serverCertificate());
    configuration.setPrivateKey(certificates.serverKey());
    // The peer does not ask the connecting client for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);
    connect(&m_server, &QWebSocketServer::newConnection, this, &LoopbackRealtimePeer::accept);
}

LoopbackRealtimePeer::~LoopbackRealtimePeer() {
    // Disconnecting first keeps the disconnected signal raised by abort from reaching the lambdas
    // that touch this peer while it is being destroyed.
    for (QWebSocket* socket : findChildren<QWebSocket*>()) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
    m_server.close();
}

// Port 0 lets the system choose a free port; authority() reports whichever one was chosen.
bool LoopbackRealtimePeer::listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

QString LoopbackRealtimePeer::authority() const {
    return QStringLiteral("127.0.0.1:") + QString::number(m_server.serverPort());
}

void LoopbackRealtimePeer::accept() {
    // Drains every pending connection, not only one per signal.
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        // Parenting to the peer lets the destructor find the sockets and frees them with it.
        socket->setParent(this);
        ++m_connectionCount;
        // m_current is a QPointer, so it becomes null once this socket is deleted and
        // hasOpenConnection() then reports false.
        m_current = socket;
        m_lastHandshake = socket->request();
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { received(socket, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_closeCodes.append(int(socket->closeCode()));
            // Deleted later because the socket is still emitting this signal.
            socket->deleteLater();
        });
    }
}

void LoopbackRealtimePeer::received(QWebSocket* socket, const QString& text) {
    // Text that is not a JSON object yields an empty object, which is still logged but has no type
    // and gets no answer.
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    m_messages.append(message);
    // Messages from an older connection are logged but never answered.
    if (socket != m_current) return;
    const QString type = message.value(QLatin1String("type")).toString();
    if (type == QLatin1String("session.update") && script.readyOnSessionUpdate) {
        sendReady();
    } else if (type == QLatin1String("input_audio_buffer.append")) {
        // The count is never reset on a new connection, so deltasOnFirstAppend and the drop each
        // fire at most once per peer, not once per connection.
        ++m_appendsSeen;
        if (m_appendsSeen == 1)
            for (const QString& delta : script.deltasOnFirstAppend) sendDelta(delta);
        // With dropAfterAppends 2, the second append is logged and then the connection is aborted.
        if (script.dropAfterAppends > 0 && m_appendsSeen == script.dropAfterAppends) dropConnection();
    } else if (type == QLatin1String("input_audio_buffer.commit")) {
        sendEvent({{QStringLiteral("type"), QStringLiteral("input_audio_buffer.committed")}});
        for (const QString& delta : script.deltasOnCommit) sendDelta(delta);
        // An empty transcript string still sends a completed event; only an unset one sends none.
        if (script.transcriptOnCommit) sendCompleted(script.transcriptOnCommit);
    }
}

QStringList LoopbackRealtimePeer::messageTypes() const {
    QStringList types;
    for (const QJsonObject& message : m_messages) types << message.value(QLatin1String("type")).toString();
    return types;
}

QList<QByteArray> LoopbackRealtimePeer::appendedChunks() const {
    QList<QByteArray> chunks;
    for (const QJsonObject& message : m_messages)
        if (message.value(QLatin1String("type")).toString() == QLatin1String("input_audio_buffer.append"))
            chunks << QByteArray::fromBase64(message.value(QLatin1String("audio")).toString().toLatin1(),
                                             QByteArray::AbortOnBase64DecodingErrors);
    return chunks;
}

QByteArray LoopbackRealtimePeer::appendedAudio() const {
    QByteArray audio;
    for (const QByteArray& chunk : appendedChunks()) audio += chunk;
    return audio;
}

void LoopbackRealtimePeer::send(const QByteArray& text) {
    if (m_current) m_current->sendTextMessage(QString::fromUtf8(text));
}

void LoopbackRealtimePeer::setOutgoingFrameSize(quint64 bytes) {
    if (m_current) m_current->setOutgoingFrameSize(bytes);
}

void LoopbackRealtimePeer::sendBinary(const QByteArray& bytes) {
    if (m_current) m_current->sendBinaryMessage(bytes);
}

void LoopbackRealtimePeer::sendEvent(const QJsonObject& event) {
    send(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

void LoopbackRealtimePeer::sendReady() {
    sendEvent({{QStringLiteral("type"), QStringLiteral("session.updated")}});
}

void LoopbackRealtimePeer::sendDelta(const QString& delta) {
    sendEvent({{QStringLiteral("type"), QStringLiteral("conversation.item.input_audio_transcription.delta")},
               {QStringLiteral("item_id"), QStringLiteral("item_1")},
               {QStringLiteral("delta"), delta}});
}

void LoopbackRealtimePeer::sendCompleted(const std::optional<QString>& transcript) {
    QJsonObject event{{QStringLiteral("type"), QStringLiteral("conversation.item.input_audio_transcription.completed")},
                      {QStringLiteral("item_id"), QStringLiteral("item_1")}};
    // Without a transcript the field is left out of the event entirely rather than sent empty.
    if (transcript) event.insert(QStringLiteral("transcript"), *transcript);
    sendEvent(event);
}

void LoopbackRealtimePeer::dropConnection() {
    // Abort skips the close handshake, so the client sees the connection drop.
    if (m_current) m_current->abort();
}
