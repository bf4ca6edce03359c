// A real sound server that goes away and comes back while the Speech Health page is open:
// the devices, the "Sound server" row and the measured format follow it without "Refresh
// Status", and the support report names no measured format while the server does not answer.
#include "HotkeyTestDoubles.h"
#include "PrivateSoundServer.h"

#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "diagnostics/SupportReportSources.h"
#include "engines/local/LocalWhisperClient.h"
#include "fakes/FakeAudioEngine.h"
#include "fakes/FakePowerEvents.h"
#include "fakes/MemorySecretStore.h"
#include "fakes/ScriptedKeySynthesizer.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/AudioDevices.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/diagnostics/SpeechHealthPreferencesView.h"

#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The shared services the page reads, the sound server's devices real, the rest stand-ins.
class SoundServerReturn : public ::testing::Test {
protected:
    // The test rewrites PULSE_SERVER, so its earlier value is saved here for TearDown to put back.
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) GTEST_SKIP() << "needs pulseaudio";
        m_savedServer = qgetenv("PULSE_SERVER");
        AudioRecorder::setSharedForTesting(&recorder);
        LocalWhisperClient::setSharedForTesting(&whisper);
        HotkeyManager::setSharedForTesting(&hotkeys);
        CredentialStore::setSharedForTesting(&credentials);
        KeySynthesizer::setSharedForTesting(&keys);
    }
    // AudioDevices is cleared here as well because the test itself installs devices bound to its
    // private server.
    void TearDown() override {
        KeySynthesizer::setSharedForTesting(nullptr);
        CredentialStore::setSharedForTesting(nullptr);
        HotkeyManager::setSharedForTesting(nullptr);
        LocalWhisperClient::setSharedForTesting(nullptr);
        AudioRecorder::setSharedForTesting(nullptr);
        AudioDevices::setSharedForTesting(nullptr);
        qputenv("PULSE_SERVER", m_savedServer);
    }

    ScopedStandardDefaults defaults;
    FakeAudioEngineFactory engines;
    FakePowerEvents power;
    AudioRecorder recorder;
    LocalWhisperClient whisper;
    FakeGlobalHotkeysState hotkeysState;
    FakeKeyEventMonitorState monitorState;
    HotkeyManager hotkeys{std::make_unique<FakeGlobalHotkeys>(hotkeysState),
                          std::make_unique<FakeKeyEventMonitor>(monitorState)};
    MemorySecretStore secrets;
    CredentialStore credentials{&secrets};
    ScriptedKeySynthesizer keys;

private:
    QByteArray m_savedServer;
};

TEST_F(SoundServerReturn, ThePageAndTheReportFollowAServerThatGoesAndComesBack) {
    // The microphone setup is what lets the Microphones row show Health-Microphone.
    PrivateSoundServer server(/*withMicrophone=*/true);
    ASSERT_TRUE(server.ready());
    // PULSE_SERVER is set before the devices are created, so the devices talk to this private
    // server.
    qputenv("PULSE_SERVER", server.address.toUtf8());
    std::unique_ptr<AudioDevices> devices(createPlatformAudioDevices());
    AudioDevices::setSharedForTesting(devices.get());
    QList<bool> announced;
    // Collects every reachability announcement in order, so a repeated or missing change shows up
    // in the final list.
    QObject::connect(devices.get(), &AudioDevices::serverReachabilityChanged,
                     [&](bool answers) { announced.append(answers); });

    // A format measured by the level meter, from this server.
    engines.next.inputFormat = {48000, 2};
    // The level meter's fake engine reports 48000 Hz and 2 channels, which the answering rows
    // expect as "48000 Hz · 2 channels".
    recorder.startMonitoring(std::nullopt);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder.isMonitoring(); }));

    SpeechHealthPreferencesView page;
    page.show();
    const auto rows = [&] {
        return QStringList{page.rowValue(QStringLiteral("Sound server")), page.rowValue(QStringLiteral("Microphones")),
                           page.rowValue(QStringLiteral("Measured format"))};
    };
    const QStringList answering{QStringLiteral("Answers"), QStringLiteral("Health-Microphone"),
                                QStringLiteral("48000 Hz · 2 channels")};
    const QStringList silent{QStringLiteral("Does not answer"), QStringLiteral("No microphone found"),
                             QStringLiteral("Measured when recording or the level meter is on")};
    // Keeps only the report lines holding "Measured " or "Sound server: ", with the measured lines
    // first, joined by '|', so one comparison checks both measured fields and the server state.
    const auto reportFormat = [] {
        const QStringList lines = makeSupportReport().split(u'\n');
        return (lines.filter(QStringLiteral("Measured ")) + lines.filter(QStringLiteral("Sound server: ")))
            .join(u'|')
            .toStdString();
    };
    const std::string measuredReport = "Measured sample rate: 48000|Measured channels: 2|Sound server: Answers";
    const std::string silentReport =
        "Measured sample rate: Not measured|Measured channels: Not measured|Sound server: Does not answer";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rows() == answering; })) << rows().join(u'|').toStdString();
    EXPECT_EQ(reportFormat(), measuredReport);

    // Stopping the server must change all three rows together: the server row, the microphone list
    // and the measured format.
    ASSERT_TRUE(server.stop());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return rows() == silent; })) << rows().join(u'|').toStdString();
    EXPECT_EQ(reportFormat(), silentReport);

    // Nobody presses "Refresh Status": the server's return is seen by itself.
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return rows() == answering; })) << rows().join(u'|').toStdString();
    EXPECT_EQ(reportFormat(), measuredReport);
    // One loss and one return exactly; the second stop and start below are not added to this
    // check.
    EXPECT_EQ(announced, (QList<bool>{false, true}));

    // And again, at the longer intervals a server long gone is tried at.
    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rows() == silent; }));
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return rows() == answering; })) << rows().join(u'|').toStdString();
    // The meter is switched off before the page, devices and server go out of scope.
    recorder.stopMonitoring();
}

}  // namespace
