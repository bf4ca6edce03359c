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
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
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
    if (request.maxResponseBytes > 0) {
        // A reply past the limit is stopped as soon as its announced or received size shows it.
        const qint64 limit = request.maxResponseBytes;
        auto stopIfTooLarge = [task, reply, limit](qint64 size) {
            if (size <= limit || task->tooLarge) return;
            task->tooLarge = true;
            reply->abort();
        };
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, stopIfTooLarge] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) stopIfTooLarge(length.toLongLong());
        });
        connect(reply, &QNetworkReply::downloadProgress, reply,
                [stopIfTooLarge](qint64 received, qint64) { stopIfTooLarge(received); });
    }
    connect(reply, &QNetworkReply::finished, this, [this, task, reply] { finish(task, reply); });
    timer->start();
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
        response.body = reply->readAll();
    } else {
        const int code = transportErrorCode(reply->error());
        response.error = HttpTransport::makeError(code == HttpTransport::kCancelled ? HttpTransport::kConnectionLost
                                                                                    : code);
        // A failed handshake poisons the cached connection to that host until it is cleared.
        if (code == HttpTransport::kSecureConnectionFailed) manager()->clearConnectionCache();
    }
    task->complete(response);
}
