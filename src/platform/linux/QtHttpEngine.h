#pragma once

#include "platform/HttpTransport.h"

#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QtHttpTask;

// The network thread's side of QtHttpTransport: owns the QNetworkAccessManager and runs
// every request started through it. Lives on the transport's thread only.
class QtHttpEngine : public QObject {
    Q_OBJECT
public:
    explicit QtHttpEngine(QObject* parent = nullptr);

    void start(const std::shared_ptr<QtHttpTask>& task);
    void abort(const std::shared_ptr<QtHttpTask>& task);

private:
    QNetworkAccessManager* manager();
    // Collects the body into the task, and stops the reply once it passes the request's cap.
    void watchBodySize(const std::shared_ptr<QtHttpTask>& task, QNetworkReply* reply);
    void finish(const std::shared_ptr<QtHttpTask>& task, QNetworkReply* reply);

    QNetworkAccessManager* m_manager = nullptr;
};
