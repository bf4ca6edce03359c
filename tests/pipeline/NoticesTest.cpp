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

// Records the virtual microphone (which hears everything played). Once it has heard a fifth
// of a second of silence (the recording runs, and any earlier sound is over), runs `action`
// and listens until a sample louder than `enough` comes; returns the loudest sample heard
// after the action.
int loudestSampleWhile(const std::function<void()>& action, int enough) {
    QProcess recorder;
    recorder.start(QStringLiteral("parecord"),
                   {QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
                    QStringLiteral("--rate=16000"), QStringLiteral("--latency-msec=20"),
                    QStringLiteral("--device=") + qEnvironmentVariable("VELLICOR_TEST_SOURCE")});
    QByteArray pending;
    // Hands each new sample's level to `take`.
    const auto listen = [&](const std::function<void(int)>& take) {
        pending += recorder.readAllStandardOutput();
        qsizetype i = 0;
        for (; i + 1 < pending.size(); i += 2) take(std::abs(int(qFromLittleEndian<qint16>(pending.constData() + i))));
        pending.remove(0, i);
    };
    int quiet = 0;
    const bool silent = TestEnvironment::waitUntil([&] {
        listen([&](int level) { quiet = level < 100 ? quiet + 1 : 0; });
        return quiet >= 3200;
    });
    int loudest = 0;
    if (silent) {
        action();
        TestEnvironment::waitUntil([&] {
            listen([&](int level) { loudest = std::max(loudest, level); });
            return loudest > enough;
        });
    }
    recorder.kill();
    recorder.waitForFinished();
    return loudest;
}

class NoticesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestEnvironment::hasService("PULSE_SERVER") || !TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the harness's sound server and session bus";
        Defaults::setStandardForTesting(&m_defaults);
        // The harness's default output is heard by nobody: the sounds and the voice of these
        // tests go to the speaker the virtual microphone hears.
        qputenv("PULSE_SINK", qgetenv("VELLICOR_TEST_SINK"));
    }
    void TearDown() override { Defaults::setStandardForTesting(nullptr); }
    Defaults m_defaults;
};

TEST_F(NoticesTest, EachEffectIsHeardAtTheMicrophone) {
    PulseSoundPlayer player;
    for (const QString& name : {QStringLiteral("Submarine"), QStringLiteral("Hero"), QStringLiteral("Sosumi")}) {
        SCOPED_TRACE(name.toStdString());
        bool started = false;
        const int loudest = loudestSampleWhile([&] { started = player.playNow(name); }, 2000);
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
    ASSERT_TRUE(dunstctl.waitForFinished(TestEnvironment::kPatienceMilliseconds));
    const QString counts = QString::fromUtf8(dunstctl.readAllStandardOutput());
    EXPECT_FALSE(counts.contains(QStringLiteral("Currently displayed:      0")) &&
                 counts.contains(QStringLiteral("History:                  0")))
        << counts.toStdString();
}

TEST_F(NoticesTest, TheMascotSpeaksOnlyWhileSwitchedOn) {
    NimbletVoice voice;
    m_defaults.set(QStringLiteral("NimbletVoiceEnabled"), false);
    voice.speak(QStringLiteral("This should stay silent."));
    // espeak shows a request only once its own thread starts playing it: the pause gives one
    // made by mistake the time to show.
    TestEnvironment::spin(300ms);
    EXPECT_FALSE(voice.synthesizer->isSpeaking());

    m_defaults.set(QStringLiteral("NimbletVoiceEnabled"), true);
    const QString line = QStringLiteral("Hello from the mascot, who has a great deal to say about dictation today.");
    const int loudest = loudestSampleWhile([&] { voice.speak(line); }, 1000);
    EXPECT_GT(loudest, 1000);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return voice.synthesizer->isSpeaking(); }));

    // Switched off, a new line neither speaks nor cuts the one being spoken.
    m_defaults.set(QStringLiteral("NimbletVoiceEnabled"), false);
    voice.speak(QStringLiteral("Ignored."));
    EXPECT_TRUE(voice.synthesizer->isSpeaking());
    voice.synthesizer->stopSpeaking();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !voice.synthesizer->isSpeaking(); }));
}

}  // namespace
