// Dictations while the desktop's keyring does not answer (a wallet waiting to be created or
// unlocked, a hung Secret Service), through the real keyring plugin on a bus of the test's
// own: the GUI thread is never held, a dictation that needs no key never asks the keyring,
// and one that needs a key waits alone, then ends with the keyring's own reason.
#include "KeyringFixture.h"

#include "platform/MainQueue.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Outcome = TranscriptionEngines::TextOutcome;

class KeyringThatNeverAnswers : public KeyringFixture {
protected:
    // The GUI thread runs a call queued now.
    static bool guiThreadAnswers() {
        bool ran = false;
        MainQueue::async([&ran] { ran = true; });
        return TestEnvironment::waitUntil([&] { return ran; }, 5s);
    }

};

TEST_F(KeyringThatNeverAnswers, AnOnDeviceDictationNeverAsksItAndItsTextArrives) {
    rig->defaults.set(QStringLiteral("AutoPaste"), false);
    rig->beginDictation(1, PipelineRig::writeWav(1.0));
    rig->delegate->stopAndTranscribe();
    ASSERT_TRUE(rig->engines.pendingOfflineSpeech) << "the stop did not hand the recording to the engine";
    EXPECT_TRUE(guiThreadAnswers());
    rig->engines.pendingOfflineSpeech(OfflineSpeechTranscript{QStringLiteral("Said on this computer."), true}, std::nullopt);
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] { return rig->completedLines == QStringList{QStringLiteral("Said on this computer.")}; }));
    EXPECT_EQ(keyring.calls(), 0) << "the keyring was asked";
    EXPECT_EQ(CredentialStore::backgroundReadsInFlight(), 0);
}

TEST_F(KeyringThatNeverAnswers, ACloudDictationWaitsAloneThenEndsWithTheKeyringsReason) {
    rig->beginDictation(0, PipelineRig::writeWav(1.0));
    rig->delegate->stopAndTranscribe();
    EXPECT_TRUE(rig->delegate->jobWaitingForKeys) << "the stop waited for the keyring";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keyring.calls() > 0; })) << "the keyring was never asked";
    EXPECT_TRUE(guiThreadAnswers());
    EXPECT_TRUE(rig->delegate->jobWaitingForKeys);
    EXPECT_EQ(rig->delegate->currentState, AppDelegate::StatusItemState::transcribing);

    // The application's own bound, shorter than the bus's, ends the job, in plain words.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig->notices.requests.isEmpty(); }, 90s));
    const QString notice = rig->noticeLines().front();
    EXPECT_EQ(notice, QStringLiteral("API Key Unavailable / The Gemini API Key could not be read from the keyring: ") +
                          CredentialStore::noAnswerProblem(20))
        << notice.toStdString();
    ASSERT_EQ(rig->completedLines.size(), 1);
    EXPECT_TRUE(rig->completedLines.front().startsWith(QStringLiteral("Error: The Gemini API Key could not be read")));
    EXPECT_TRUE(rig->engines.calls.isEmpty()) << "the job went on without its key";
    EXPECT_FALSE(rig->delegate->currentTranscriptionJob);
}

}  // namespace
