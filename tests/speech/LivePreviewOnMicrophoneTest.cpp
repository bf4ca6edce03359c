/*
 * Checks that a recording started with live words turned on passes the captured microphone audio
 * to a PocketSphinx recognizer, and that the words come back as the recorder's live transcript.
 * The test installs its own Defaults and recognizer factory through the test seams and creates the
 * recorder. It waits until audio is flowing, then plays a synthesized sentence into the harness
 * sink. It then expects the exact sentence as the transcript and the speech mark in the capture
 * integrity snapshot. The seams are reset only after the recorder's scope has ended.
 */
#include "capture/AudioRecorder.h"
#include "platform/Defaults.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "support/TestEnvironment.h"
#include "SpeechAudio.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A sentence played into the harness's virtual microphone while the recorder records with
// live words on: the on-device recognizer hears it through the recording tap.
TEST(LivePreviewOnMicrophoneTest, SpokenSentenceBecomesLiveWordsAndMarksSpeech) {
    // Without the harness sound server there is no virtual microphone to play into, so the test is
    // skipped rather than failed.
    if (!TestEnvironment::hasService("PULSE_SERVER")) GTEST_SKIP() << "needs the sound server of tools/with-services";
    const QByteArray sink = qgetenv("VELLICOR_TEST_SINK");
    ASSERT_FALSE(sink.isEmpty());

    Defaults defaults;
    Defaults::setStandardForTesting(&defaults);
    defaults.set("LiveResultMode", 1);
    // Every recognizer the recorder asks for, whatever the locale, is PocketSphinx with the
    // grammar model.
    SpeechRecognizer::setFactoryForTesting([](const QLocale& locale) {
        return std::make_shared<PocketSphinxRecognizer>(locale, SpeechAudio::grammarModel());
    });

    QTemporaryDir dir;
    const QString sentence = dir.filePath("sentence.wav");
    ASSERT_TRUE(SpeechAudio::speak("close the browser please", sentence));
    {
        AudioRecorder recorder;
        const std::optional<QUrl> url = recorder.startRecording(std::nullopt, true, nullptr);
        ASSERT_TRUE(url.has_value()) << recorder.lastErrorMessage().value_or(QString()).toStdString();
        // Audio flows before the sentence is played, so none of it is lost.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] {
            return recorder.hasLiveRecognitionTask() &&
                   recorder.captureIntegrityState().snapshot(*url).framesWritten > 0;
        }));
        // The sink name comes from the environment, so the sentence reaches the same virtual
        // device the recorder captures from.
        ASSERT_TRUE(SpeechAudio::run("paplay", {"--device=" + QString::fromLocal8Bit(sink), sentence}));

        // The wait allows up to 60 s for decoding, and the transcript must match the lowercase
        // sentence with no punctuation; on failure the message shows what was heard.
        EXPECT_TRUE(TestEnvironment::waitUntil(
            [&] { return recorder.liveTranscript() == QStringLiteral("close the browser please"); }, 60s))
            << recorder.liveTranscript().toStdString();
        EXPECT_TRUE(recorder.captureIntegrityState().snapshot(*url).speechWasObserved);
        recorder.stopRecording();
        // The short spin lets work queued by stopRecording run before the recorder is destroyed at
        // the end of the block.
        TestEnvironment::spin(200ms);
    }
    // The recorder is already destroyed here, so it never runs with the factory or the defaults
    // removed.
    SpeechRecognizer::setFactoryForTesting({});
    Defaults::setStandardForTesting(nullptr);
}

}  // namespace
