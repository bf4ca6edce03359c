#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWebSocketServer>
#include <optional>

class QWebSocket;

// A realtime transcription service on 127.0.0.1 over TLS (certificate of TestCertificates),
// speaking the provider's event protocol. It records every message it receives, in order,
// and answers as scripted. Runs on the thread that made it (the test's main thread).
class LoopbackRealtimePeer : public QObject {
    Q_OBJECT
public:
    struct Script {
        bool readyOnSessionUpdate = true;  // answer "session.update" with "session.updated"
        QStringList deltasOnFirstAppend;   // deltas sent after the first audio append
        QStringList deltasOnCommit;        // deltas sent before the completed event
        // The "transcript" of the completed event sent on commit; none sends no completed event.
        std::optional<QString> transcriptOnCommit;
        int dropAfterAppends = 0;  // > 0: the connection is cut after that many appends
    };

    explicit LoopbackRealtimePeer(QObject* parent = nullptr);
    ~LoopbackRealtimePeer() override;

    bool listen();
    QString authority() const;  // "127.0.0.1:<port>"

    Script script;

    // What arrived, over every connection.
    QList<QJsonObject> messages() const { return m_messages; }
    QStringList messageTypes() const;
    // The decoded audio of every append, in order, one entry per message.
    QList<QByteArray> appendedChunks() const;
    QByteArray appendedAudio() const;
    int connectionCount() const { return m_connectionCount; }
    QNetworkRequest lastHandshake() const { return m_lastHandshake; }
    // Close codes of connections the client closed (in the order they closed).
    QList<int> closeCodes() const { return m_closeCodes; }
    bool hasOpenConnection() const { return !m_current.isNull(); }

    // Sends to the newest connection.
    void send(const QByteArray& text);
    // The largest frame the newest connection sends; longer messages go out in several.
    void setOutgoingFrameSize(quint64 bytes);
    void sendBinary(const QByteArray& bytes);
    void sendEvent(const QJsonObject& event);
    void sendReady();
    void sendDelta(const QString& delta);
    void sendCompleted(const std::optional<QString>& transcript);
    // Cuts the newest connection without a close handshake.
    void dropConnection();

private:
    void accept();
    void received(QWebSocket* socket, const QString& text);

    QWebSocketServer m_server;
    QPointer<QWebSocket> m_current;
    QList<QJsonObject> m_messages;
    QNetworkRequest m_lastHandshake;
    QList<int> m_closeCodes;
    int m_connectionCount = 0;
    int m_appendsSeen = 0;
};
