#pragma once

#include "engines/local/whisper/WhisperError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

// Where a model comes from and how to recognise it once it is here.
struct WhisperModelSource {
    QString id;
    QString fileName;
    QUrl url;
    QByteArray sha1;  // lower-case hex
    qint64 size = 0;  // expected bytes, 0 when unknown
};

// Fetches model files once into the engine's cache ($XDG_CACHE_HOME/Murmelo/WhisperModels).
// A download goes to "<file>.part" and resumes from there with an HTTP range request: at once
// when a body stops short after it brought more of the file (its connection closed or failed,
// or nothing came for kTransferTimeout), else on the next call; the file gets its final name
// only after its SHA-1 matched. A file already in the cache (also
// one the user placed there) is checked once and then used without a download; the check is
// remembered in "<file>.verified" (size, modification time and checksum). A download that
// grows past the model's size is stopped at once and its partial file removed; a reply that
// is not the file (an error status) fails on its status, its body unread. Redirects are
// followed as soon as their headers arrive (their bodies unread), to HTTPS addresses only, at
// most kMaxRedirects of them, each as a request of its own under the same bounds. A failure of
// the application's proxy is told in the words a dictation uses.
//
// VELLICOR_WHISPER_MODEL_BASE_URL replaces the download location (tests point it at a local
// server); the file name is appended to it.
namespace WhisperModelFetcher {
struct Callbacks {
    std::function<void(qint64 received, qint64 total)> progress;
    std::function<bool()> isCancelled;
};

inline constexpr const char* kBaseUrlVariable = "VELLICOR_WHISPER_MODEL_BASE_URL";
// The most a download of unknown size may bring: above the largest model (small, 465 MiB).
inline constexpr qint64 kUnknownSizeCeiling = qint64(512) << 20;
// The redirects one download follows; a model host needs one or two.
inline constexpr int kMaxRedirects = 5;
// How long one request of a download may bring nothing before it is given up.
inline constexpr std::chrono::milliseconds kTransferTimeout = std::chrono::seconds(30);
// How long one request of a download may take to bring its reply's headers, which must also
// stay below ReplyHeaderGuard::kMaxHeaderBytes; the request is then stopped at its connection.
inline constexpr std::chrono::milliseconds kHeaderDeadline = std::chrono::seconds(10);
// Test seams: another such time-out or header deadline for the requests made from now on.
void setTransferTimeoutForTesting(std::chrono::milliseconds timeout);
void setHeaderDeadlineForTesting(std::chrono::milliseconds deadline);

// The bytes past which a download of `source` is stopped and its partial file removed:
// its known size, else kUnknownSizeCeiling.
qint64 sizeLimit(const WhisperModelSource& source);

// "base" and "small" (the multilingual models); none for other ids.
std::optional<WhisperModelSource> source(const QString& id);
QString cacheDirectory();

// The path of a verified model file for `id`, downloading it when needed.
WhisperExpected<QString> ensure(const QString& id, const Callbacks& callbacks = {});
// The same for any source and destination path.
WhisperExpected<QString> fetch(const WhisperModelSource& source, const QString& destination,
                               const Callbacks& callbacks = {});
// Lower-case hex SHA-1 of a file; empty when it cannot be read or `isCancelled` said so.
QByteArray sha1(const QString& path, const std::function<bool()>& isCancelled = {});
}  // namespace WhisperModelFetcher
