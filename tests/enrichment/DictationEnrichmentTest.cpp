// A whole dictation with enrichment on: a stand-in transcription engine answers, the
// enrichment goes to a loopback HTTPS peer, and the history entry ends with its
// enrichment, shown on its card.
#include "CloudPeerTest.h"
#include "PipelineRig.h"
#include "TestCertificates.h"

#include "engines/cloud/CloudServiceHosts.h"
#include "history/UsageTracker.h"
#include "platform/linux/QtHttpTransport.h"
#include "ui/controls/EnrichmentLogStatusView.h"

#include <QJsonDocument>
#include <QLabel>

namespace {

TEST(DictationWithEnrichment, TheEntryIsStoredWithItsEnrichmentAndShownOnItsCard) {
    ASSERT_TRUE(TestCertificates::shared().isValid());
    LoopbackHttpsServer server;
    ASSERT_TRUE(server.listen());
    // Cloud requests go to the loopback server, and its test certificate authority is trusted for
    // the HTTPS connection.
    CloudServiceHosts::setTestBaseForTesting(server.authority());
    QtHttpTransport::setTestCertificateAuthorities({TestCertificates::shared().authority()});
    // The server holds one scripted reply in the Responses format, carrying the summary text and
    // the token usage.
    server.enqueue(ScriptedReply::json(
        200, R"({"output":[{"type":"message","content":[{"type":"output_text","text":"## Summary\nShip the beta."}]}],)"
             R"("usage":{"input_tokens":1000,"output_tokens":500}})"));
    {
        PipelineRig rig;
        // Auto-paste is off so the finished text is not pasted anywhere.
        rig.defaults.set(QStringLiteral("AutoPaste"), false);
        rig.defaults.set(QStringLiteral("EnrichmentEnabled"), true);
        rig.setKey(APICredentialProvider::openAI, QStringLiteral("sk-dictation"));
        rig.defaults.set(QStringLiteral("TranscriptionEngine"), 3);

        // After recording stops, the engine's pending completion is invoked by hand with the
        // transcript text.
        rig.beginDictation(3, PipelineRig::writeWav(1.0));
        rig.stop();
        ASSERT_TRUE(rig.engines.pendingText);
        rig.engines.pendingText(TranscriptionEngines::TextOutcome::success(QStringLiteral("ship the beta on friday")));
        // Enrichment runs after the entry is stored, so the test waits for its state to become
        // completed.
        ASSERT_TRUE(TestEnvironment::waitUntil([] {
            const QList<HistoryItem> history = UsageTracker::loadHistory();
            return !history.isEmpty() && history[0].enrichmentState == EnrichmentState::completed;
        }));

        const HistoryItem stored = UsageTracker::loadHistory().front();
        EXPECT_EQ(stored.enrichmentText, QStringLiteral("## Summary\nShip the beta."));
        EXPECT_EQ(stored.enrichmentProvider, QStringLiteral("OpenAI"));
        EXPECT_DOUBLE_EQ(*stored.enrichmentEstimatedCost, 0.00125);
        ASSERT_EQ(server.requestCount(), 1);
        EXPECT_EQ(server.requests()[0].target, "/v1/responses");
        // The request's input ends with the transcript, and its body names the sections "Summary,
        // Action Items."
        EXPECT_TRUE(QJsonDocument::fromJson(server.requests()[0].body)["input"].toString().endsWith(
            "TRANSCRIPT:\n" + stored.text));
        EXPECT_TRUE(server.requests()[0].body.contains("Summary, Action Items."));
        // No notice line reports an enrichment failure.
        for (const QString& line : rig.noticeLines()) EXPECT_FALSE(line.startsWith("AI Enrichment Failed"));

        EnrichmentLogStatusView card(stored);
        EXPECT_EQ(card.shownLayout(), EnrichmentLogStatusView::Layout::result);
        EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("EnrichmentResultText"))->text(), *stored.enrichmentText);
    }
    // The host base is reset after the rig's block so later tests reach the real hosts.
    CloudServiceHosts::setTestBaseForTesting(QString());
}

}  // namespace
