#include "app/AppDelegate.h"
#include "platform/Defaults.h"
#include "platform/linux/PulseSoundPlayer.h"
#include "support/TestEnvironment.h"
#include "voice/NimbletVoice.h"

#include <QProcess>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Records the virtual microphone (which hears everything played) while `action` runs and
// returns the loudest sample heard.
int loudestSampleWhile(const std::function<void()>& action, std::chrono::milliseconds listen = 1500ms) {
    QProcess recorder;
    recorder.start(QStringLiteral("parecord"),
                   {QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
                    QStringLiteral("--rate=16000"), QStringLiteral("--latency-msec=20"),
                    QStringLiteral("--device=") + qEnvironmentVariable("VELLICOR_TEST_SOURCE")});
    QByteArray heard;
    // Once bytes flow, the recording runs.
    const bool recording = TestEnvironment::waitUntil(
        [&] {
            heard += recorder.readAllStandardOutput();
            return !heard.isEmpty();
        },
        20s);
    if (recording) action();
    TestEnvironment::spin(listen);
    heard += recorder.readAllStandardOutput();
    recorder.kill();
    recorder.waitForFinished();
    int loudest = 0;
    for (qsizetype i = 0; i + 1 < heard.size(); i += 2)
        loudest = std::max(loudest, std::abs(int(qFromLittleEndian<qint16>(heard.constData() + i))));
    return loudest;
}

class NoticesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestEnvironment::hasService("PULSE_SERVER") || !TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the harness's sound server and session bus";
        Defaults::setStandardForTesting(&m_defaults);
    }
    void TearDown() override { Defaults::setStandardForTesting(nullptr); }
    Defaults m_defaults;
};

TEST_F(NoticesTest, EachEffectIsHeardAtTheMicrophone) {
    PulseSoundPlayer player;
    for (const QString& name : {QStringLiteral("Submarine"), QStringLiteral("Hero"), QStringLiteral("Sosumi")}) {
        SCOPED_TRACE(name.toStdString());
        bool started = false;
        const int loudest = loudestSampleWhile([&] { started = player.playNow(name); });
        EXPECT_TRUE(started);
        EXPECT_GT(loudest, 2000);
    }
    EXPECT_FALSE(player.playNow(QStringLiteral("Basso"))) << "an unknown sound is skipped";
}

TEST_F(NoticesTest, WithoutASoundServerSoundsAreSilentlySkipped) {
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/vellicor-no-server");
    PulseSoundPlayer player;
    EXPECT_FALSE(player.playNow(QStringLiteral("Hero")));
    qputenv("PULSE_SERVER", server);
}

// Two equal notices are two notifications: each has its own identifier.
TEST_F(NoticesTest, NoticesReachTheNotificationServiceEachTime) {
    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--session"),
                   QStringLiteral("interface='org.freedesktop.Notifications',member='Notify'")});
    QByteArray seen;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
            seen += monitor.readAllStandardOutput();
            return seen.contains("NameAcquired");
        },
        20s));
    AppDelegate delegate;
    delegate.postUserNotification(QStringLiteral("Speech Transcribed"), QStringLiteral("Twice the same."));
    delegate.postUserNotification(QStringLiteral("Speech Transcribed"), QStringLiteral("Twice the same."));
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] {
            seen += monitor.readAllStandardOutput();
            return seen.count("string \"Twice the same.\"") == 2;
        },
        20s))
        << seen.constData();
    monitor.kill();
    monitor.waitForFinished();

    QProcess dunstctl;
    dunstctl.start(QStringLiteral("dunstctl"), {QStringLiteral("count")});
    ASSERT_TRUE(dunstctl.waitForFinished(20000));
    const QString counts = QString::fromUtf8(dunstctl.readAllStandardOutput());
    EXPECT_FALSE(counts.contains(QStringLiteral("Currently displayed:      0")) &&
                 counts.contains(QStringLiteral("History:                  0")))
        << counts.toStdString();
}

TEST_F(NoticesTest, TheMascotSpeaksOnlyWhileSwitchedOn) {
    NimbletVoice voice;
    m_defaults.set(QStringLiteral("NimbletVoiceEnabled"), false);
    voice.speak(QStringLiteral("This should stay silent."));
    TestEnvironment::spin(300ms);
    EXPECT_FALSE(voice.synthesizer->isSpeaking());

    m_defaults.set(QStringLiteral("NimbletVoiceEnabled"), true);
    const int loudest = loudestSampleWhile([&] {
        voice.speak(QStringLiteral("Hello from the mascot, who has a great deal to say about dictation today."));
    });
    EXPECT_GT(loudest, 1000);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return voice.synthesizer->isSpeaking(); }, 5s));

    // Switched off, a new line neither speaks nor cuts the one being spoken.
    m_defaults.set(QStringLiteral("NimbletVoiceEnabled"), false);
    voice.speak(QStringLiteral("Ignored."));
    EXPECT_TRUE(voice.synthesizer->isSpeaking());
    voice.synthesizer->stopSpeaking();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !voice.synthesizer->isSpeaking(); }, 5s));
}

}  // namespace
