// The real backends with no sound server to talk to: the user-facing texts, no engine left
// running, never a hang or a stuck "recording".
#include "capture/AudioRecorder.h"
#include "fakes/FakePowerEvents.h"
#include "platform/AudioDevices.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

class NoSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = qgetenv("PULSE_SERVER");
        m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/vellicor-no-sound-server");
    }
    void TearDown() override {
        if (m_hadServer) qputenv("PULSE_SERVER", m_saved);
        else qunsetenv("PULSE_SERVER");
    }

private:
    QByteArray m_saved;
    bool m_hadServer = false;
};

TEST_F(NoSoundServerTest, EngineAndDevicesAnswerEmptyHanded) {
    std::shared_ptr<AudioEngine> engine = AudioEngine::create();
    EXPECT_FALSE(engine->hasInput());
    EXPECT_LT(engine->setInputDevice(QStringLiteral("any")), 0);
    EXPECT_FALSE(engine->inputFormat().isValid());
    engine->installTap(4096, {48000, 1}, [](const AudioBuffer&) {});
    EXPECT_TRUE(engine->start().has_value());
    engine->stop();
    EXPECT_TRUE(AudioDevices::shared().sources().isEmpty());
    EXPECT_TRUE(AudioRecorder::inputDevices().isEmpty());
}

TEST_F(NoSoundServerTest, RecordingAndMeterFailWithTheirTexts) {
    FakePowerEvents power;
    AudioRecorder recorder;
    EXPECT_FALSE(recorder.startRecording(std::nullopt, false, {}));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.lastStatusMessage(), QStringLiteral("Could not start recording."));
    // The sound server is named, not the microphone's format.
    const QString noServer = QStringLiteral("The sound server does not answer, so the selected microphone could not be connected.");
    EXPECT_EQ(recorder.lastErrorMessage(), noServer);

    EXPECT_FALSE(recorder.startRecording(QStringLiteral("usb_mic"), false, {}));
    EXPECT_EQ(recorder.lastErrorMessage(), noServer);

    // The meter opens its input off the main thread: its failure arrives later.
    recorder.startMonitoring(std::nullopt);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] {
        return recorder.lastStatusMessage() == QStringLiteral("Could not start the microphone level meter.");
    })) << recorder.lastStatusMessage().toStdString();
    EXPECT_FALSE(recorder.isMonitoring());
    EXPECT_EQ(recorder.lastErrorMessage(), noServer);
    EXPECT_EQ(recorder.audioEngine(), nullptr);
    EXPECT_EQ(recorder.recoverableRecordingCount(), 0);
}

}  // namespace
