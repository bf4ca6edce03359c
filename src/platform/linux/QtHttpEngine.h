#pragma once

#include "platform/HttpTransport.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

class QNetworkReply;
class QTimer;
class QtHttpTask;
class ReplyHeaderGuard;

// A network access manager of the engine with the header guard its connections pass through.
// It carries one request at a time, so a guard's bound never meets another request; between
// requests it keeps its connections, so the next request to the same server reuses them.
struct QtHttpLane {
    explicit QtHttpLane(QObject* engine);
    ~QtHttpLane();
    QPointer<QNetworkAccessManager> manager;  // the engine's child
    std::unique_ptr<ReplyHeaderGuard> guard;
    bool routed = false;
};

// The network thread's side of QtHttpTransport: owns the lanes and runs every request started
// through it, each on a lane no other request holds meanwhile. Lives on the transport's thread only.
class QtHttpEngine : public QObject {
    Q_OBJECT
public:
    explicit QtHttpEngine(QObject* parent = nullptr);

    void start(const std::shared_ptr<QtHttpTask>& task);
    void abort(const std::shared_ptr<QtHttpTask>& task);

private:
    // The idle lane used last (its connections are the warmest), or a new one.
    std::shared_ptr<QtHttpLane> takeLane();
    // Back to the idle lanes once the request is over; a lane whose connections were closed
    // under a request is dropped once they are closed for good.
    void returnLane(const std::shared_ptr<QtHttpLane>& lane);
    // Collects the body into the task, and stops the reply once it passes the request's cap.
    void watchBodySize(const std::shared_ptr<QtHttpTask>& task, QNetworkReply* reply);
    void finish(const std::shared_ptr<QtHttpTask>& task, QNetworkReply* reply);

    std::vector<std::shared_ptr<QtHttpLane>> m_idleLanes;
};
