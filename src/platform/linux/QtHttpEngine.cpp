#include "platform/linux/QtHttpEngine.h"

#include "platform/linux/QtHttpTask.h"
#include "platform/linux/QtHttpTransport.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

namespace {
// What Qt may hold of a reply that has not been taken yet; the network thread waits
// while it is full.
constexpr qint64 kReadBufferBytes = 256 * 1024;

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void stopAsTooLarge(QtHttpTask& task, QNetworkReply* reply) {
    task.tooLarge = true;
    task.body = QByteArray();
    reply->abort();
}

// Moves what has arrived into the task's body, unless that would pass the request's cap.
void takeBody(QtHttpTask& task, QNetworkReply* reply) {
    if (task.tooLarge || reply->bytesAvailable() <= 0) return;
    if (reply->bytesAvailable() > task.request().maxResponseBytes - task.body.size()) {
        stopAsTooLarge(task, reply);
        return;
    }
    task.body += reply->readAll();
}

int transportErrorCode(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return HttpTransport::kCannotConnect;
    case QNetworkReply::HostNotFoundError: return HttpTransport::kCannotFindHost;
    case QNetworkReply::TimeoutError: return HttpTransport::kTimedOut;
    case QNetworkReply::OperationCanceledError: return HttpTransport::kCancelled;
    case QNetworkReply::SslHandshakeFailedError: return HttpTransport::kSecureConnectionFailed;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return HttpTransport::kConnectionLost;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return HttpTransport::kBadURL;
    default: return HttpTransport::kUnknown;
    }
}
}  // namespace

QtHttpEngine::QtHttpEngine(QObject* parent) : QObject(parent) {}

QNetworkAccessManager* QtHttpEngine::manager() {
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        // Redirects are handed back as replies: a key in a header must not follow one.
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return m_manager;
}

void QtHttpEngine::start(const std::shared_ptr<QtHttpTask>& task) {
    if (task->isCancelRequested()) {
        task->complete(HttpResponse{HttpTransport::makeError(HttpTransport::kCancelled), std::nullopt, {}, {}});
        return;
    }
    const HttpRequest& request = task->request();
    if (!request.url.isValid() || request.url.scheme() != QLatin1String("https")) {
        task->complete(HttpResponse{HttpTransport::makeError(HttpTransport::kBadURL), std::nullopt, {}, {}});
        return;
    }

    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);
    if (isLoopbackHost(request.url.host())) {
        const QList<QSslCertificate> authorities = QtHttpTransport::testCertificateAuthorities();
        if (!authorities.isEmpty()) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.addCaCertificates(authorities);
            networkRequest.setSslConfiguration(configuration);
        }
    }

    QNetworkReply* reply = nullptr;
    if (!request.bodyFilePath.isEmpty()) {
        auto* file = new QFile(request.bodyFilePath);
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            task->complete(HttpResponse{HttpTransport::makeError(HttpTransport::kFileUnreadable), std::nullopt, {}, {}});
            return;
        }
        reply = manager()->sendCustomRequest(networkRequest, request.method, file);
        file->setParent(reply);
    } else if (!request.body.isEmpty()) {
        reply = manager()->sendCustomRequest(networkRequest, request.method, request.body);
    } else {
        reply = manager()->sendCustomRequest(networkRequest, request.method);
    }
    task->reply = reply;

    // The time-out counts idle time: any progress in either direction restarts it.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(QtHttpTransport::effectiveTimeout(request.timeoutMilliseconds));
    task->timer = timer;
    connect(timer, &QTimer::timeout, reply, [task, reply] {
        task->timedOut = true;
        reply->abort();
    });
    auto restart = [timer] { timer->start(); };
    connect(reply, &QNetworkReply::uploadProgress, timer, restart);
    connect(reply, &QNetworkReply::downloadProgress, timer, restart);
    connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    watchBodySize(task, reply);
    connect(reply, &QNetworkReply::finished, this, [this, task, reply] { finish(task, reply); });
    timer->start();
}

void QtHttpEngine::watchBodySize(const std::shared_ptr<QtHttpTask>& task, QNetworkReply* reply) {
    // The body is taken from the reply as it arrives and counted, and the reply is stopped
    // as soon as its announced or received size passes the cap: no more than the cap and
    // one read buffer are ever held, however long the peer goes on sending.
    reply->setReadBufferSize(kReadBufferBytes);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [task, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid() || task->tooLarge) return;
        if (length.toLongLong() > task->request().maxResponseBytes) stopAsTooLarge(*task, reply);
        else task->body.reserve(length.toLongLong());
    });
    connect(reply, &QNetworkReply::readyRead, reply, [task, reply] { takeBody(*task, reply); });
}

void QtHttpEngine::abort(const std::shared_ptr<QtHttpTask>& task) {
    if (task->reply) {
        task->reply->abort();
    } else {
        // Not started (or finished already): complete() ignores a second outcome.
        task->complete(HttpResponse{HttpTransport::makeError(HttpTransport::kCancelled), std::nullopt, {}, {}});
    }
}

void QtHttpEngine::finish(const std::shared_ptr<QtHttpTask>& task, QNetworkReply* reply) {
    reply->deleteLater();
    if (task->timer) task->timer->stop();
    takeBody(*task, reply);
    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (task->isCancelRequested()) {
        response.error = HttpTransport::makeError(HttpTransport::kCancelled);
    } else if (task->timedOut) {
        response.error = HttpTransport::makeError(HttpTransport::kTimedOut);
    } else if (task->tooLarge && status.isValid()) {
        response.statusCode = status.toInt();
        response.headers = reply->rawHeaderPairs();
        response.bodyTooLarge = true;
    } else if (status.isValid() && reply->error() != QNetworkReply::RemoteHostClosedError) {
        // An HTTP error status is a reply like any other; the caller reads status and body.
        response.statusCode = status.toInt();
        response.headers = reply->rawHeaderPairs();
        response.body = std::move(task->body);
    } else {
        const int code = transportErrorCode(reply->error());
        response.error = HttpTransport::makeError(code == HttpTransport::kCancelled ? HttpTransport::kConnectionLost
                                                                                    : code);
        // A failed handshake poisons the cached connection to that host until it is cleared.
        if (code == HttpTransport::kSecureConnectionFailed) manager()->clearConnectionCache();
    }
    task->complete(response);
}
