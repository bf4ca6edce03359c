// Real speech (espeak-ng) played into the harness's virtual microphone, recorded by the
// recorder, streamed by the live client: the audio the peer receives is the speech.
#include "AudioSimilarity.h"
#include "LiveSessionFixture.h"
#include "MicrophoneSpeech.h"
#include "SpeechAudio.h"

#include "capture/AudioRecorder.h"

#include <QFile>

namespace {

// TEST_F needs a fixture class; this one adds nothing, so the test uses LiveSessionFixture's peer,
// client and helpers unchanged.
class LiveMicrophoneTest : public LiveSessionFixture {};

// Index of the first sample whose 10 ms neighbourhood is clearly louder than silence.
long onset(const std::vector<float>& samples) {
    // 240 samples are 10 ms at 24 kHz. Windows advance by 60 samples (2.5 ms), and a mean square
    // above 1e-4 means an RMS level above 0.01. Input of 240 samples or fewer never enters the
    // loop and yields -1.
    const long window = 240;
    for (long start = 0; start + window < long(samples.size()); start += window / 4) {
        double energy = 0;
        for (long i = start; i < start + window; ++i) energy += double(samples[size_t(i)]) * samples[size_t(i)];
        if (energy / window > 1e-4) return start;
    }
    return -1;
}

TEST_F(LiveMicrophoneTest, SpokenSentenceReachesThePeerAsTheSameAudio) {
    // The speech is played into and recorded from a sound server, so without one the test is
    // skipped rather than failed.
    if (!TestEnvironment::hasService("PULSE_SERVER")) GTEST_SKIP() << "needs the sound server of tools/with-services";
    ASSERT_FALSE(qgetenv("VELLICOR_TEST_SINK").isEmpty());
    const QString sentence = folder() + QStringLiteral("/sentence.wav");
    const QString reference = folder() + QStringLiteral("/reference.raw");
    // The generated sentence is both what is played into the microphone and, converted below, the
    // reference the peer's audio is compared with.
    ASSERT_TRUE(SpeechAudio::speak(QStringLiteral("close the browser please and open the window"), sentence));
    // Converts the sentence to raw little-endian signed 16-bit mono at 24 kHz, the format the peer
    // receives, so reference and streamed audio line up sample for sample.
    ASSERT_TRUE(SpeechAudio::run(QStringLiteral("sox"), {sentence, QStringLiteral("-t"), QStringLiteral("raw"),
                                                         QStringLiteral("-r"), QStringLiteral("24000"), QStringLiteral("-e"),
                                                         QStringLiteral("signed"), QStringLiteral("-b"), QStringLiteral("16"),
                                                         QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-L"),
                                                         reference}));
    QFile referenceFile(reference);
    ASSERT_TRUE(referenceFile.open(QIODevice::ReadOnly));
    const std::vector<float> source = AudioSimilarity::fromPcm16(referenceFile.readAll());

    // The peer answers the first append with one partial and the commit with the full transcript;
    // both are checked after finish.
    peer->script.deltasOnFirstAppend = {QStringLiteral("close the")};
    peer->script.transcriptOnCommit = QStringLiteral("close the browser please and open the window");
    start();
    {
        // The recorder lives in this scope so that recording has stopped and the recorder is gone
        // before finish is called.
        AudioRecorder recorder;
        const std::optional<QUrl> url = recorder.startRecording(
            std::nullopt, false, [this](const AudioBuffer& buffer) { client->appendAudio(buffer); });
        ASSERT_TRUE(url.has_value()) << recorder.lastErrorMessage().value_or(QString()).toStdString();
        ASSERT_NO_FATAL_FAILURE(MicrophoneSpeech::record(recorder, url->toLocalFile(), sentence, 0.5));
        recorder.stopRecording();
        // The recorder's own output file is not needed; only the streamed audio is examined.
        QFile::remove(url->toLocalFile());
    }
    Delivered<Client::Result> result;
    client->finish(result.callback());
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(describe(result.value()), QStringLiteral("text: close the browser please and open the window"));
    // Partials can arrive after the result, so the test waits for them rather than checking once.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return partials == QStringList{QStringLiteral("close the")}; }));

    const std::vector<float> streamed = AudioSimilarity::fromPcm16(peer->appendedAudio());
    const long streamedOnset = onset(streamed);
    const long sourceOnset = onset(source);
    ASSERT_GE(streamedOnset, 0) << "the peer received no speech";
    ASSERT_GE(sourceOnset, 0);
    // Align the onsets, then let the correlation find the exact offset nearby.
    const long shift = streamedOnset - sourceOnset;
    // Zero-padded copy of the streamed audio, shifted by the onset difference. For example, a
    // streamed onset of 12000 and a source onset of 3000 give shift 9000, so window[i] is
    // streamed[i + 9000].
    std::vector<float> window;
    for (size_t i = 0; i < source.size(); ++i) {
        const long j = long(i) + shift;
        window.push_back(j >= 0 && j < long(streamed.size()) ? streamed[size_t(j)] : 0.0f);
    }
    int lag = 0;
    // 1200 samples lets the correlation search up to 50 ms either side of the onset alignment.
    const double correlation = AudioSimilarity::bestCorrelation(source, window, 1200, &lag);
    EXPECT_GT(correlation, 0.95) << "best lag " << lag;
    RecordProperty("correlation", std::to_string(correlation));
    // The log must contain neither the key passed to start nor a word of the spoken sentence.
    expectLogFreeOf({QString::fromLatin1(kKey), QStringLiteral("browser")});
}

}  // namespace
