#include "engines/local/whisper/WhisperModelFetcher.h"

#include "platform/AppError.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ReplyHeaderGuard.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>

namespace {
constexpr const char* kDefaultBaseUrl = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";
std::atomic<std::chrono::milliseconds> g_transferTimeout{WhisperModelFetcher::kTransferTimeout};
std::atomic<std::chrono::milliseconds> g_headerDeadline{WhisperModelFetcher::kHeaderDeadline};

struct KnownModel {
    const char* id;
    const char* sha1;
    qint64 size;
};
const KnownModel kModels[] = {
    {"base", "465707469ff3a37a2b9b8d8f89f2f99de7299dac", 147951465},
    {"small", "55356645c2b361a969dfd0ef2c5a50d530afd8d5", 487601967},
};

QString verifiedMarkerPath(const QString& path) { return path + QStringLiteral(".verified"); }

QByteArray markerFor(const QFileInfo& file, const QByteArray& sha1) {
    return QByteArray::number(file.size()) + ' ' + QByteArray::number(file.lastModified().toMSecsSinceEpoch()) + ' ' + sha1;
}

bool isKnownGood(const QString& path, const QByteArray& sha1) {
    QFile marker(verifiedMarkerPath(path));
    return marker.open(QIODevice::ReadOnly) && marker.readAll().trimmed() == markerFor(QFileInfo(path), sha1);
}

void rememberGood(const QString& path, const QByteArray& sha1) {
    QSaveFile marker(verifiedMarkerPath(path));
    if (marker.open(QIODevice::WriteOnly)) {
        marker.write(markerFor(QFileInfo(path), sha1) + '\n');
        marker.commit();
    }
}

WhisperError cancelled() {
    return {WhisperError::Code::cancelled, QStringLiteral("The Whisper model download was cancelled.")};
}

WhisperError tooLarge(const QString& fileName) {
    return {WhisperError::Code::downloadFailed,
            QStringLiteral("The download of the Whisper model %1 grew larger than the model and was stopped.").arg(fileName)};
}

WhisperError mismatch(const QString& fileName) {
    return {WhisperError::Code::checksumMismatch,
            QStringLiteral("The Whisper model %1 does not match its published checksum.").arg(fileName)};
}

WhisperError notDownloaded(const QString& fileName, const QString& reason) {
    return {WhisperError::Code::downloadFailed, QStringLiteral("The Whisper model %1 could not be downloaded: %2").arg(fileName, reason)};
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

QString secondsText(std::chrono::milliseconds duration) {
    return QString::number(std::max<qint64>(1, std::chrono::duration_cast<std::chrono::seconds>(duration).count()));
}

// What one request of a download came to: the rest of the file written (none set), a failure,
// the address it was redirected to, or more of the file written before its body stopped short.
struct Hop {
    std::optional<WhisperError> error;
    std::optional<QUrl> redirect;
    bool stoppedShort = false;
};

// One HTTP GET of `url`, its body appended to `file` from the file's current size on when it
// is the file's (200, or 206 for the range asked for).
Hop requestOnce(QNetworkAccessManager& network, ReplyHeaderGuard& guard, const QUrl& url, const WhisperModelSource& source,
                QFile& file, const WhisperModelFetcher::Callbacks& callbacks) {
    const qint64 held = file.size();
    qint64 offset = held;
    file.seek(offset);

    QNetworkRequest request(url);
    // Redirects come back here and are followed as requests of their own, each under the
    // bounds below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (offset > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
    // The file's own bytes, which the range counts: never a compressed form that Qt would
    // inflate in pieces of up to 10 MiB ahead of what was read.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = network.get(request);
    // No read-buffer bound (setReadBufferSize): Qt 6.4 loses the last bytes of a body, and never
    // finishes the reply, when the connection closes while that buffer is full. What the
    // process holds of a reply stays small all the same: the relay that carries its bytes runs
    // on this thread, so the network layer gets more only while this thread writes them out.
    const std::chrono::milliseconds headerDeadline = g_headerDeadline.load();
    guard.watch(reply, headerDeadline);

    QEventLoop loop;
    bool started = false;
    bool writeFailed = false;
    bool wasCancelled = false;
    bool overLimit = false;
    bool notTheFile = false;
    bool stalled = false;
    std::optional<QUrl> redirect;
    qint64 total = source.size;
    // A body that would pass the model's size is stopped at once rather than written out
    // for the checksum to refuse.
    const qint64 limit = WhisperModelFetcher::sizeLimit(source);
    // Nothing arriving for this long ends the request (its own timer rather than Qt's transfer
    // time-out, which ends a reply as if it had been cancelled).
    const std::chrono::milliseconds transferTimeout = g_transferTimeout.load();
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(transferTimeout);
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        stalled = true;
        reply->abort();
    });
    auto consume = [&] {
        if (!started) {
            started = true;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 200 && offset > 0) {  // the server ignored the range: start again
                file.resize(0);
                file.seek(0);
                offset = 0;
            }
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (length > 0) total = offset + length;
        }
        if (overLimit) return;
        if (total > limit || reply->bytesAvailable() > limit - file.pos()) {
            overLimit = true;
            reply->abort();
            return;
        }
        const QByteArray data = reply->readAll();
        if (!data.isEmpty() && file.write(data) != data.size()) {
            writeFailed = true;
            reply->abort();
        }
        if (callbacks.progress) callbacks.progress(file.pos(), total);
        if (callbacks.isCancelled && callbacks.isCancelled() && !wasCancelled) {
            wasCancelled = true;
            reply->abort();
        }
    };
    // The status tells the file's body from any other. A redirect needs only its Location
    // and an error only its status: both are acted on as their headers arrive, and their
    // bodies, however long (or never sent), are not waited for.
    bool isTheFile = false;
    auto judge = [&] {
        if (isTheFile || notTheFile || redirect) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0) return;
        const QByteArray location = reply->rawHeader("Location");
        const QUrl target = QUrl::fromEncoded(location, QUrl::StrictMode);
        if (status == 200 || status == 206) isTheFile = true;
        else if (isRedirect(status) && !location.isEmpty() && target.isValid()) redirect = url.resolved(target);
        else notTheFile = true;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        stall.start();
        judge();
        if (notTheFile || redirect) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        stall.start();
        judge();
        if (isTheFile) consume();
        else if (notTheFile || redirect) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (callbacks.isCancelled && callbacks.isCancelled()) {
            wasCancelled = true;
            reply->abort();
        }
    });
    poll.start(50);
    stall.start();
    loop.exec();
    poll.stop();
    stall.stop();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && isTheFile) consume();
    file.flush();
    const qint64 received = file.size();
    const auto networkError = reply->error();
    const QString errorText = reply->errorString();
    reply->deleteLater();

    // A reply ended before its headers has its connections closed, and the network layer may
    // ask once more on a new one: this thread may stop turning its event loop after the fetch.
    guard.settle();
    if (wasCancelled) return {cancelled(), {}};
    if (const ReplyHeaderGuard::Outcome stopped = guard.outcome(); stopped != ReplyHeaderGuard::Outcome::none) {
        return {notDownloaded(source.fileName, ReplyHeaderGuard::describe(stopped, headerDeadline)), {}};
    }
    if (redirect) return {{}, redirect};
    if (overLimit) {
        file.remove();  // a body larger than the model is not the model: nothing to resume
        return {tooLarge(source.fileName), {}};
    }
    if (writeFailed) {
        return {WhisperError{WhisperError::Code::fileSystem, QStringLiteral("Writing the Whisper model failed; the disk may be full.")}, {}};
    }
    if (status == 416 && offset > 0) return {};  // already complete; the checksum decides
    const bool fileStatus = status == 200 || status == 206;
    // The file's body stopped before its end: the connection closed or failed, or nothing came
    // for the transfer time-out. (Without a length, the body ends where the connection does.)
    const bool endedShort = fileStatus && (stalled || networkError != QNetworkReply::NoError || (total > 0 && received < total));
    if (endedShort && received > held) {
        Log::line(QStringLiteral("WhisperModelFetcher: the body of %1 stopped at byte %2; asking for the rest")
                      .arg(source.fileName)
                      .arg(received));
        return {{}, {}, true};
    }
    if (endedShort) {
        return {WhisperError{WhisperError::Code::downloadFailed,
                             stalled ? QStringLiteral("The download of the Whisper model %1 brought nothing for %2 seconds; it "
                                                      "resumes on the next try.")
                                           .arg(source.fileName, secondsText(transferTimeout))
                                     : QStringLiteral("The download of the Whisper model %1 was cut off; it resumes on the next try.")
                                           .arg(source.fileName)},
                {}};
    }
    if (!fileStatus || networkError != QNetworkReply::NoError) {
        Log::line(QStringLiteral("WhisperModelFetcher: download of %1 stopped after %2 bytes (HTTP %3)")
                      .arg(source.fileName)
                      .arg(received)
                      .arg(status));
        // The relay stands in for the application's proxy: the network layer sees only the
        // relay's refusal, the relay knows its cause and says it as it does for a dictation.
        QString reason = status > 0 ? QStringLiteral("HTTP status %1").arg(status) : errorText;
        if (stalled) reason = QStringLiteral("nothing arrived for %1 seconds").arg(secondsText(transferTimeout));
        else if (const std::optional<AppError> proxy = status > 0 ? std::nullopt : guard.proxyError()) reason = proxy->description;
        return {notDownloaded(source.fileName, reason), {}};
    }
    return {};
}

// Downloads `source` into `part`, appending from its current size on. Returns an error, or
// none when the server delivered the rest of the file. Redirects are followed to HTTPS
// addresses only, and only so many times. A body that stops short after it brought more of
// the file is asked for again at once from where it stopped, from the first address on, for as
// long as each request brings more.
std::optional<WhisperError> download(const WhisperModelSource& source, const QString& part,
                                     const WhisperModelFetcher::Callbacks& callbacks) {
    QFile file(part);
    if (!file.open(QIODevice::ReadWrite)) {
        return WhisperError{WhisperError::Code::fileSystem,
                            QStringLiteral("Cannot write the Whisper model to %1.").arg(QFileInfo(part).absolutePath())};
    }
    ReplyHeaderGuard guard;
    QNetworkAccessManager network;
    if (!guard.route(network)) return notDownloaded(source.fileName, QStringLiteral("no local relay could be opened"));
    QUrl url = source.url;
    int redirects = 0;
    while (true) {
        const Hop hop = requestOnce(network, guard, url, source, file, callbacks);
        if (hop.stoppedShort) {
            url = source.url;
            redirects = 0;
            continue;
        }
        if (!hop.redirect) return hop.error;
        if (redirects++ == WhisperModelFetcher::kMaxRedirects) {
            return notDownloaded(source.fileName,
                                 QStringLiteral("it was redirected more than %1 times").arg(WhisperModelFetcher::kMaxRedirects));
        }
        if (!hop.redirect->isValid() || hop.redirect->scheme() != QLatin1String("https") || hop.redirect->host().isEmpty()) {
            return notDownloaded(source.fileName, QStringLiteral("it was redirected to an address that is not HTTPS"));
        }
        Log::line(QStringLiteral("WhisperModelFetcher: %1 is redirected to %2").arg(source.fileName, hop.redirect->host()));
        url = *hop.redirect;
    }
}
}  // namespace

std::optional<WhisperModelSource> WhisperModelFetcher::source(const QString& id) {
    for (const KnownModel& model : kModels) {
        if (id != QLatin1String(model.id)) continue;
        QString base = qEnvironmentVariable(kBaseUrlVariable);
        if (base.isEmpty()) base = QString::fromLatin1(kDefaultBaseUrl);
        if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
        const QString fileName = QStringLiteral("ggml-%1.bin").arg(id);
        return WhisperModelSource{id, fileName, QUrl(base + fileName), QByteArray(model.sha1), model.size};
    }
    return std::nullopt;
}

void WhisperModelFetcher::setTransferTimeoutForTesting(std::chrono::milliseconds timeout) { g_transferTimeout = timeout; }

void WhisperModelFetcher::setHeaderDeadlineForTesting(std::chrono::milliseconds deadline) { g_headerDeadline = deadline; }

qint64 WhisperModelFetcher::sizeLimit(const WhisperModelSource& source) {
    return source.size > 0 ? source.size : kUnknownSizeCeiling;
}

QString WhisperModelFetcher::cacheDirectory() { return Paths::cacheHome() + QStringLiteral("/Murmelo/WhisperModels"); }

QByteArray WhisperModelFetcher::sha1(const QString& path, const std::function<bool()>& isCancelled) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (true) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) return {};
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer.constData(), n));
        if (isCancelled && isCancelled()) return {};
    }
    return hash.result().toHex();
}

WhisperExpected<QString> WhisperModelFetcher::ensure(const QString& id, const Callbacks& callbacks) {
    const auto known = source(id);
    if (!known) {
        return WhisperError{WhisperError::Code::unknownModelId,
                            QStringLiteral("There is no Whisper model called \"%1\"; use \"base\" or \"small\".").arg(id)};
    }
    return fetch(*known, cacheDirectory() + QLatin1Char('/') + known->fileName, callbacks);
}

WhisperExpected<QString> WhisperModelFetcher::fetch(const WhisperModelSource& source, const QString& destination,
                                                    const Callbacks& callbacks) {
    const QString fileName = QFileInfo(destination).fileName();
    if (QFileInfo::exists(destination)) {
        if (isKnownGood(destination, source.sha1)) return destination;
        const QByteArray sum = sha1(destination, callbacks.isCancelled);
        if (callbacks.isCancelled && callbacks.isCancelled()) return cancelled();
        if (sum != source.sha1) return mismatch(fileName);  // the user's own file is left alone
        rememberGood(destination, source.sha1);
        return destination;
    }
    if (!QDir().mkpath(QFileInfo(destination).absolutePath())) {
        return WhisperError{WhisperError::Code::fileSystem,
                            QStringLiteral("Cannot create the Whisper model folder %1.").arg(QFileInfo(destination).absolutePath())};
    }
    const QString part = destination + QStringLiteral(".part");
    Log::line(QStringLiteral("WhisperModelFetcher: fetching %1 (%2 bytes already here)").arg(fileName).arg(QFileInfo(part).size()));
    if (auto error = download(source, part, callbacks)) {
        // Received bytes are kept for the next try to resume from; an empty file is nothing to resume.
        if (QFileInfo(part).size() == 0) QFile::remove(part);
        return *error;
    }

    const QByteArray sum = sha1(part, callbacks.isCancelled);
    if (callbacks.isCancelled && callbacks.isCancelled()) return cancelled();
    if (sum != source.sha1) {
        QFile::remove(part);  // a corrupt download cannot be resumed
        return mismatch(fileName);
    }
    if (!QFile::rename(part, destination)) {
        return WhisperError{WhisperError::Code::fileSystem, QStringLiteral("Cannot move the Whisper model into place.")};
    }
    rememberGood(destination, source.sha1);
    return destination;
}
