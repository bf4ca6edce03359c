/*
 * Test fixture that starts a loopback realtime peer on a free localhost port, points the cloud
 * service hosts at it, and builds a live transcription client with default timeouts. Tests script
 * the peer, call start(), feed audio and then finish the client; the peer records everything it
 * received for checking afterwards. Partial transcripts from the start callback collect in
 * partials, and partialsOnMain records whether every one of them arrived on the main thread.
 * TearDown destroys the client before the peer so the client's closing traffic can still reach the
 * peer.
 */
#pragma once

#include "CloudPeerTest.h"
#include "LoopbackRealtimePeer.h"

#include "engines/cloud/CloudServiceHosts.h"
#include "engines/cloud/OpenAILiveTranscriptionClient.h"
#include "platform/MainQueue.h"

#include <QtEndian>
#include <memory>

// A live client pointed at a loopback realtime peer, with the cloud tests' host and trust
// overrides, private settings and captured log.
class LiveSessionFixture : public CloudPeerTest {
protected:
    using Client = OpenAILiveTranscriptionClient;
    static constexpr const char* kKey = "sk-live-test-secret-4411";

    void SetUp() override {
        CloudPeerTest::SetUp();
        // A fatal failure in the base SetUp leaves nothing to build on, so the peer and client are
        // not made.
        if (HasFatalFailure()) return;
        peer = std::make_unique<LoopbackRealtimePeer>();
        ASSERT_TRUE(peer->listen());
        CloudServiceHosts::setTestBaseForTesting(peer->authority());
        // Tests that need other timeouts call makeClient again, replacing this client.
        makeClient(Client::Timeouts{});
    }

    void TearDown() override {
        client.reset();
        // Gives queued socket events from the destroyed client time to reach the peer before the
        // peer itself is destroyed.
        TestEnvironment::spin(std::chrono::milliseconds(20));
        peer.reset();
        CloudPeerTest::TearDown();
    }

    void makeClient(Client::Timeouts timeouts) {
        // Resetting first means the old client is destroyed before the new one is constructed, so
        // two never exist at once.
        client.reset();
        client = std::make_unique<Client>(timeouts);
    }

    void start(const QStringList& vocabulary = {}, bool isSmart = false) {
        client->start(QString::fromLatin1(kKey), isSmart, vocabulary, [this](const QString& text) {
            partials << text;
            // Once any callback runs off the main thread this stays false for the rest of the
            // test.
            partialsOnMain = partialsOnMain && MainQueue::isMainThread();
        });
    }

    // 2400 frames of 24 kHz mono audio pass the converter unchanged: 4800 bytes, every
    // sample the value `level`.
    static AudioBuffer flatBuffer(float level, int frames = 2400) {
        AudioBuffer buffer;
        buffer.format = AudioFormat{24000, 1};
        buffer.frameCount = frames;
        buffer.samples.assign(size_t(frames), level);
        return buffer;
    }
    static qint16 firstSample(const QByteArray& chunk) {
        // Reads the first little-endian 16-bit sample; a chunk shorter than two bytes yields 0.
        return chunk.size() >= 2 ? qFromLittleEndian<qint16>(chunk.constData()) : qint16(0);
    }

    // "text: …" or "error: …", whatever the completion received.
    static QString describe(const Client::Result& result) {
        if (const auto* text = std::get_if<QString>(&result)) return QStringLiteral("text: ") + *text;
        return QStringLiteral("error: ") + std::get<OpenAILiveTranscriptionError>(result).description();
    }

    bool waitForTypes(const QStringList& types) {
        // The whole ordered list of received types must match exactly, not just begin with the
        // given types.
        return TestEnvironment::waitUntil([&] { return peer->messageTypes() == types; });
    }
    bool waitForMessages(int count) {
        return TestEnvironment::waitUntil([&] { return peer->messages().size() >= count; });
    }

    std::unique_ptr<LoopbackRealtimePeer> peer;
    std::unique_ptr<Client> client;
    QStringList partials;
    bool partialsOnMain = true;
};
