// The live client against a loopback realtime peer over TLS: what goes over the wire, in
// which order, and how each way a session can end reaches the finish completion.
#include "LiveSessionFixture.h"

#include "transcription/CleanupRules.h"

#include <QJsonArray>

using namespace std::chrono_literals;

namespace {

// Event types the peer records, used to compare the order of what the client sent.
const QString kAppend = QStringLiteral("input_audio_buffer.append");
const QString kCommit = QStringLiteral("input_audio_buffer.commit");
const QString kUpdate = QStringLiteral("session.update");
// The WebSocket "going away" close code, which each test expects the client to send when it ends a
// session.
constexpr int kGoingAway = 1001;

class LiveClientTest : public LiveSessionFixture {};

// One session end to end: streamed deltas become live text, and the committed transcript, trimmed,
// becomes the result.
TEST_F(LiveClientTest, StreamsInOrderAndDeliversTheTrimmedFinalTextWhenIdle) {
    peer->script.deltasOnFirstAppend = {QStringLiteral("Ship the"), QStringLiteral(" roadmap")};
    peer->script.transcriptOnCommit = QStringLiteral("  Ship the roadmap.\n");
    start({}, /*isSmart=*/false);
    // Each buffer becomes one appended chunk; its level shows up as the chunk's first sample,
    // which tells the chunks apart below.
    client->appendAudio(flatBuffer(0.001f));
    client->appendAudio(flatBuffer(0.002f));
    // Waits for the update and the first two appends to reach the peer before the third chunk goes
    // out.
    ASSERT_TRUE(waitForMessages(3));
    client->appendAudio(flatBuffer(0.003f));
    Delivered<Client::Result> result;
    client->finish(result.callback());
    ASSERT_TRUE(result.wait());
    // "  Ship the roadmap.\n" arrives trimmed to "Ship the roadmap.".
    EXPECT_EQ(describe(result.value()), QStringLiteral("text: Ship the roadmap."));
    // Exactly one update, the three appends in capture order, then one commit.
    EXPECT_EQ(peer->messageTypes(), (QStringList{kUpdate, kAppend, kAppend, kAppend, kCommit}));

    // The handshake: the realtime path and model, the key as a bearer token, nothing else of ours.
    const QNetworkRequest handshake = peer->lastHandshake();
    EXPECT_EQ(handshake.url().path(), QStringLiteral("/v1/realtime"));
    EXPECT_EQ(handshake.url().query(), QStringLiteral("model=gpt-live-transcribe"));
    EXPECT_EQ(handshake.rawHeader("Authorization"), QByteArray("Bearer ") + kKey);
    // Any other header of ours fails here and names itself. The names are compared without case,
    // except that the Sec-WebSocket prefix must match as written.
    for (const QByteArray& name : handshake.rawHeaderList())
        EXPECT_TRUE(name.compare("Authorization", Qt::CaseInsensitive) == 0 || name.startsWith("Sec-WebSocket") ||
                    name.compare("Host", Qt::CaseInsensitive) == 0 ||
                    name.compare("Upgrade", Qt::CaseInsensitive) == 0 ||
                    name.compare("Connection", Qt::CaseInsensitive) == 0)
            << name.constData();

    // Each chunk is the buffer's samples, 16-bit little-endian, in capture order.
    const QList<QByteArray> chunks = peer->appendedChunks();
    ASSERT_EQ(chunks.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // 4800 bytes is 2400 16-bit samples, which is 0.1 s at the 24000 Hz rate that the session
        // update declares.
        EXPECT_EQ(chunks[i].size(), 4800);
        // For i = 0 this is lround(0.001 × 32767) = lround(32.767) = 33; for i = 2 it is
        // lround(98.301) = 98.
        EXPECT_EQ(firstSample(chunks[i]), qint16(std::lround(0.001f * float(i + 1) * 32767.0f)));
    }

    // Live text is always the whole text so far, on the main thread; the socket is closed
    // (1001) once the final text is delivered.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return partials.size() == 2; }));
    // The second delta " roadmap" is appended to "Ship the", so each partial holds the text so far
    // and not just the delta.
    EXPECT_EQ(partials, (QStringList{QStringLiteral("Ship the"), QStringLiteral("Ship the roadmap")}));
    EXPECT_TRUE(partialsOnMain);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return peer->closeCodes() == QList<int>{kGoingAway}; }));
    // Neither the key nor any word of the transcript may appear in the log.
    expectLogFreeOf({QString::fromLatin1(kKey), QStringLiteral("roadmap")});
}

TEST_F(LiveClientTest, SessionUpdateCarriesTheInstructionAndTheAcceptedKeywords) {
    // Accepted terms are trimmed; tags, blank terms and terms with a line break are rejected; the
    // 250-letter term is cut to 200.
    QStringList vocabulary{QStringLiteral("  Vellicor\n"), QStringLiteral("<b>bold</b>"), QStringLiteral("   "),
                           QStringLiteral("line\nbreak"), QStringLiteral("Kubernetes")};
    vocabulary << QString(250, QLatin1Char('x'));
    // Only 100 keywords go out: "Vellicor", "Kubernetes" and 200 x's, then term0 to term96. Index
    // 99 is therefore term96, because 99 − 3 = 96.
    for (int i = 0; i < 150; ++i) vocabulary << QStringLiteral("term%1").arg(i);
    start(vocabulary, /*isSmart=*/true);
    // The session update is the first message on the socket.
    ASSERT_TRUE(waitForMessages(1));

    const QJsonObject message = peer->messages().front();
    EXPECT_EQ(message.value("type").toString(), kUpdate);
    const QJsonObject session = message.value("session").toObject();
    EXPECT_EQ(session.value("type").toString(), QStringLiteral("transcription"));
    const QJsonObject input = session.value("audio").toObject().value("input").toObject();
    EXPECT_EQ(input.value("format").toObject(),
              (QJsonObject{{QStringLiteral("type"), QStringLiteral("audio/pcm")}, {QStringLiteral("rate"), 24000}}));
    // turn_detection must be present and null, not left out.
    EXPECT_TRUE(input.contains("turn_detection"));
    EXPECT_TRUE(input.value("turn_detection").isNull());
    const QJsonObject transcription = input.value("transcription").toObject();
    EXPECT_EQ(transcription.value("model").toString(), QStringLiteral("gpt-live-transcribe"));
    EXPECT_EQ(transcription.value("delay").toString(), QStringLiteral("minimal"));
    EXPECT_EQ(transcription.value("prompt").toString(), cleanupInstruction(true));
    // The four keys are model, delay, prompt and keywords; nothing else may be added.
    EXPECT_EQ(transcription.size(), 4);

    const QJsonArray keywords = transcription.value("keywords").toArray();
    ASSERT_EQ(keywords.size(), 100);
    EXPECT_EQ(keywords[0].toString(), QStringLiteral("Vellicor"));
    EXPECT_EQ(keywords[1].toString(), QStringLiteral("Kubernetes"));
    EXPECT_EQ(keywords[2].toString(), QString(200, QLatin1Char('x')));
    EXPECT_EQ(keywords[3].toString(), QStringLiteral("term0"));
    EXPECT_EQ(keywords[99].toString(), QStringLiteral("term96"));
}

TEST_F(LiveClientTest, CutsKeepWholeCharactersAndEmptyPartsAreLeftOut) {
    // 199 letters, then a family emoji (one character of several code points) at the cut.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The 200th character is the whole family cluster. It is kept entire rather than cut between
    // its code points, and "tail" is dropped.
    const QString term = QString(199, QLatin1Char('a')) + family + QStringLiteral("tail");
    EXPECT_EQ(Client::liveKeyword(term), QString(199, QLatin1Char('a')) + family);
    // The 4000th character is the e that carries two combining acutes. The prompt is cut after it
    // with both marks kept, and " more" is dropped.
    const QString accented = QString(3999, QLatin1Char('e')) + QStringLiteral("e\u0301\u0301 more");
    // Both keywords are rejected, so the update carries no keywords key at all.
    const QJsonObject update = Client::sessionUpdate(accented, {QStringLiteral("<x>"), QStringLiteral("\r")});
    const QJsonObject transcription =
        update["session"].toObject()["audio"].toObject()["input"].toObject()["transcription"].toObject();
    EXPECT_EQ(transcription.value("prompt").toString(), QString(3999, QLatin1Char('e')) + QStringLiteral("e\u0301\u0301"));
    EXPECT_FALSE(transcription.contains("keywords"));
    // An empty instruction leaves out the prompt key.
    const QJsonObject bare = Client::sessionUpdate(QString(), {})["session"].toObject()["audio"].toObject()["input"]
                                 .toObject()["transcription"]
                                 .toObject();
    EXPECT_FALSE(bare.contains("prompt"));
    // Angle brackets, a carriage return and whitespace alone each make liveKeyword() give nothing.
    for (const char* rejected : {"a<b", "a>b", "two\rlines", " \n "}) EXPECT_FALSE(Client::liveKeyword(rejected)) << rejected;
}

TEST_F(LiveClientTest, BeforeReadinessTheQueueKeepsTheNewestFiveSecondsThenFlushesInOrder) {
    peer->script.readyOnSessionUpdate = false;
    start();
    // 51 chunks of 4800 bytes: the first is dropped, 50 (exactly 240000 bytes) are kept.
    for (int i = 0; i < 51; ++i) client->appendAudio(flatBuffer(float(i + 1) / 1000.0f));
    ASSERT_TRUE(waitForTypes({kUpdate}));
    // No event says that nothing more is coming over the socket: the pause gives a message
    // sent too early the time to arrive.
    TestEnvironment::spin(200ms);
    EXPECT_EQ(peer->messageTypes(), QStringList{kUpdate}) << "nothing but the update goes out before readiness";
    peer->sendReady();
    // That makes 51 messages: the update and then the 50 kept chunks.
    ASSERT_TRUE(waitForMessages(51));
    const QList<QByteArray> chunks = peer->appendedChunks();
    ASSERT_EQ(chunks.size(), 50);
    // Kept chunk i is captured chunk i + 1, whose level is (i + 2)/1000, so chunk 0 shows 0.002
    // and not 0.001.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(firstSample(chunks[i]), qint16(std::lround(float(i + 2) / 1000.0f * 32767.0f))) << i;
}

// Twenty minutes of audio to a service that only becomes ready at the end: memory stays at
// the queue's cap, the newest five seconds go out, and a long final transcript arrives whole.
TEST_F(LiveClientTest, ATwentyMinuteRecordingStaysBoundedAndEndsWithItsText) {
    peer->script.readyOnSessionUpdate = false;
    QString transcript;
    while (transcript.size() < 25000) transcript += QStringLiteral("Another sentence of a long dictation. ");
    peer->script.transcriptOnCommit = transcript;
    start();
    const int chunks = 20 * 60 * 10;  // 0.1 s each
    // Levels cycle through i % 1000 / 2000, from 0 to 0.4995, so the last chunk's sample
    // identifies it.
    for (int i = 0; i < chunks; ++i) client->appendAudio(flatBuffer(float(i % 1000) / 2000.0f));
    ASSERT_TRUE(waitForTypes({kUpdate}));
    Delivered<Client::Result> result;
    // finish() comes while the session is still not ready; the commit must wait for readiness and
    // follow the queued audio.
    client->finish(result.callback());
    peer->sendReady();
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(describe(result.value()), QStringLiteral("text: ") + transcript.trimmed());
    const QList<QByteArray> sent = peer->appendedChunks();
    // Only the newest 50 chunks, five seconds, survive 12000 appends.
    ASSERT_EQ(sent.size(), 50);
    // The last captured chunk is i = 11999; 11999 % 1000 = 999 gives level 0.4995, and 0.4995 ×
    // 32767 = 16367.1 rounds to 16367.
    EXPECT_EQ(firstSample(sent.back()), qint16(std::lround(float((chunks - 1) % 1000) / 2000.0f * 32767.0f)));
}

TEST_F(LiveClientTest, FinishBeforeReadinessCommitsOnReadinessAfterTheQueuedAudio) {
    peer->script.readyOnSessionUpdate = false;
    peer->script.transcriptOnCommit = QStringLiteral("late but fine");
    start();
    client->appendAudio(flatBuffer(0.01f));
    Delivered<Client::Result> result;
    client->finish(result.callback());
    client->appendAudio(flatBuffer(0.02f));  // after finish: dropped
    ASSERT_TRUE(waitForTypes({kUpdate}));
    TestEnvironment::spin(200ms);  // as above: time for a message sent too early to arrive
    EXPECT_EQ(peer->messageTypes(), QStringList{kUpdate});
    peer->sendReady();
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(describe(result.value()), QStringLiteral("text: late but fine"));
    // One append for the chunk from before finish(), then the commit; the later chunk never
    // appears.
    EXPECT_EQ(peer->messageTypes(), (QStringList{kUpdate, kAppend, kCommit}));
}

TEST_F(LiveClientTest, NoFinalTranscriptInTimeFailsOnceAndTheLateTimeoutDoesNothing) {
    constexpr std::chrono::milliseconds kFinish(400);
    // Only the second time-out, the one that bounds the wait for the final transcript, is short
    // here.
    makeClient(Client::Timeouts{std::chrono::milliseconds(20000), kFinish});
    peer->script.deltasOnFirstAppend = {QStringLiteral("words so far")};
    start();
    client->appendAudio(flatBuffer(0.01f));
    // The update and the one append.
    ASSERT_TRUE(waitForMessages(2));
    Delivered<Client::Result> first;
    client->finish(first.callback());
    // No final transcript reaches the client within 400 ms, so the time-out error is the result.
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(describe(first.value()), QStringLiteral("error: OpenAI did not return the final live transcript in time."));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return peer->closeCodes() == QList<int>{kGoingAway}; }));

    // A finish after the time-out gets the same error at once; no completion runs twice.
    Delivered<Client::Result> second;
    client->finish(second.callback());
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(describe(second.value()), describe(first.value()));
    // Past any time-out started until now on the client's thread (its timers may run 5 % late).
    ASSERT_TRUE(TestEnvironment::waitPast(kFinish * 11 / 10, second.thread()));
    // Each completion ran exactly once, although a time-out from the first finish was still
    // pending.
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(second.count(), 1);
}

TEST_F(LiveClientTest, ASecondFinishReplacesTheFirstWhoseCompletionIsNeverCalled) {
    constexpr std::chrono::milliseconds kFinish(600);
    makeClient(Client::Timeouts{std::chrono::milliseconds(20000), kFinish});
    peer->script.readyOnSessionUpdate = false;
    start();
    Delivered<Client::Result> first, second;
    // Both finishes come before readiness, and the second replaces the first.
    client->finish(first.callback());
    client->finish(second.callback());
    ASSERT_TRUE(second.wait());
    // The session never becomes ready, so the second finish ends with the time-out error.
    EXPECT_EQ(describe(second.value()), QStringLiteral("error: OpenAI did not return the final live transcript in time."));
    // Past the first finish's time-out, had it been kept (the client's timers may run 5 % late).
    ASSERT_TRUE(TestEnvironment::waitPast(kFinish * 11 / 10, second.thread()));
    EXPECT_EQ(first.count(), 0);
    EXPECT_EQ(second.count(), 1);
}

TEST_F(LiveClientTest, AnErrorEventEndsTheSessionAndFinishReportsItAtOnce) {
    struct Case {
        const char* name;
        QByteArray event;
        QString expected;
    } cases[] = {
        {"message", R"({"type":"error","error":{"type":"invalid_request_error","message":"Audio too short"}})",
         QStringLiteral("error: OpenAI live transcription failed: Audio too short")},
        {"plain string", R"({"type":"error","error":"boom"})",
         QStringLiteral("error: OpenAI live transcription failed: Unknown server error")},
        {"message not a string", R"({"type":"error","error":{"message":42}})",
         QStringLiteral("error: OpenAI live transcription failed: Unknown server error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer keeps messages and close codes across the cases, so each case counts from its
        // own baseline.
        const int before = int(peer->messages().size());
        const qsizetype closedBefore = peer->closeCodes().size();
        start();
        ASSERT_TRUE(waitForMessages(before + 1));
        client->appendAudio(flatBuffer(0.01f));
        // The update and the one append of this case's session.
        ASSERT_TRUE(waitForMessages(before + 2));
        peer->send(c.event);
        // The error event alone must make the client close its socket, without any finish().
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return peer->closeCodes().size() == closedBefore + 1; }));
        EXPECT_EQ(peer->closeCodes().back(), kGoingAway);
        client->appendAudio(flatBuffer(0.02f));  // neither sent nor queued
        Delivered<Client::Result> result;
        client->finish(result.callback());
        ASSERT_TRUE(result.wait());
        EXPECT_EQ(describe(result.value()), c.expected);
        // Nothing goes out after the error: the later chunk and the finish add no append and no
        // commit.
        EXPECT_EQ(peer->messages().size(), before + 2);
    }
}

TEST_F(LiveClientTest, TheFinalTranscriptDecidesBetweenTextAndEmpty) {
    struct Case {
        const char* name;
        QStringList deltas;
        std::optional<QString> transcript;
        QString expected;
    } cases[] = {
        {"missing transcript uses the deltas", {QStringLiteral(" from "), QStringLiteral("deltas ")}, std::nullopt,
         QStringLiteral("text: from deltas")},
        {"empty transcript despite deltas", {QStringLiteral("heard")}, QString(),
         QStringLiteral("error: OpenAI returned an empty live transcript.")},
        {"blank transcript", {}, QStringLiteral(" \n\t "), QStringLiteral("error: OpenAI returned an empty live transcript.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = int(peer->messages().size());
        start();
        client->appendAudio(flatBuffer(0.01f));
        Delivered<Client::Result> result;
        client->finish(result.callback());
        // The update, the append and the commit; deltas and the completed event are sent only
        // after the commit.
        ASSERT_TRUE(waitForMessages(before + 3));
        ASSERT_EQ(peer->messageTypes().last(), kCommit);
        for (const QString& delta : c.deltas) peer->sendDelta(delta);
        // With no transcript, " from " + "deltas " trims to "from deltas". A present but empty or
        // blank transcript wins over the deltas and gives the empty-transcript error.
        peer->sendCompleted(c.transcript);
        ASSERT_TRUE(result.wait());
        EXPECT_EQ(describe(result.value()), c.expected);
    }
}

TEST_F(LiveClientTest, ACompletedTranscriptBeforeFinishIsDeliveredAtOnce) {
    start();
    client->appendAudio(flatBuffer(0.01f));
    ASSERT_TRUE(waitForMessages(2));
    // The completed event arrives while no finish() is pending.
    peer->sendCompleted(QStringLiteral(" already done "));
    // A later event on the same connection shows that the client has read the completed one.
    peer->sendDelta(QStringLiteral("after"));
    // The completed event adds no partial; only the later delta shows up.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return partials == QStringList{QStringLiteral("after")}; }));
    Delivered<Client::Result> result;
    client->finish(result.callback());
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(describe(result.value()), QStringLiteral("text: already done"));
    // The final text was already known, so finish() sends no commit.
    EXPECT_FALSE(peer->messageTypes().contains(kCommit));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return peer->closeCodes() == QList<int>{kGoingAway}; }));
}

TEST_F(LiveClientTest, MalformedAndUnknownEventsAreIgnored) {
    start();
    client->appendAudio(flatBuffer(0.01f));
    ASSERT_TRUE(waitForMessages(2));
    // Not JSON, an array, no type, a type that is not a string, an unknown type, a delta without a
    // string delta, a bare string, and truncated JSON.
    for (const QByteArray& junk :
         {QByteArray("not json"), QByteArray("[1,2,3]"), QByteArray("{\"no\":\"type\"}"), QByteArray("{\"type\":7}"),
          QByteArray("{\"type\":\"session.created\"}"), QByteArray("{\"type\":\"conversation.item.input_audio_transcription.delta\"}"),
          QByteArray("{\"type\":\"conversation.item.input_audio_transcription.delta\",\"delta\":[\"x\"]}"),
          QByteArray("\"just a string\""), QByteArray("{\"type\":\"error\"")})
        peer->send(junk);
    // A binary message holding a JSON event counts like a text one.
    peer->sendBinary(R"({"type":"conversation.item.input_audio_transcription.delta","delta":"binary ok"})");
    // The binary delta is the only partial, so none of the junk produced one.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return partials == QStringList{QStringLiteral("binary ok")}; }));
    // Changed before the finish, so the commit it sends gets this transcript.
    peer->script.transcriptOnCommit = QStringLiteral("still working");
    Delivered<Client::Result> result;
    client->finish(result.callback());
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(describe(result.value()), QStringLiteral("text: still working"));
}

TEST_F(LiveClientTest, CancelWhileFinishingNeverCallsTheCompletion) {
    constexpr std::chrono::milliseconds kFinish(300);
    makeClient(Client::Timeouts{std::chrono::milliseconds(20000), kFinish});
    peer->script.deltasOnFirstAppend = {QStringLiteral("ready")};
    start();
    client->appendAudio(flatBuffer(0.01f));
    // The delta comes after the readiness event: once it is here, the session is ready.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return partials == QStringList{QStringLiteral("ready")}; }));
    Delivered<Client::Result> result;
    client->finish(result.callback());
    client->cancel();  // handled right after the finish, long before its time-out
    // The commit of the cancelled finish still goes out before the socket is closed.
    ASSERT_TRUE(waitForTypes({kUpdate, kAppend, kCommit}));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return peer->closeCodes() == QList<int>{kGoingAway}; }));
    // A completed event that arrives after the cancel must not reach the cancelled completion.
    peer->sendCompleted(QStringLiteral("too late"));
    // Past the cancelled finish's time-out on the client's thread, which a later finish, timing
    // out there in turn, names (the client's timers may run 5 % late).
    Delivered<Client::Result> later;
    client->finish(later.callback());
    ASSERT_TRUE(later.wait());
    // 300 × 11/10 = 330 ms, beyond the 315 ms of a timer running 5 % late.
    ASSERT_TRUE(TestEnvironment::waitPast(kFinish * 11 / 10, later.thread()));
    EXPECT_EQ(result.count(), 0);
}

TEST_F(LiveClientTest, ANewStartClosesTheOpenSessionAndForgetsItsAudio) {
    peer->script.readyOnSessionUpdate = false;
    start();
    // Queued, because the first session is never made ready.
    client->appendAudio(flatBuffer(0.01f));
    ASSERT_TRUE(waitForTypes({kUpdate}));
    Delivered<Client::Result> abandoned;
    client->finish(abandoned.callback());
    peer->script.readyOnSessionUpdate = true;
    peer->script.transcriptOnCommit = QStringLiteral("second session");
    // The second start() abandons the first session, its queued chunk and its pending finish.
    start();
    // The first socket is closed with 1001.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return peer->closeCodes() == QList<int>{kGoingAway}; }));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return peer->connectionCount() == 2; }));
    client->appendAudio(flatBuffer(0.03f));
    Delivered<Client::Result> result;
    client->finish(result.callback());
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(describe(result.value()), QStringLiteral("text: second session"));
    // Two updates but only one append: the 0.01 chunk of the first session never goes out.
    EXPECT_EQ(peer->messageTypes(), (QStringList{kUpdate, kUpdate, kAppend, kCommit}));
    // lround(0.03 × 32767) = lround(983.01) = 983, the chunk appended after the second start.
    EXPECT_EQ(firstSample(peer->appendedChunks().front()), qint16(std::lround(0.03f * 32767.0f)));
    // The abandoned finish is never called.
    EXPECT_EQ(abandoned.count(), 0);
}

TEST_F(LiveClientTest, APeerThatDropsMidStreamFailsTheSessionWithTheConnectionError) {
    // The peer drops the connection after the second append.
    peer->script.dropAfterAppends = 2;
    start();
    client->appendAudio(flatBuffer(0.01f));
    client->appendAudio(flatBuffer(0.02f));
    // The update and the two appends that came before the drop.
    ASSERT_TRUE(waitForMessages(3));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !peer->hasOpenConnection(); }));
    // No event shows when the client's own thread has read the drop; finish() reports it either way.
    TestEnvironment::spin(100ms);
    Delivered<Client::Result> result;
    client->finish(result.callback());
    ASSERT_TRUE(result.wait());
    // Only the prefix is checked; the rest is the connection's own error text.
    EXPECT_TRUE(describe(result.value()).startsWith(QStringLiteral("error: The OpenAI live connection failed: ")))
        << describe(result.value()).toStdString();
}

TEST_F(LiveClientTest, AnOversizedMessageEndsTheSessionInsteadOfBeingRead) {
    // A 2 MiB delta, twice the 1 MiB cap.
    const QByteArray huge = R"({"type":"conversation.item.input_audio_transcription.delta","delta":")" +
                            QByteArray(2 << 20, 'a') + R"("})";
    // One frame past the cap, and a message past it in frames each below it.
    for (const quint64 frameSize : {quint64(4) << 20, quint64(64) << 10}) {
        SCOPED_TRACE(frameSize);
        partials.clear();
        const qsizetype before = peer->messages().size();
        start();
        client->appendAudio(flatBuffer(0.01f));
        ASSERT_TRUE(waitForMessages(int(before) + 2));
        peer->setOutgoingFrameSize(frameSize);
        peer->send(huge);
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !peer->hasOpenConnection(); }));
        // No event shows when the client's own thread has read the close; finish() reports it either way.
        TestEnvironment::spin(100ms);
        Delivered<Client::Result> result;
        client->finish(result.callback());
        ASSERT_TRUE(result.wait());
        EXPECT_EQ(describe(result.value()),
                  QStringLiteral("error: The OpenAI live connection failed: A message on the connection was larger than 1 MiB."));
        // The oversized delta must never surface as live text.
        EXPECT_TRUE(partials.isEmpty());
        // Ends this session before the next case starts its own.
        client->cancel();
    }
}

// Handshakes that never become a session, each on the HTTPS peer of the cloud tests.
TEST_F(LiveClientTest, RefusedUntrustedAndRedirectedHandshakesFailWithoutFollowing) {
    // Serves TLS with a certificate that the client does not trust.
    LoopbackHttpsServer untrusted(/*trusted=*/false);
    ASSERT_TRUE(untrusted.listen());
    server->setHandler([&](const RecordedRequest&) { return ScriptedReply::json(404, "{}"); });
    struct Case {
        const char* name;
        QString authority;
        ScriptedReply reply;
    } cases[] = {
        {"401", server->authority(), ScriptedReply::json(401, R"({"error":{"message":"Incorrect API key"}})")},
        {"404", server->authority(), ScriptedReply::json(404, "{}")},
        {"redirect", server->authority(),
         ScriptedReply{ScriptedReply::Action::respond, 307, {{"Location", "wss://127.0.0.1:9/v1/realtime"}}, {}, 0}},
        {"TLS", untrusted.authority(), ScriptedReply::json(200, "{}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->enqueue(c.reply);
        // Points the client at this case's server in place of the loopback peer.
        CloudServiceHosts::setTestBaseForTesting(c.authority);
        start();
        client->appendAudio(flatBuffer(0.01f));
        // No event shows when the client's own thread has read the refusal; finish() reports it either way.
        TestEnvironment::spin(300ms);
        Delivered<Client::Result> result;
        client->finish(result.callback());
        ASSERT_TRUE(result.wait());
        EXPECT_TRUE(describe(result.value()).startsWith(QStringLiteral("error: The OpenAI live connection failed: ")))
            << describe(result.value()).toStdString();
    }
    // The 401, 404 and redirect cases reach the server; the redirect is not followed, so there is
    // no fourth request, and the TLS case goes to the untrusted server instead.
    ASSERT_EQ(server->requestCount(), 3);
    EXPECT_EQ(server->requests().front().header("Authorization"), QByteArray("Bearer ") + kKey);
    EXPECT_EQ(server->requests().front().target, QByteArray("/v1/realtime?model=gpt-live-transcribe"));
    // No TLS session completes with the untrusted server.
    EXPECT_EQ(untrusted.encryptedConnections(), 0);
    // The loopback realtime peer is never reached in any case.
    EXPECT_EQ(peer->connectionCount(), 0);
    expectLogFreeOf({QString::fromLatin1(kKey)});
}

TEST_F(LiveClientTest, AHandshakeThatNeverCompletesTimesOut) {
    // Time enough for a busy machine to get the handshake request to the peer.
    makeClient(Client::Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(20000)});
    // The request is taken but never answered, so only the handshake time-out can end it.
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::neverAnswer(); });
    CloudServiceHosts::setTestBaseForTesting(server->authority());
    start();
    // The handshake request has reached the server before finish() is called.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() == 1; }));
    Delivered<Client::Result> result;
    client->finish(result.callback());
    ASSERT_TRUE(result.wait());
    // After the 2000 ms handshake time-out, the result is the connection error for a timed-out
    // request.
    EXPECT_EQ(describe(result.value()), QStringLiteral("error: The OpenAI live connection failed: The request timed out."));
}

}  // namespace
