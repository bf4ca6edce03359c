#include "platform/linux/QtHttpEngine.h"

#include "platform/ReplyHeaderGuard.h"
#include "platform/linux/GzipReplyDecoder.h"
#include "platform/linux/PacedUploadBody.h"
#include "platform/linux/QtHttpTask.h"
#include "platform/linux/QtHttpTransport.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

namespace {
// The one content coding a reply may use besides none, inflated here rather than by Qt. Qt
// decodes only when a request names no Accept-Encoding of its own, and then offers codings
// (br, zstd) that inflate thousands of times over; it inflates each piece that arrives in
// full before the reply reports any of it, and it ends a body it judges a decompression bomb
// with the same error as a broken one, after which (Qt 6.4) the reply waits for its read
// buffer to drain and never finishes. Inflated here, a body is counted against the request's
// cap as it comes out, and stops there.
constexpr const char* kAcceptedCoding = "gzip";

// Idle lanes kept for the next requests: as many as requests usually run at once.
constexpr std::size_t kMaxIdleLanes = 4;

bool isGzip(const QByteArray& contentEncoding) {
    const QByteArray coding = contentEncoding.trimmed().toLower();
    return coding == "gzip" || coding == "x-gzip";
}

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

// Moves what has arrived into the task's body (inflated when it comes compressed), unless
// that would pass the request's cap.
void takeBody(QtHttpTask& task, QNetworkReply* reply) {
    if (task.tooLarge || task.unreadable || reply->bytesAvailable() <= 0) return;
    const qint64 cap = task.request().maxResponseBytes;
    if (task.decoder) {
        // The decoder counts the compressed bytes too, so a body that inflates to nothing
        // still ends at the cap.
        switch (task.decoder->append(reply->readAll(), task.body, cap)) {
        case GzipReplyDecoder::Outcome::readable: break;
        case GzipReplyDecoder::Outcome::tooLarge: stopAsTooLarge(task, reply); break;
        case GzipReplyDecoder::Outcome::corrupt:
            task.unreadable = true;
            task.body = QByteArray();
            reply->abort();
            break;
        }
        return;
    }
    if (reply->bytesAvailable() > cap - task.body.size()) {
        stopAsTooLarge(task, reply);
        return;
    }
    task.body += reply->readAll();
}

// Whether a reply with an HTTP status arrived whole. An error status (400 and above) is a
// reply the caller reads whatever Qt says about it: Qt sets errors of its own for those
// statuses. Below 400 Qt sets none, so any error, or a compressed body that broke off or
// does not inflate, means the body did not arrive and the exchange failed.
bool arrivedWhole(const QtHttpTask& task, const QNetworkReply* reply, int status) {
    if (status >= 400) return reply->error() != QNetworkReply::RemoteHostClosedError;
    return reply->error() == QNetworkReply::NoError && (!task.decoder || task.decoder->isComplete());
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

QtHttpLane::QtHttpLane(QObject* engine)
    : manager(new QNetworkAccessManager(engine)), guard(std::make_unique<ReplyHeaderGuard>()) {
    // Redirects are handed back as replies: a key in a header must not follow one.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    routed = guard->route(*manager);
}

QtHttpLane::~QtHttpLane() {
    if (manager) manager->deleteLater();
}

QtHttpEngine::QtHttpEngine(QObject* parent) : QObject(parent) {}

std::shared_ptr<QtHttpLane> QtHttpEngine::takeLane() {
    if (m_idleLanes.empty()) return std::make_shared<QtHttpLane>(this);
    std::shared_ptr<QtHttpLane> lane = std::move(m_idleLanes.back());
    m_idleLanes.pop_back();
    return lane;
}

void QtHttpEngine::returnLane(const std::shared_ptr<QtHttpLane>& lane) {
    if (!lane->guard->isSettled() || lane->guard->outcome() != ReplyHeaderGuard::Outcome::none) {
        // Held until the network layer has stopped asking on it, then dropped.
        lane->guard->whenSettled([lane] {});
        return;
    }
    m_idleLanes.push_back(lane);
    if (m_idleLanes.size() > kMaxIdleLanes) m_idleLanes.erase(m_idleLanes.begin());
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
    if (!networkRequest.hasRawHeader("Accept-Encoding")) networkRequest.setRawHeader("Accept-Encoding", kAcceptedCoding);
    if (isLoopbackHost(request.url.host())) {
        const QList<QSslCertificate> authorities = QtHttpTransport::testCertificateAuthorities();
        if (!authorities.isEmpty()) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.addCaCertificates(authorities);
            networkRequest.setSslConfiguration(configuration);
        }
    }

    // Read as it leaves: a file's bytes from the file, never all of it in memory.
    std::unique_ptr<PacedUploadBody> body;
    if (!request.bodyFilePath.isEmpty()) {
        body = PacedUploadBody::aroundFile(request.body, request.bodyFilePath, request.bodyAfterFile);
        if (!body) {
            task->complete(HttpResponse{HttpTransport::makeError(HttpTransport::kFileUnreadable), std::nullopt, {}, {}});
            return;
        }
    } else if (!request.body.isEmpty()) {
        body = std::make_unique<PacedUploadBody>(request.body);
    }
    task->lane = takeLane();
    if (!task->lane->routed) {  // no relay, so no bound on the reply's headers: not sent
        task->lane.reset();
        task->complete(HttpResponse{HttpTransport::makeError(HttpTransport::kUnknown), std::nullopt, {}, {}});
        return;
    }
    QNetworkAccessManager* manager = task->lane->manager;
    QNetworkReply* reply = body ? manager->sendCustomRequest(networkRequest, request.method, body.get())
                                : manager->sendCustomRequest(networkRequest, request.method);
    PacedUploadBody* paced = body.release();
    if (paced) paced->setParent(reply);
    task->upload = paced;
    task->reply = reply;
    task->lane->guard->watch(reply, std::chrono::milliseconds(QtHttpTransport::effectiveTimeout(request.timeoutMilliseconds)));

    // The time-out counts idle time: any progress in either direction restarts it. An upload's
    // progress is what left for the server, as the relay sees it: what the network layer took
    // may still wait in the tunnel.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(QtHttpTransport::effectiveTimeout(request.timeoutMilliseconds));
    task->timer = timer;
    connect(timer, &QTimer::timeout, reply, [task, reply] {
        task->timedOut = true;
        reply->abort();
    });
    task->lane->guard->onTraffic(
        reply,
        [timer, paced](qint64 bytes) {
            timer->start();
            if (paced) paced->passedOn(bytes);
        },
        [timer](qint64) { timer->start(); });
    auto restart = [timer] { timer->start(); };
    connect(reply, &QNetworkReply::downloadProgress, timer, restart);
    connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    watchBodySize(task, reply);
    connect(reply, &QNetworkReply::finished, this, [this, task, reply] { finish(task, reply); });
    timer->start();
}

void QtHttpEngine::watchBodySize(const std::shared_ptr<QtHttpTask>& task, QNetworkReply* reply) {
    // The body is taken from the reply as it arrives and counted, and the reply is stopped
    // as soon as its announced or received size passes the cap (a compressed body's size
    // both as it comes and as it inflates): no more than the cap is kept, however long the
    // peer goes on sending. The reply's read buffer stays unbounded: with a bound, Qt 6.4
    // holds back what it has read from the connection while the buffer is full, and when the
    // server's close comes meanwhile it drops that rest; the reply then never finishes.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [task, reply] {
        if (task->tooLarge || task->decoder) return;
        // For a compressed body, Content-Length counts the compressed bytes.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > task->request().maxResponseBytes) {
            stopAsTooLarge(*task, reply);
            return;
        }
        if (isGzip(reply->rawHeader("Content-Encoding"))) {
            task->decoder = std::make_unique<GzipReplyDecoder>();
            return;
        }
        if (length.isValid()) task->body.reserve(length.toLongLong());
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
    const std::shared_ptr<QtHttpLane> lane = std::exchange(task->lane, nullptr);
    const ReplyHeaderGuard::Outcome headers = lane ? lane->guard->outcome() : ReplyHeaderGuard::Outcome::none;
    if (task->isCancelRequested()) {
        response.error = HttpTransport::makeError(HttpTransport::kCancelled);
    } else if (task->upload && task->upload->fileChanged()) {
        // The network layer stops at the body's early end as if the connection broke.
        response.error = HttpTransport::makeError(HttpTransport::kFileChangedWhileSent);
    } else if (headers == ReplyHeaderGuard::Outcome::tooLarge) {
        response.error = HttpTransport::makeError(HttpTransport::kBadServerResponse);
    } else if (task->timedOut || headers == ReplyHeaderGuard::Outcome::deadlinePassed) {
        response.error = HttpTransport::makeError(HttpTransport::kTimedOut);
    } else if (task->tooLarge && status.isValid()) {
        response.statusCode = status.toInt();
        response.headers = reply->rawHeaderPairs();
        response.bodyTooLarge = true;
    } else if (status.isValid() && arrivedWhole(*task, reply, status.toInt())) {
        response.statusCode = status.toInt();
        response.headers = reply->rawHeaderPairs();
        response.body = std::move(task->body);
    } else {
        // A body that does not inflate, or whose compressed stream ends before its end, is
        // content the transport could not read.
        const int code = task->unreadable || reply->error() == QNetworkReply::NoError ? HttpTransport::kUnknown
                                                                                       : transportErrorCode(reply->error());
        // The relay stands in for the application's proxy: the network layer sees only the
        // relay's refusal, the relay knows its cause.
        const std::optional<AppError> proxy =
            code != HttpTransport::kCancelled && lane ? lane->guard->proxyError() : std::nullopt;
        response.error = proxy ? *proxy
                               : HttpTransport::makeError(code == HttpTransport::kCancelled ? HttpTransport::kConnectionLost
                                                                                            : code);
        // A failed handshake poisons the cached connection to that host until it is cleared.
        if (code == HttpTransport::kSecureConnectionFailed && lane) lane->manager->clearConnectionCache();
    }
    if (lane) returnLane(lane);
    task->complete(response);
}
