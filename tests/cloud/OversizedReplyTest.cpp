// Every reply a cloud client reads is capped: a well-formed reply one byte past its kind's cap,
// announced by Content-Length or streamed in chunks, and a compressed one that inflates far
// past it, fail the request with the client's own error instead of being read.
#include "CloudPeerTest.h"

#include "engines/cloud/CloudReplyLimits.h"
#include "engines/cloud/GeminiClient.h"
#include "engines/cloud/MetaClient.h"
#include "engines/cloud/OpenAIClient.h"

#include <sndfile.h>

namespace {
// The key must not appear in the log, as checked at the end of the first test.
const QString kKey = QStringLiteral("oversize-key-0123456789");
// The filler goes between these two halves, inside the candidate's text string.
const QByteArray kCandidatePrefix = R"({"candidates":[{"content":{"parts":[{"text":")";
const QByteArray kCandidateSuffix = R"("}]}}]})";

class OversizedReplyTest : public CloudPeerTest {
protected:
    // Waits for the one outcome of `start`, as text.
    static QString outcomeOf(const std::function<void(std::function<void(const QString&)>)>& start) {
        Delivered<QString> delivered;
        start(delivered.callback());
        EXPECT_TRUE(delivered.wait());
        return delivered.count() ? delivered.value() : QStringLiteral("<nothing delivered>");
    }

    // A short 16 kHz mono recording, which every engine takes.
    QUrl recording() {
        const QString path = folder() + QStringLiteral("/speech.wav");
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
        std::vector<short> samples(8000, 1000);
        sf_writef_short(file, samples.data(), sf_count_t(samples.size()));
        sf_close(file);
        return QUrl::fromLocalFile(path);
    }

    GeminiClient gemini;
    OpenAIClient openAI;
};

TEST_F(OversizedReplyTest, EachClientFailsAReplyPastItsCapWithItsOwnError) {
    const QUrl audio = recording();
    // A file of GeminiClient::kInlineLimitBytes, used by the Gemini upload case.
    const QUrl largeAudio = writeFile(QStringLiteral("large.wav"), GeminiClient::kInlineLimitBytes);
    MetaClient meta;
    // Turns a key check's bool into text, so that every case ends in one string outcome.
    auto keyCheck = [](bool accepted) { return accepted ? QStringLiteral("accepted") : QStringLiteral("refused"); };
    // Points back at the peer. It is added as a header to every reply, so the Gemini upload case
    // has a URL to follow.
    const QByteArray uploadURL = "https://" + server->authority().toUtf8() + "/upload/v1beta/files?upload_id=u1";

    const struct {
        const char* name;
        qint64 cap;
        QByteArray prefix;
        QByteArray suffix;
        std::function<void(std::function<void(const QString&)>)> start;
        QString refused;
    } cases[] = {
        {"Gemini transcription", CloudReplyLimits::kTranscriptBytes, kCandidatePrefix, kCandidateSuffix,
         [&](auto done) {
             gemini.transcribe(audio, kKey, true, [done](const GeminiClient::Result& result) {
                 done(result.isSuccess() ? result.text() : result.error().errorDescription());
             });
         },
         QStringLiteral("The response from Gemini API was too large.")},
        {"Gemini upload", CloudReplyLimits::kFileMetadataBytes, R"({"file":{"displayName":")", R"("}})",
         [&](auto done) {
             gemini.transcribe(largeAudio, kKey, true, [done](const GeminiClient::Result& result) {
                 done(result.isSuccess() ? result.text() : result.error().errorDescription());
             });
         },
         QStringLiteral("The response from Gemini API was too large.")},
        {"Gemini translation", CloudReplyLimits::kTranscriptBytes, kCandidatePrefix, kCandidateSuffix,
         [&](auto done) {
             gemini.translate(QStringLiteral("Guten Morgen"), {QStringLiteral("French")}, kKey, 0,
                              [done](const std::optional<QString>& translation) {
                                  // A refused translation arrives as an empty optional, shown as
                                  // "no translation".
                                  done(translation.value_or(QStringLiteral("no translation")));
                              });
         },
         QStringLiteral("no translation")},
        {"OpenAI transcription", CloudReplyLimits::kTranscriptBytes, R"({"text":")", R"("})",
         [&](auto done) {
             openAI.transcribe(audio, kKey, true, {}, [done](const OpenAIClient::Result& result) {
                 done(result.isSuccess() ? result.text() : result.error().errorDescription());
             });
         },
         QStringLiteral("The OpenAI transcription response was too large.")},
        {"Meta transcription", CloudReplyLimits::kTranscriptBytes, R"({"text":")", R"("})",
         [&](auto done) {
             meta.transcribe(audio, kKey, false, {}, [done](const MetaClient::Result& result) {
                 done(result.isSuccess() ? result.text() : result.error().errorDescription());
             });
         },
         QStringLiteral("The response from Meta API was too large.")},
        {"Gemini key check", CloudReplyLimits::kModelListBytes, R"({"models":[{"name":")", R"("}]})",
         [&](auto done) { gemini.validateAPIKey(kKey, [=](bool ok) { done(keyCheck(ok)); }); },
         QStringLiteral("refused")},
        {"OpenAI key check", CloudReplyLimits::kModelListBytes, R"({"data":[{"id":")", R"("}]})",
         [&](auto done) { openAI.validateAPIKey(kKey, [=](bool ok) { done(keyCheck(ok)); }); },
         QStringLiteral("refused")},
        {"Meta key check", CloudReplyLimits::kModelListBytes, R"({"data":[{"id":")", R"("}]})",
         [&](auto done) { meta.validateAPIKey(kKey, [=](bool ok) { done(keyCheck(ok)); }); },
         QStringLiteral("refused")},
    };
    for (const auto& c : cases) {
        // Compressed, a body of tens of MiB takes a few dozen KiB.
        const QByteArray compressed = ScriptedReply::gzip(c.prefix, c.cap + (16 << 20), c.suffix);
        for (const bool gzip : {false, true}) {
            for (const auto framing : {ScriptedReply::Framing::contentLength, ScriptedReply::Framing::chunked}) {
                SCOPED_TRACE(std::string(c.name) + (gzip ? " gzip" : "") +
                             (framing == ScriptedReply::Framing::chunked ? " (chunked)" : " (Content-Length)"));
                // Sizes the body to exactly cap + 1 bytes. For OpenAI, the prefix is 9 bytes and
                // the suffix is 2, so the filler is cap - 10.
                ScriptedReply reply = ScriptedReply::streamedJSON(
                    200, c.prefix, c.cap + 1 - c.prefix.size() - c.suffix.size(), c.suffix, framing);
                // Replaces the plain reply with the gzip body, keeping the same framing.
                if (gzip) {
                    reply = {ScriptedReply::Action::respond, 200, {{"Content-Encoding", "gzip"}}, compressed, 0, framing};
                }
                reply.headers.append({"X-Goog-Upload-URL", uploadURL});
                const int before = server->requestCount();
                server->enqueue(reply);
                // Only the first 120 characters are compared, which keeps a failure message short
                // if an oversized transcript gets through.
                EXPECT_EQ(outcomeOf(c.start).left(120).toStdString(), c.refused.toStdString());
                // Refused at once: no other model is tried, no later step is taken. Nothing marks
                // that no request is on its way to the peer: the pause gives one time to arrive.
                TestEnvironment::spin(std::chrono::milliseconds(50));
                EXPECT_EQ(server->requestCount() - before, 1);
            }
        }
    }
    // The log must hold neither the key nor the listed run of characters.
    expectLogFreeOf({kKey, QStringLiteral("aaaaaaaa")});
}

TEST_F(OversizedReplyTest, AReplyAtItsCapIsStillRead) {
    const QUrl audio = recording();
    for (const auto framing : {ScriptedReply::Framing::contentLength, ScriptedReply::Framing::chunked}) {
        // The prefix (9 bytes) plus the suffix (2 bytes) is 11, so the body is exactly
        // kTranscriptBytes.
        const qint64 filler = CloudReplyLimits::kTranscriptBytes - 11;
        server->enqueue(ScriptedReply::streamedJSON(200, R"({"text":")", filler, R"("})", framing));
        const QString outcome = outcomeOf([&](auto done) {
            openAI.transcribe(audio, kKey, true, {}, [done](const OpenAIClient::Result& result) {
                done(result.isSuccess() ? result.text() : result.error().errorDescription());
            });
        });
        // The whole filler comes back as the transcript, so a body at its cap is read in full.
        EXPECT_EQ(outcome.size(), filler);
    }
}
}  // namespace
