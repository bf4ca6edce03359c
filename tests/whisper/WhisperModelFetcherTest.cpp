// Fetching model files from a loopback HTTPS server: progress, resume, checksum, cancel,
// error replies, which are not read past their status, redirects, each hop under the same
// bounds as a direct download, and the failures of the application's proxy.
#include "ModelFileServer.h"

#include "engines/local/whisper/WhisperModelFetcher.h"
#include "support/AnsweringProxy.h"
#include "support/PeakMemory.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <random>

namespace {
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(42);
    for (char& b : bytes) b = char(random());
    return bytes;
}

const std::string kTooLarge = "The download of the Whisper model ggml-test.bin grew larger than the model and was stopped.";

// The bytes the process's allocator has handed out and not had back, on every thread.
qint64 heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// Sets how long a download's request may bring nothing, for as long as it lives.
class TransferTimeout {
public:
    explicit TransferTimeout(std::chrono::milliseconds timeout) { WhisperModelFetcher::setTransferTimeoutForTesting(timeout); }
    ~TransferTimeout() { WhisperModelFetcher::setTransferTimeoutForTesting(WhisperModelFetcher::kTransferTimeout); }
    TransferTimeout(const TransferTimeout&) = delete;
    TransferTimeout& operator=(const TransferTimeout&) = delete;
};

// Sets how long a download's request may take to bring its reply's headers, for as long as it lives.
class HeaderDeadline {
public:
    explicit HeaderDeadline(std::chrono::milliseconds deadline) { WhisperModelFetcher::setHeaderDeadlineForTesting(deadline); }
    ~HeaderDeadline() { WhisperModelFetcher::setHeaderDeadlineForTesting(WhisperModelFetcher::kHeaderDeadline); }
    HeaderDeadline(const HeaderDeadline&) = delete;
    HeaderDeadline& operator=(const HeaderDeadline&) = delete;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WhisperModelFetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << "openssl or the loopback socket failed";
        server.trustAuthority();
        source.id = QStringLiteral("test");
        source.fileName = QStringLiteral("ggml-test.bin");
        source.url = QUrl(server.baseUrl() + source.fileName);
        source.sha1 = QCryptographicHash::hash(file, QCryptographicHash::Sha1).toHex();
        destination = folder.filePath(QStringLiteral("cache/ggml-test.bin"));
    }

    // Starts a row of stopped bodies afresh: nothing of the file here, and the server's next
    // `responses` bodies stopping at `offset` as `how` says.
    void stopBodies(qint64 offset, ModelFileServer::Stop how, bool ignoresRanges, int responses) {
        for (const QString& kept : {destination, destination + QStringLiteral(".verified"), destination + QStringLiteral(".part")})
            QFile::remove(kept);
        server.ignoreRanges(ignoresRanges);
        server.stopAt(offset, how, responses);
    }
    // A stalled row waits this long for nothing to arrive; a busy machine that holds a reply as
    // long only adds a request, which the checks allow. Other rows keep the usual bound.
    static std::chrono::milliseconds stallBound(ModelFileServer::Stop how) {
        return how == ModelFileServer::Stop::stall ? std::chrono::seconds(2) : WhisperModelFetcher::kTransferTimeout;
    }

    const QByteArray file = randomBytes(3 * 1024 * 1024 + 123);
    ModelFileServer server{file};
    QTemporaryDir folder;
    WhisperModelSource source;
    QString destination;
};
}  // namespace

TEST_F(WhisperModelFetcherTest, DownloadsOnceWithProgressAndUsesTheCachedFileAfterwards) {
    server.setChunkSize(256 * 1024);
    server.setChunkPause(20);
    std::vector<std::pair<qint64, qint64>> progress;
    WhisperModelFetcher::Callbacks callbacks;
    callbacks.progress = [&](qint64 received, qint64 total) { progress.emplace_back(received, total); };

    const auto path = WhisperModelFetcher::fetch(source, destination, callbacks);
    ASSERT_TRUE(path) << path.error().description.toStdString();
    EXPECT_EQ(*path, destination);
    EXPECT_EQ(readAll(destination), file);
    EXPECT_FALSE(QFile::exists(destination + QStringLiteral(".part")));
    ASSERT_GT(progress.size(), 2u);
    EXPECT_EQ(progress.back(), std::make_pair(qint64(file.size()), qint64(file.size())));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // Present and verified: no second download.
    ASSERT_TRUE(WhisperModelFetcher::fetch(source, destination, callbacks));
    EXPECT_EQ(server.requests().size(), 1);
}

// A body that stops short of the file's end after it brought more of the file is asked for
// again at once from where it stopped, within the same download, however it stopped; the file
// arrives byte for byte.
TEST_F(WhisperModelFetcherTest, ABodyThatStopsShortIsAskedForAgainAtOnceFromWhereItStopped) {
    constexpr qint64 kStop = 1024 * 1024;
    const struct {
        const char* name;
        ModelFileServer::Stop how;
        bool ignoresRanges;
    } rows[] = {
        {"the connection reset", ModelFileServer::Stop::reset, false},
        {"the connection closed", ModelFileServer::Stop::close, false},
        {"nothing more for the transfer time-out", ModelFileServer::Stop::stall, false},
        // Sent whole again, the file is not appended twice.
        {"a server that ignores the range", ModelFileServer::Stop::close, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TransferTimeout timeout(stallBound(row.how));
        stopBodies(kStop, row.how, row.ignoresRanges, 1);
        const qsizetype before = server.requests().size();
        const auto path = WhisperModelFetcher::fetch(source, destination);
        ASSERT_TRUE(path) << path.error().description.toStdString();
        EXPECT_EQ(readAll(destination), file);
        const QList<ModelFileServer::Request> asked = server.requests().mid(before);
        ASSERT_GE(asked.size(), 2) << "the stopped body was not asked for again";
        EXPECT_TRUE(asked.first().range.isEmpty());
        // Every byte the server sent before a clean stop was kept: the next request asks for
        // the rest from exactly there. A reset may lose what was still on its way.
        QList<qint64> resumedFrom;
        for (const auto& request : asked.mid(1)) {
            ASSERT_TRUE(request.range.startsWith("bytes=") && request.range.endsWith('-')) << request.range.toStdString();
            resumedFrom.append(request.range.mid(6).chopped(1).toLongLong());
        }
        if (row.how == ModelFileServer::Stop::reset) {
            EXPECT_TRUE(std::any_of(resumedFrom.begin(), resumedFrom.end(), [](qint64 from) { return from > 0 && from <= kStop; }));
        } else {
            EXPECT_TRUE(resumedFrom.contains(kStop)) << "asked again from " << resumedFrom.value(0);
        }
    }
}

// A request that brings nothing more of the file ends the download with what happened; what
// arrived is kept, and the next download asks for the rest.
TEST_F(WhisperModelFetcherTest, AResumeThatBringsNothingMoreEndsTheDownloadSayingWhyAndTheNextOneGoesOn) {
    constexpr qint64 kStop = 1024 * 1024;
    const std::string failed = "The Whisper model ggml-test.bin could not be downloaded: ";
    const struct {
        const char* name;
        ModelFileServer::Stop how;
        bool ignoresRanges;
        int failingStatus;  // the status the request for the rest is answered with, 0 for the file's
        std::string description;
        qint64 kept;
    } rows[] = {
        {"the rest answered with an error", ModelFileServer::Stop::close, false, 503, failed + "HTTP status 503", kStop},
        {"the rest stalls before it brings a byte", ModelFileServer::Stop::stall, false, 0,
         "The download of the Whisper model ggml-test.bin brought nothing for 2 seconds; it resumes on the next try.", kStop},
        // Each request brings the same first bytes again and stops at the same place.
        {"a server that ignores the range and stops at the same place", ModelFileServer::Stop::close, true, 0,
         "The download of the Whisper model ggml-test.bin was cut off; it resumes on the next try.", kStop},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TransferTimeout timeout(stallBound(row.how));
        stopBodies(kStop, row.how, row.ignoresRanges, 2);
        WhisperModelFetcher::Callbacks callbacks;
        callbacks.progress = [&, scripted = false](qint64, qint64) mutable {
            if (row.failingStatus && !std::exchange(scripted, true)) server.answerNextWith(row.failingStatus, 0);
        };
        const qsizetype before = server.requests().size();
        const auto failedFetch = WhisperModelFetcher::fetch(source, destination, callbacks);
        ASSERT_FALSE(failedFetch);
        EXPECT_EQ(failedFetch.error().code, WhisperError::Code::downloadFailed);
        EXPECT_EQ(failedFetch.error().description.toStdString(), row.description);
        // (A busy machine holding a stalled row's first reply as long as the bound adds one.)
        EXPECT_GE(server.requests().size() - before, 2);
        EXPECT_EQ(QFileInfo(destination + QStringLiteral(".part")).size(), row.kept);
        EXPECT_FALSE(QFile::exists(destination));

        server.ignoreRanges(false);
        server.stopAt(0, ModelFileServer::Stop::close, 0);
        const auto path = WhisperModelFetcher::fetch(source, destination);
        ASSERT_TRUE(path) << path.error().description.toStdString();
        EXPECT_EQ(readAll(destination), file);
        EXPECT_EQ(server.requests().last().range, "bytes=" + QByteArray::number(row.kept) + '-');
    }
}

TEST_F(WhisperModelFetcherTest, AChecksumMismatchIsRejectedAndNotKept) {
    source.sha1 = QByteArray(40, 'a');
    const auto result = WhisperModelFetcher::fetch(source, destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, WhisperError::Code::checksumMismatch);
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_FALSE(QFile::exists(destination + QStringLiteral(".part")));
}

TEST_F(WhisperModelFetcherTest, CancellingStopsTheDownloadAndKeepsThePartForLater) {
    server.setChunkSize(64 * 1024);
    bool cancel = false;
    WhisperModelFetcher::Callbacks callbacks;
    callbacks.progress = [&](qint64 received, qint64) { cancel = received >= 512 * 1024; };
    callbacks.isCancelled = [&] { return cancel; };
    const auto result = WhisperModelFetcher::fetch(source, destination, callbacks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, WhisperError::Code::cancelled);
    EXPECT_FALSE(QFile::exists(destination));
    const qint64 kept = QFileInfo(destination + QStringLiteral(".part")).size();
    EXPECT_GE(kept, 512 * 1024);
    EXPECT_LT(kept, file.size());

    ASSERT_TRUE(WhisperModelFetcher::fetch(source, destination));
    EXPECT_EQ(readAll(destination), file);
}

TEST_F(WhisperModelFetcherTest, ADownloadLargerThanTheModelStopsThereAndLeavesNoFile) {
    server.setChunkSize(64 * 1024);
    source.size = 1024 * 1024;  // the server's file is three times the model's known size
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with Content-Length" : "without Content-Length");
        server.omitLength(!announced);
        qint64 largest = 0;
        WhisperModelFetcher::Callbacks callbacks;
        callbacks.progress = [&](qint64 received, qint64) { largest = std::max(largest, received); };
        const auto result = WhisperModelFetcher::fetch(source, destination, callbacks);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, WhisperError::Code::downloadFailed);
        EXPECT_EQ(result.error().description,
                  QStringLiteral("The download of the Whisper model ggml-test.bin grew larger than the model and was stopped."));
        EXPECT_LE(largest, source.size);
        EXPECT_FALSE(QFile::exists(destination));
        EXPECT_FALSE(QFile::exists(destination + QStringLiteral(".part")));
    }
    // The published models stop at their own sizes; a source of unknown size above the largest.
    EXPECT_EQ(WhisperModelFetcher::source(QStringLiteral("base"))->size, 147951465);
    EXPECT_EQ(WhisperModelFetcher::source(QStringLiteral("small"))->size, 487601967);
    EXPECT_GT(WhisperModelFetcher::sizeLimit(WhisperModelSource{}), 487601967);
}

TEST_F(WhisperModelFetcherTest, AnErrorReplyFailsOnItsStatusWithoutItsBodyBeingRead) {
    constexpr qint64 kBody = qint64(128) << 20;
    for (const int status : {404, 500}) {
        for (const bool announced : {true, false}) {
            SCOPED_TRACE(std::to_string(status) + (announced ? " with Content-Length" : " without Content-Length"));
            server.omitLength(!announced);
            server.answerNextWith(status, kBody);
            const auto result = WhisperModelFetcher::fetch(source, destination);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, WhisperError::Code::downloadFailed);
            EXPECT_EQ(result.error().description,
                      QStringLiteral("The Whisper model ggml-test.bin could not be downloaded: HTTP status %1").arg(status));
            // Stopped at the status: the server wrote what the connection's buffers took
            // before it closed, a few MiB, not the body.
            EXPECT_LT(server.scriptedBodyBytesWritten(), kBody / 4);
            EXPECT_FALSE(QFile::exists(destination + QStringLiteral(".part")));
        }
    }
    // The next download is served as usual.
    server.omitLength(false);
    ASSERT_TRUE(WhisperModelFetcher::fetch(source, destination));
    EXPECT_EQ(readAll(destination), file);
}

TEST_F(WhisperModelFetcherTest, RedirectsAreFollowedHopByHopAndAResumeAsksEachHopForTheRest) {
    // A relative Location is resolved against the address that gave it.
    const QByteArray cdn = "https://127.0.0.1:" + QByteArray::number(QUrl(server.baseUrl()).port()) + "/cdn/ggml-test.bin";
    server.redirect("/models/ggml-test.bin", "/mirror/ggml-test.bin");
    server.redirect("/mirror/ggml-test.bin", cdn);
    constexpr qint64 kept = 1024 * 1024;
    server.stopAt(kept, ModelFileServer::Stop::close);

    const auto path = WhisperModelFetcher::fetch(source, destination);
    ASSERT_TRUE(path) << path.error().description.toStdString();
    EXPECT_EQ(readAll(destination), file);
    QList<QByteArray> paths;
    for (const auto& request : server.requests()) paths.append(request.path);
    const QList<QByteArray> chain{"/models/ggml-test.bin", "/mirror/ggml-test.bin", "/cdn/ggml-test.bin"};
    EXPECT_EQ(paths, chain + chain);
    // Every hop asks for the file's own bytes, and after the stop for the rest of them.
    for (qsizetype i = 0; i < server.requests().size(); ++i) {
        EXPECT_EQ(server.requests()[i].acceptEncoding, "identity") << i;
        EXPECT_EQ(server.requests()[i].range, i < 3 ? QByteArray() : QByteArray("bytes=" + QByteArray::number(kept) + '-')) << i;
    }
}

TEST_F(WhisperModelFetcherTest, ARedirectedReplyStopsAtTheSameBoundsAsADirectOne) {
    constexpr qint64 kBody = qint64(128) << 20;
    // Far beyond what the kernel's socket buffers take in on the way.
    constexpr qint64 kFarAhead = 3 * kBody / 4;
    // The read buffer (1 MiB), the sockets' and the TLS layer's own, with room to spare (up to
    // 4.95 MB were measured on a busy machine). Qt 6.4 stops taking bytes from the connection
    // while the thread that reads the reply is held, with or without the read buffer's bound (a
    // hop without it held 1.3 to 2.6 MB here): the check is on what the process holds,
    // whichever layer bounds it.
    constexpr qint64 kMostHeld = qint64(8) << 20;
    source.size = 1024 * 1024;
    for (const bool redirected : {false, true}) {
        const std::string hop = redirected ? "redirected" : "direct";
        if (redirected) server.redirect("/models/ggml-test.bin", "/elsewhere/ggml-test.bin");
        for (const bool announced : {true, false}) {
            SCOPED_TRACE(hop + (announced ? " with Content-Length" : " without Content-Length"));
            server.omitLength(!announced);
            server.answerNextWith(404, kBody);
            const auto notFound = WhisperModelFetcher::fetch(source, destination);
            ASSERT_FALSE(notFound);
            EXPECT_EQ(notFound.error().description.toStdString(),
                      "The Whisper model ggml-test.bin could not be downloaded: HTTP status 404");
            EXPECT_LT(server.scriptedBodyBytesWritten(), kBody / 4);
            EXPECT_FALSE(QFile::exists(destination + QStringLiteral(".part")));
        }

        SCOPED_TRACE(hop + " endless body");
        // An endless body announced as such is refused at its headers.
        server.omitLength(false);
        server.answerNextWith(200, ModelFileServer::kEndless);
        EXPECT_EQ(WhisperModelFetcher::fetch(source, destination).error().description.toStdString(), kTooLarge);

        // Unannounced, it is read until it passes the model's size. The download runs on a
        // thread of its own and holds on to its first piece while this thread serves, until
        // the server finds the reader's side no longer taking bytes, or has run far ahead:
        // what the process holds then is what the network layer took in for a reader that
        // is not reading, which the read buffer bounds.
        const qint64 before = heapInUse();
        server.omitLength(true);
        server.answerNextWith(200, ModelFileServer::kEndless);
        QSemaphore holding;
        QSemaphore resume;
        std::atomic<qint64> largest = 0;
        WhisperModelFetcher::Callbacks callbacks;
        callbacks.progress = [&, first = true](qint64 received, qint64) mutable {
            largest = std::max(largest.load(), received);
            if (std::exchange(first, false)) {
                holding.release();
                resume.acquire();
            }
        };
        std::optional<WhisperExpected<QString>> result;
        std::unique_ptr<QThread> download(QThread::create([&] { result.emplace(WhisperModelFetcher::fetch(source, destination, callbacks)); }));
        download->start();
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return holding.available() > 0; }));
        EXPECT_TRUE(TestEnvironment::waitUntil(
            [&] { return server.scriptedReaderStopped() || server.scriptedBodyBytesWritten() > kFarAhead; }));
        const qint64 held = heapInUse() - before;
        std::cout << hop << ": " << held << " bytes held with " << server.scriptedBodyBytesWritten() << " written\n";
        EXPECT_LT(held, kMostHeld) << held << " bytes held with " << server.scriptedBodyBytesWritten()
                                   << " written while the reader held its first piece";
        resume.release();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return download->isFinished(); }));
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error().description.toStdString(), kTooLarge);
        EXPECT_LE(largest, source.size);
        EXPECT_FALSE(QFile::exists(destination + QStringLiteral(".part")));
    }
}

// A host whose reply headers never end, as fast as the connection takes them or a line at a
// time, on the first request or on a redirected one: the download fails once they pass their
// bound in bytes or in time, with a clear message, and their connection is closed, which the
// network layer, left to itself, would go on reading after the download gave up. Meanwhile the
// process holds little.
TEST_F(WhisperModelFetcherTest, AReplyWhoseHeadersNeverEndIsStoppedAtItsConnection) {
    const std::string failed = "The Whisper model ggml-test.bin could not be downloaded: ";
    // A flood is judged at the deadline by whether it reached the bound in bytes by then: it
    // gets the download's own deadline, far longer than a busy machine takes to bring 1 MiB
    // over loopback. A trickle never comes near the bound and ends at its short deadline.
    constexpr std::chrono::milliseconds kFloodDeadline = WhisperModelFetcher::kHeaderDeadline;
    const struct {
        const char* name;
        int lineDelayMilliseconds;
        bool redirected;
        std::chrono::milliseconds deadline;
        std::string reason;
    } cases[] = {
        {"a flood of header lines", 0, false, kFloodDeadline, "the server's reply headers passed 1 MiB"},
        {"a header line every 50 ms", 50, false, std::chrono::seconds(2), "the server's reply headers did not arrive within 2 seconds"},
        {"a flood of header lines after a redirect", 0, true, kFloodDeadline, "the server's reply headers passed 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderDeadline deadline(c.deadline);
        if (c.redirected) server.redirect("/models/ggml-test.bin", "/elsewhere/ggml-test.bin");
        ASSERT_TRUE(PeakMemory::reset());
        const long before = PeakMemory::statusKilobytes("VmRSS");
        const int closedBefore = server.endlessHeaders().closed;
        const qint64 writtenBefore = server.endlessHeaders().written;
        server.endlessHeadersNext(c.lineDelayMilliseconds);
        const auto result = WhisperModelFetcher::fetch(source, destination);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description.toStdString(), failed + c.reason);
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return server.endlessHeaders().closed > closedBefore; }))
            << "the headers are still being read, " << server.endlessHeaders().written - writtenBefore << " bytes so far";
        const long grown = PeakMemory::statusKilobytes("VmHWM") - before;
        std::cout << c.name << ": " << server.endlessHeaders().written - writtenBefore << " header bytes sent, peak resident growth "
                  << grown << " kB\n";
        EXPECT_LT(grown, 64 * 1024) << "kB";
    }
}

// A redirect is followed as soon as its headers arrive: a 301 that announces no length and
// whose body never comes does not hold the download. The requests' time-out is set beyond
// this test's patience, so only a download that acts on the headers finishes within it.
TEST_F(WhisperModelFetcherTest, ARedirectIsFollowedAtItsHeadersWithoutWaitingForItsBody) {
    TransferTimeout longWait(std::chrono::minutes(10));
    server.redirectWithoutBody("/models/ggml-test.bin", "/elsewhere/ggml-test.bin");
    std::atomic<bool> giveUp = false;
    WhisperModelFetcher::Callbacks callbacks;
    callbacks.isCancelled = [&] { return giveUp.load(); };
    std::optional<WhisperExpected<QString>> result;
    std::unique_ptr<QThread> download(
        QThread::create([&] { result.emplace(WhisperModelFetcher::fetch(source, destination, callbacks)); }));
    download->start();
    const bool finished = TestEnvironment::waitUntil([&] { return download->isFinished(); });
    giveUp = true;  // ends a download still waiting for the redirect's body
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return download->isFinished(); }));
    ASSERT_TRUE(finished) << "the download waited for the body of the redirect";
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(*result) << result->error().description.toStdString();
    EXPECT_EQ(readAll(destination), file);
    QList<QByteArray> paths;
    for (const auto& request : server.requests()) paths.append(request.path);
    EXPECT_EQ(paths, (QList<QByteArray>{"/models/ggml-test.bin", "/elsewhere/ggml-test.bin"}));
}

TEST_F(WhisperModelFetcherTest, RedirectsEndAfterTheirLimitAndNeverLeaveHttps) {
    // A chain as long as the limit is followed to the file.
    for (int hop = 0; hop < WhisperModelFetcher::kMaxRedirects; ++hop) {
        server.redirect(hop == 0 ? QByteArray("/models/ggml-test.bin") : "/hop/" + QByteArray::number(hop) + ".bin",
                        "/hop/" + QByteArray::number(hop + 1) + ".bin");
    }
    ASSERT_TRUE(WhisperModelFetcher::fetch(source, destination));
    EXPECT_EQ(server.requests().size(), WhisperModelFetcher::kMaxRedirects + 1);
    EXPECT_EQ(readAll(destination), file);

    // A loop ends at the limit with a clear error.
    const QString other = folder.filePath(QStringLiteral("cache/other.bin"));
    source.url = QUrl(server.baseUrl() + QStringLiteral("loop-a.bin"));
    server.redirect("/models/loop-a.bin", "/models/loop-b.bin");
    server.redirect("/models/loop-b.bin", "loop-a.bin");
    const qsizetype before = server.requests().size();
    const auto looped = WhisperModelFetcher::fetch(source, other);
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().code, WhisperError::Code::downloadFailed);
    EXPECT_EQ(looped.error().description.toStdString(),
              "The Whisper model ggml-test.bin could not be downloaded: it was redirected more than 5 times");
    EXPECT_EQ(server.requests().size() - before, WhisperModelFetcher::kMaxRedirects + 1);
    EXPECT_FALSE(QFile::exists(other + QStringLiteral(".part")));

    // Only to HTTPS addresses.
    const QByteArray port = QByteArray::number(QUrl(server.baseUrl()).port());
    const QList<QByteArray> targets{"http://127.0.0.1:" + port + "/models/ggml-test.bin", "file:///etc/hostname"};
    for (const QByteArray& target : targets) {
        SCOPED_TRACE(target.toStdString());
        server.redirect("/models/loop-a.bin", target);
        const qsizetype asked = server.requests().size();
        const auto refused = WhisperModelFetcher::fetch(source, other);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().description.toStdString(),
                  "The Whisper model ggml-test.bin could not be downloaded: it was redirected to an address that is not HTTPS");
        EXPECT_EQ(server.requests().size() - asked, 1);
        EXPECT_FALSE(QFile::exists(other));
    }
}

// Behind the application's proxy, a download that the proxy fails says what the proxy did, in
// the words a dictation behind it gets.
TEST_F(WhisperModelFetcherTest, AProxysFailureIsToldInTheWordsADictationGets) {
    auto closing = [](const QByteArray& statusLine) {
        return [statusLine](const QByteArray&) { return statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"; };
    };
    const QByteArray demand = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                              "Content-Length: 0\r\n";
    AnsweringProxy demanding([&](const QByteArray&) { return demand + "Connection: close\r\n\r\n"; });
    // Answers credentials it does not take with 401, not 407.
    AnsweringProxy unauthorizing([&](const QByteArray& head) {
        if (!head.contains("Proxy-Authorization: Basic ")) return demand + "\r\n";
        return QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    AnsweringProxy forbidding(closing("HTTP/1.1 403 Forbidden"));
    RefusingSocksProxy ruling(2);
    HttpOnlyPort httpOnly;
    for (QTcpServer* proxy : std::initializer_list<QTcpServer*>{&demanding, &unauthorizing, &forbidding, &ruling, &httpOnly})
        ASSERT_TRUE(proxy->listen(QHostAddress::LocalHost, 0));
    QTcpServer closedPort;  // listened on once, so its port is free and nothing answers there
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost, 0));
    const quint16 nobodyThere = closedPort.serverPort();
    closedPort.close();

    auto http = [](quint16 port, const QString& user = {}, const QString& password = {}) {
        return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port, user, password);
    };
    auto socks = [](quint16 port) { return QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), port); };
    const struct {
        const char* name;
        QNetworkProxy proxy;
        std::string sentence;
    } rows[] = {
        {"407: credentials required", http(demanding.serverPort()), "The proxy server requires authentication."},
        {"401 for wrong credentials", http(unauthorizing.serverPort(), "someone", "not-this-one"),
         "The proxy server refused the connection (401 Unauthorized)."},
        {"403: the host blocked", http(forbidding.serverPort()), "The proxy server refused the connection (403 Forbidden)."},
        {"no proxy at that port", http(nobodyThere), "Could not connect to the proxy server."},
        {"a proxy name that does not resolve", QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.vellicor.invalid"), 3128),
         "A proxy server with the specified hostname could not be found."},
        {"a SOCKS5 proxy refusing by its rules", socks(ruling.serverPort()),
         "The proxy server refused the connection (connection not allowed by ruleset)."},
        {"an HTTP server's port as a SOCKS5 proxy", socks(httpOnly.serverPort()), "The proxy server did not answer as a SOCKS5 proxy."},
    };
    // A host that resolves nowhere: only the proxy can be reached (loopback addresses never go
    // through one).
    source.url = QUrl(QStringLiteral("https://models.vellicor.invalid/ggml-test.bin"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QNetworkProxy::setApplicationProxy(row.proxy);
        const auto result = WhisperModelFetcher::fetch(source, destination);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, WhisperError::Code::downloadFailed);
        EXPECT_EQ(result.error().description.toStdString(), "The Whisper model ggml-test.bin could not be downloaded: " + row.sentence);
        EXPECT_FALSE(QFile::exists(destination + QStringLiteral(".part")));
    }
    EXPECT_GE(demanding.asked() + unauthorizing.asked() + forbidding.asked(), 3);
    EXPECT_GE(unauthorizing.asked(), 2) << "the credentials were never sent";
    EXPECT_EQ(ruling.asked(), 1);
}

TEST_F(WhisperModelFetcherTest, ModelIdsMapToThePublishedFilesAndTheirChecksums) {
    qputenv(WhisperModelFetcher::kBaseUrlVariable, server.baseUrl().toUtf8());
    const auto base = WhisperModelFetcher::source(QStringLiteral("base"));
    ASSERT_TRUE(base);
    EXPECT_EQ(base->url.toString(), server.baseUrl() + QStringLiteral("ggml-base.bin"));
    EXPECT_EQ(base->sha1, QByteArray("465707469ff3a37a2b9b8d8f89f2f99de7299dac"));
    EXPECT_EQ(WhisperModelFetcher::source(QStringLiteral("small"))->sha1, QByteArray("55356645c2b361a969dfd0ef2c5a50d530afd8d5"));
    EXPECT_FALSE(WhisperModelFetcher::source(QStringLiteral("tiny")));
    EXPECT_FALSE(WhisperModelFetcher::ensure(QStringLiteral("Small")));

    // Our test file is not the published base model: downloaded into the cache, then refused.
    const auto fetched = WhisperModelFetcher::ensure(QStringLiteral("base"));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().code, WhisperError::Code::checksumMismatch);
    EXPECT_EQ(server.requests().value(0).path, QByteArray("/models/ggml-base.bin"));
    EXPECT_TRUE(WhisperModelFetcher::cacheDirectory().startsWith(qEnvironmentVariable("XDG_CACHE_HOME")));

    // A file the user placed in the cache is checked, never downloaded over, and left alone.
    const QString placed = WhisperModelFetcher::cacheDirectory() + QStringLiteral("/ggml-small.bin");
    QFile user(placed);
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("not the model");
    user.close();
    const auto refused = WhisperModelFetcher::ensure(QStringLiteral("small"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, WhisperError::Code::checksumMismatch);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(readAll(placed), QByteArray("not the model"));
    qunsetenv(WhisperModelFetcher::kBaseUrlVariable);
}

TEST_F(WhisperModelFetcherTest, AUserPlacedFileWithTheRightChecksumIsUsedWithoutADownload) {
    QDir().mkpath(QFileInfo(destination).absolutePath());
    QFile placed(destination);
    ASSERT_TRUE(placed.open(QIODevice::WriteOnly));
    placed.write(file);
    placed.close();
    const auto path = WhisperModelFetcher::fetch(source, destination);
    ASSERT_TRUE(path);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(QFile::exists(destination + QStringLiteral(".verified")));

    // A missing file on the server is a clear failure.
    source.url = QUrl(server.baseUrl() + QStringLiteral("missing"));
    const auto missing = WhisperModelFetcher::fetch(source, folder.filePath(QStringLiteral("other.bin")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, WhisperError::Code::downloadFailed);
    EXPECT_TRUE(missing.error().description.contains(QStringLiteral("404")));
}
