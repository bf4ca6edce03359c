// Cloud client benchmarks, each with its baseline in the same run:
//  - building a Gemini inline request from a 10 MB WAV file, against a plain base64 encode
//    of the same bytes (target: ratio ≤ 2);
//  - peak resident memory while a 100 MB recording goes through the Gemini upload to a
//    loopback HTTPS peer, against the file's size (target: ratio ≤ 1.5);
//  - peak resident growth while the OpenAI client refuses a 300 MiB transcription reply
//    (streamed in chunks, no Content-Length), against the growth while it reads a reply
//    exactly at its 16 MiB cap (target: ratio ≤ 1.5; the reply is never held whole), and
//    the growth and time while it refuses the same reply sent gzip-compressed (300 KiB that
//    inflate to 300 MiB; target: growth as for the plain reply, refused at the cap at once),
//    and an endless body of empty gzip members, which inflates to nothing (target: the same,
//    refused once its compressed bytes pass the cap);
//  - the time from the stop of a dictation to its text for two OpenAI dictations in a row
//    against a loopback peer that keeps connections open (the second reuses the first's
//    connection), against the same with a peer that closes each connection after its reply
//    (every dictation opens a new TLS connection); target: the second dictation faster when
//    the connection is kept;
//  - the process's peak resident memory while a 200 MB file is uploaded over an uplink of
//    20 MB/s (a forwarder in front of the loopback HTTPS peer, far slower than the loopback),
//    against its peak while a 1 MB file is, as a file body of the transport (Gemini's upload)
//    and as OpenAI's and Meta's transcription requests (target: ratio near 1 for each; the
//    file is read as its bytes leave, never held in memory);
//  - peak resident growth while the Whisper model download meets a 404 with a 600 MiB body,
//    and a body of unknown size with no Content-Length that it stops at its 512 MiB limit,
//    each sent directly and behind a redirect, against the growth while it downloads a 64 MiB
//    model (target: none above the baseline by more than a few MiB; no body is held in
//    memory, whichever hop it comes from).
#include "LoopbackHttpsServer.h"
#include "RateLimitedForwarder.h"
#include "TestCertificates.h"

#include "engines/cloud/CloudJson.h"
#include "engines/cloud/CloudReplyLimits.h"
#include "engines/cloud/CloudServiceHosts.h"
#include "engines/cloud/GeminiClient.h"
#include "engines/cloud/GeminiRequests.h"
#include "engines/cloud/MetaClient.h"
#include "engines/cloud/OpenAIClient.h"
#include "engines/local/whisper/WhisperModelFetcher.h"
#include "platform/Defaults.h"
#include "platform/linux/QtHttpTransport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <sndfile.h>
#include <string>
#include <tuple>

namespace {
QTemporaryDir* g_folder = nullptr;

QString writeFile(const QString& name, qint64 size) {
    const QString path = g_folder->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i) block[i] = char((i * 31) ^ (i >> 9));
    for (qint64 written = 0; written < size; written += block.size()) file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    return path;
}

// The kernel's figures for this process, in bytes.
qint64 statusValue(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size())) * 1024;
    return 0;
}

void resetPeakResidentMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_GeminiInlineRequestAgainstBase64(benchmark::State& state) {
    const QString path = writeFile(QStringLiteral("ten-megabytes.wav"), 10 * 1000 * 1000);
    const QByteArray bytes = std::get<QByteArray>(CloudFiles::readAll(path));
    double inlineSeconds = 0;
    double base64Seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            const auto audio = CloudFiles::readAll(path);
            const GeminiRequests::PromptSettings settings = GeminiRequests::readPromptSettings();
            HttpRequest request = GeminiRequests::generateContent(
                GeminiRequests::transcriptionModel(0), QStringLiteral("key"),
                GeminiRequests::inlineBody(std::get<QByteArray>(audio).toBase64(), GeminiRequests::inlinePrompt(true, settings)));
            benchmark::DoNotOptimize(request.body.data());
        }
        const auto middle = std::chrono::steady_clock::now();
        {
            QByteArray encoded = bytes.toBase64();
            benchmark::DoNotOptimize(encoded.data());
        }
        const auto end = std::chrono::steady_clock::now();
        inlineSeconds += std::chrono::duration<double>(middle - start).count();
        base64Seconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    state.counters["base64_ms"] = 1000.0 * base64Seconds / double(state.iterations());
    state.counters["ratio_to_base64"] = inlineSeconds / base64Seconds;
}
BENCHMARK(BM_GeminiInlineRequestAgainstBase64)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GeminiUploadPeakMemory(benchmark::State& state) {
    constexpr qint64 kFileSize = 100 * 1000 * 1000;
    const QString path = writeFile(QStringLiteral("hundred-megabytes.wav"), kFileSize);
    LoopbackHttpsServer server;
    server.setKeepsBodies(false);
    if (!server.listen()) {
        state.SkipWithError("no loopback server");
        return;
    }
    CloudServiceHosts::setTestBaseForTesting(server.authority());
    QtHttpTransport::setTestCertificateAuthorities({TestCertificates::shared().authority()});
    const QByteArray base = "https://" + server.authority().toUtf8();
    server.setHandler([base](const RecordedRequest& request) {
        if (request.target.startsWith("/upload/v1beta/files?"))
            return ScriptedReply::json(200, "{\"file\":{\"uri\":\"" + base + "/v1beta/files/f\"}}");
        if (request.target.startsWith("/upload/"))
            return ScriptedReply{ScriptedReply::Action::respond, 200, {{"X-Goog-Upload-URL", base + "/upload/v1beta/files?id=1"}}, {}, 0};
        if (request.method == "DELETE") return ScriptedReply::json(200, "{}");
        return ScriptedReply::json(200, "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"ok\"}]}}]}");
    });

    GeminiClient client;
    double peakRatio = 0;
    for (auto _ : state) {
        const qint64 before = statusValue("VmRSS:");
        resetPeakResidentMemory();
        std::atomic<bool> done{false};
        std::atomic<bool> succeeded{false};
        client.transcribe(QUrl::fromLocalFile(path), QStringLiteral("key"), true, [&](const GeminiClient::Result& result) {
            succeeded = result.isSuccess();
            done = true;
        });
        QDeadlineTimer deadline(std::chrono::minutes(2));
        while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!succeeded) state.SkipWithError("the upload did not succeed");
        peakRatio = double(statusValue("VmHWM:") - before) / double(kFileSize);
    }
    state.counters["file_MB"] = double(kFileSize) / 1e6;
    state.counters["peak_growth_to_file_size"] = peakRatio;
    CloudServiceHosts::setTestBaseForTesting(QString());
}
BENCHMARK(BM_GeminiUploadPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The peak resident growth while the OpenAI client gets a reply of `size` body bytes, and
// whether it refused it.
struct ReplyMemory {
    qint64 peakGrowth = 0;
    bool refused = false;
    bool done = false;
    double milliseconds = 0;
};

// A transcription reply of `size` body bytes, sent as it is or gzip-compressed.
ScriptedReply transcriptReply(qint64 size, bool compressed = false) {
    const QByteArray prefix = R"({"text":")";
    const QByteArray suffix = R"("})";
    const qint64 filler = size - prefix.size() - suffix.size();
    return compressed ? ScriptedReply::gzippedJSON(200, prefix, filler, suffix, ScriptedReply::Framing::chunked)
                      : ScriptedReply::streamedJSON(200, prefix, filler, suffix, ScriptedReply::Framing::chunked);
}

ReplyMemory transcriptReplyMemory(LoopbackHttpsServer& server, OpenAIClient& client, const QString& audio,
                                  const ScriptedReply& reply) {
    server.enqueue(reply);
    const auto start = std::chrono::steady_clock::now();
    const qint64 before = statusValue("VmRSS:");
    resetPeakResidentMemory();
    std::atomic<bool> done{false};
    std::atomic<bool> refused{false};
    client.transcribe(QUrl::fromLocalFile(audio), QStringLiteral("key"), true, {}, [&](const OpenAIClient::Result& result) {
        refused = !result.isSuccess() && result.error().kind == OpenAITranscriptionError::Kind::replyTooLarge;
        done = true;
    });
    QDeadlineTimer deadline(std::chrono::minutes(2));
    while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Let the server notice the closed connection before the next round.
    QDeadlineTimer settle(200);
    while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return {statusValue("VmHWM:") - before, refused, done, milliseconds};
}

void BM_OversizedReplyPeakMemory(benchmark::State& state) {
    constexpr qint64 kReplySize = qint64(300) << 20;
    const QString audio = writeFile(QStringLiteral("short.wav"), 64 * 1024);
    LoopbackHttpsServer server;
    if (!server.listen()) {
        state.SkipWithError("no loopback server");
        return;
    }
    CloudServiceHosts::setTestBaseForTesting(server.authority());
    QtHttpTransport::setTestCertificateAuthorities({TestCertificates::shared().authority()});
    OpenAIClient client;
    transcriptReplyMemory(server, client, audio, transcriptReply(1024));  // the TLS session and the threads, first
    const ScriptedReply compressed = transcriptReply(kReplySize, true);
    double refusedMiB = 0;
    double baselineMiB = 0;
    ReplyMemory refusedCompressed;
    ReplyMemory refusedEmptyMembers;
    for (auto _ : state) {
        const ReplyMemory atCap = transcriptReplyMemory(server, client, audio, transcriptReply(CloudReplyLimits::kTranscriptBytes));
        const ReplyMemory oversized = transcriptReplyMemory(server, client, audio, transcriptReply(kReplySize));
        refusedCompressed = transcriptReplyMemory(server, client, audio, compressed);
        refusedEmptyMembers = transcriptReplyMemory(server, client, audio,
                                                    ScriptedReply::endlessEmptyGzipMembers(ScriptedReply::Framing::chunked));
        if (!atCap.done || atCap.refused) state.SkipWithError("the reply at the cap was not read");
        if (!oversized.refused || !refusedCompressed.refused || !refusedEmptyMembers.refused)
            state.SkipWithError("the oversized reply was not refused");
        baselineMiB = double(atCap.peakGrowth) / double(1 << 20);
        refusedMiB = double(oversized.peakGrowth) / double(1 << 20);
    }
    state.counters["reply_MiB"] = double(kReplySize >> 20);
    state.counters["peak_growth_refusing_MiB"] = refusedMiB;
    state.counters["peak_growth_reading_cap_MiB"] = baselineMiB;
    state.counters["ratio_to_reading_cap"] = baselineMiB > 0 ? refusedMiB / baselineMiB : 0;
    state.counters["gzip_reply_KiB"] = double(compressed.body.size()) / 1024.0;
    state.counters["peak_growth_refusing_gzip_MiB"] = double(refusedCompressed.peakGrowth) / double(1 << 20);
    state.counters["refusing_gzip_ms"] = refusedCompressed.milliseconds;
    state.counters["peak_growth_refusing_empty_gzip_members_MiB"] = double(refusedEmptyMembers.peakGrowth) / double(1 << 20);
    state.counters["refusing_empty_gzip_members_ms"] = refusedEmptyMembers.milliseconds;
    CloudServiceHosts::setTestBaseForTesting(QString());
}
BENCHMARK(BM_OversizedReplyPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Stop-to-text of two OpenAI dictations in a row, in ms, and the TLS connections they opened.
struct TwoDictations {
    double firstMilliseconds = 0;
    double secondMilliseconds = 0;
    int connections = 0;
    bool succeeded = true;
};

TwoDictations twoDictationsInARow(bool keepsConnections, const QString& audio) {
    LoopbackHttpsServer server;
    TwoDictations result;
    if (!server.listen()) return {0, 0, 0, false};
    server.setKeepsConnectionsOpen(keepsConnections);
    server.setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, R"({"text":"hello there"})"); });
    CloudServiceHosts::setTestBaseForTesting(server.authority());
    OpenAIClient client;
    for (double* milliseconds : {&result.firstMilliseconds, &result.secondMilliseconds}) {
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> done{false};
        client.transcribe(QUrl::fromLocalFile(audio), QStringLiteral("key"), false, {}, [&](const OpenAIClient::Result& outcome) {
            result.succeeded = result.succeeded && outcome.isSuccess();
            done = true;
        });
        QDeadlineTimer deadline(std::chrono::minutes(1));
        while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        result.succeeded = result.succeeded && done;
        *milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    result.connections = server.encryptedConnections();
    CloudServiceHosts::setTestBaseForTesting(QString());
    return result;
}

void BM_TwoDictationsInARow(benchmark::State& state) {
    const QString audio = writeFile(QStringLiteral("dictation.wav"), 160 * 1024);
    QtHttpTransport::setTestCertificateAuthorities({TestCertificates::shared().authority()});
    TwoDictations kept;
    TwoDictations closed;
    for (auto _ : state) {
        closed = twoDictationsInARow(false, audio);
        kept = twoDictationsInARow(true, audio);
        if (!kept.succeeded || !closed.succeeded) state.SkipWithError("a dictation failed");
    }
    state.counters["kept_first_ms"] = kept.firstMilliseconds;
    state.counters["kept_second_ms"] = kept.secondMilliseconds;
    state.counters["kept_connections"] = kept.connections;
    state.counters["closed_first_ms"] = closed.firstMilliseconds;
    state.counters["closed_second_ms"] = closed.secondMilliseconds;
    state.counters["closed_connections"] = closed.connections;
    state.counters["second_kept_vs_closed"] = closed.secondMilliseconds > 0 ? kept.secondMilliseconds / closed.secondMilliseconds : 0;
}
BENCHMARK(BM_TwoDictationsInARow)->Iterations(5)->Unit(benchmark::kMillisecond);

// A 16 kHz mono 16-bit WAV of about `size` bytes: Meta's upload form, so its conversion
// changes nothing but the file's name.
QString writeUploadWav(const QString& name, qint64 size) {
    const QString path = g_folder->filePath(name);
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file) return {};
    std::vector<short> block(1 << 16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = short((i * 37) % 20000 - 10000);
    for (qint64 frames = 0; frames < size / 2; frames += sf_count_t(block.size()))
        sf_writef_short(file, block.data(), std::min<sf_count_t>(sf_count_t(block.size()), size / 2 - frames));
    sf_close(file);
    return path;
}

// What carries a recording to the loopback peer: the transport's file body (as Gemini's
// upload sends it), or a client's own transcription request.
enum class Uploader { transportFile, openAI, meta };

// Starts `file`'s upload to `authority`; `done` is called with whether it succeeded.
void startUpload(Uploader uploader, QtHttpTransport& transport, const QString& authority, const QString& file,
                 std::function<void(bool)> done) {
    switch (uploader) {
    case Uploader::transportFile: {
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(QStringLiteral("https://%1/upload").arg(authority));
        request.bodyFilePath = file;
        request.timeoutMilliseconds = 120000;
        transport.dataTask(request, [done](const HttpResponse& response) {
            done(!response.error && response.statusCode == 200);
        })->resume();
        return;
    }
    case Uploader::openAI: {
        static OpenAIClient client;
        client.transcribe(QUrl::fromLocalFile(file), QStringLiteral("key"), false, {},
                          [done](const OpenAIClient::Result& result) { done(result.isSuccess()); });
        return;
    }
    case Uploader::meta: {
        static MetaClient* client = nullptr;  // made once the peer is known: it fixes its endpoint then
        if (!client) client = new MetaClient();
        client->transcribe(QUrl::fromLocalFile(file), QStringLiteral("key"), false, {},
                           [done](const MetaClient::Result& result) { done(result.isSuccess()); });
        return;
    }
    }
}

// The process's peak resident memory, in MiB, while `file` is uploaded, and whether the upload
// succeeded.
std::pair<double, bool> uploadPeakMemory(Uploader uploader, QtHttpTransport& transport, const QString& authority,
                                         const QString& file) {
    resetPeakResidentMemory();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto succeeded = std::make_shared<std::atomic<bool>>(false);
    startUpload(uploader, transport, authority, file, [done, succeeded](bool ok) {
        *succeeded = ok;
        *done = true;
    });
    QDeadlineTimer deadline(std::chrono::minutes(5));
    while (!*done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return {double(statusValue("VmHWM:")) / double(1 << 20), succeeded->load()};
}

void BM_LargeUploadPeakMemory(benchmark::State& state, Uploader uploader) {
    constexpr qint64 kSmall = 1000 * 1000;
    constexpr qint64 kLarge = 200 * 1000 * 1000;
    constexpr qint64 kUplinkBytesPerSecond = 20 * 1000 * 1000;
    const bool wav = uploader == Uploader::meta;
    const QString small = wav ? writeUploadWav(QStringLiteral("one-megabyte-16k.wav"), kSmall)
                              : writeFile(QStringLiteral("one-megabyte.wav"), kSmall);
    const QString large = wav ? writeUploadWav(QStringLiteral("two-hundred-megabytes-16k.wav"), kLarge)
                              : writeFile(QStringLiteral("two-hundred-megabytes.wav"), kLarge);
    LoopbackHttpsServer server;
    server.setKeepsBodies(false);
    server.setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, R"({"text":"ok"})"); });
    if (!server.listen()) {
        state.SkipWithError("no loopback server");
        return;
    }
    RateLimitedForwarder forwarder(server.port(), kUplinkBytesPerSecond);
    if (!forwarder.listen()) {
        state.SkipWithError("no forwarder");
        return;
    }
    QtHttpTransport::setTestCertificateAuthorities({TestCertificates::shared().authority()});
    CloudServiceHosts::setTestBaseForTesting(forwarder.authority());
    QtHttpTransport transport;
    uploadPeakMemory(uploader, transport, forwarder.authority(), small);  // the TLS session and the threads, first
    double smallMiB = 0;
    double largeMiB = 0;
    for (auto _ : state) {
        bool smallSent = false;
        bool largeSent = false;
        std::tie(smallMiB, smallSent) = uploadPeakMemory(uploader, transport, forwarder.authority(), small);
        std::tie(largeMiB, largeSent) = uploadPeakMemory(uploader, transport, forwarder.authority(), large);
        if (!smallSent || !largeSent) state.SkipWithError("an upload failed");
    }
    CloudServiceHosts::setTestBaseForTesting(QString());
    state.counters["uplink_MB_per_s"] = double(kUplinkBytesPerSecond) / 1e6;
    state.counters["peak_1MB_upload_MiB"] = smallMiB;
    state.counters["peak_200MB_upload_MiB"] = largeMiB;
    state.counters["ratio_200MB_to_1MB"] = smallMiB > 0 ? largeMiB / smallMiB : 0;
}
BENCHMARK_CAPTURE(BM_LargeUploadPeakMemory, file_body, Uploader::transportFile)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargeUploadPeakMemory, openai, Uploader::openAI)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargeUploadPeakMemory, meta, Uploader::meta)->Iterations(1)->Unit(benchmark::kMillisecond);

// The peak resident growth while the model download of `source` gets `reply`, directly or
// behind a redirect, in MiB, and whether the download succeeded.
std::pair<double, bool> modelDownloadMemory(LoopbackHttpsServer& server, const WhisperModelSource& source,
                                            const ScriptedReply& reply, bool redirected = false) {
    const QString destination = g_folder->filePath(QStringLiteral("models/") + source.fileName);
    for (const QString& leftover : {destination, destination + QStringLiteral(".part"), destination + QStringLiteral(".verified")})
        QFile::remove(leftover);
    if (redirected) server.enqueue({ScriptedReply::Action::respond, 302, {{"Location", "/cdn/" + source.fileName.toUtf8()}}, {}, 0});
    server.enqueue(reply);
    const qint64 before = statusValue("VmRSS:");
    resetPeakResidentMemory();
    const bool succeeded = bool(WhisperModelFetcher::fetch(source, destination));
    const double growth = double(statusValue("VmHWM:") - before) / double(1 << 20);
    // Let the server notice the closed connection before the next round.
    QDeadlineTimer settle(200);
    while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (const QString& leftover : {destination, destination + QStringLiteral(".part"), destination + QStringLiteral(".verified")})
        QFile::remove(leftover);
    return {growth, succeeded};
}

void BM_ModelDownloadErrorReplyPeakMemory(benchmark::State& state) {
    constexpr qint64 kModelSize = qint64(64) << 20;
    constexpr qint64 kReplySize = qint64(600) << 20;
    LoopbackHttpsServer server;
    server.setKeepsBodies(false);
    if (!server.listen()) {
        state.SkipWithError("no loopback server");
        return;
    }
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    trust.addCaCertificate(TestCertificates::shared().authority());
    QSslConfiguration::setDefaultConfiguration(trust);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    const QByteArray block(1 << 20, 'a');
    for (qint64 hashed = 0; hashed < kModelSize; hashed += block.size()) sha1.addData(block);
    WhisperModelSource model{QStringLiteral("bench"), QStringLiteral("ggml-bench.bin"),
                             QUrl(QStringLiteral("https://%1/models/ggml-bench.bin").arg(server.authority())),
                             sha1.result().toHex(), kModelSize};
    WhisperModelSource unknownSize = model;
    unknownSize.size = 0;
    const ScriptedReply file{ScriptedReply::Action::respond, 200, {}, {}, 0, ScriptedReply::Framing::contentLength, kModelSize};
    const ScriptedReply notFound{ScriptedReply::Action::respond, 404, {}, {}, 0, ScriptedReply::Framing::contentLength,
                                 kReplySize};
    const ScriptedReply endless{ScriptedReply::Action::respond, 200, {}, {}, 0, ScriptedReply::Framing::chunked, kReplySize};
    modelDownloadMemory(server, model, file);  // the TLS session and the threads, first
    double baselineMiB = 0, errorMiB = 0, endlessMiB = 0, redirectedErrorMiB = 0, redirectedEndlessMiB = 0;
    for (auto _ : state) {
        bool downloaded = false, errorTaken = false, endlessTaken = false, redirectedErrorTaken = false,
             redirectedEndlessTaken = false;
        std::tie(baselineMiB, downloaded) = modelDownloadMemory(server, model, file);
        std::tie(errorMiB, errorTaken) = modelDownloadMemory(server, model, notFound);
        std::tie(endlessMiB, endlessTaken) = modelDownloadMemory(server, unknownSize, endless);
        std::tie(redirectedErrorMiB, redirectedErrorTaken) = modelDownloadMemory(server, model, notFound, true);
        std::tie(redirectedEndlessMiB, redirectedEndlessTaken) = modelDownloadMemory(server, unknownSize, endless, true);
        if (!downloaded) state.SkipWithError("the model was not downloaded");
        if (errorTaken || endlessTaken || redirectedErrorTaken || redirectedEndlessTaken)
            state.SkipWithError("an error reply or an endless body was taken for the model");
    }
    state.counters["error_reply_MiB"] = double(kReplySize >> 20);
    state.counters["peak_growth_error_reply_MiB"] = errorMiB;
    state.counters["peak_growth_endless_reply_MiB"] = endlessMiB;
    state.counters["peak_growth_redirected_error_reply_MiB"] = redirectedErrorMiB;
    state.counters["peak_growth_redirected_endless_reply_MiB"] = redirectedEndlessMiB;
    state.counters["peak_growth_downloading_model_MiB"] = baselineMiB;
}
BENCHMARK(BM_ModelDownloadErrorReplyPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir folder;
    g_folder = &folder;
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    QCoreApplication app(argc, argv);
    Defaults standard;
    Defaults suite;
    Defaults::setStandardForTesting(&standard);
    Defaults::setAppGroupForTesting(&suite);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
