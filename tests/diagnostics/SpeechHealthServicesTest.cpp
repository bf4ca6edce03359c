// The Speech Health rows read from real sound servers started here (one like the harness's,
// one without any source), from no server at all, and from the on-device recognizer's
// installed model for the locale.
#include "PrivateSoundServer.h"

#include "diagnostics/SpeechHealthStatus.h"
#include "platform/AudioDevices.h"
#include "platform/Defaults.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {
using namespace std::chrono_literals;

// The facts as read through a fresh connection to the server at `address`.
SpeechHealthSystemFacts readFacts(const QString& address) {
    // The address reaches the device object through PULSE_SERVER. The variable is set before the
    // object is created and put back afterwards, so later reads see the previous value.
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", address.toUtf8());
    std::unique_ptr<AudioDevices> devices(createPlatformAudioDevices());
    // SpeechHealthSystemFacts::read is pointed at this fresh device object only for the call. It
    // is detached before the unique_ptr destroys the object at return, so the shared slot never
    // keeps a destroyed object.
    AudioDevices::setSharedForTesting(devices.get());
    SpeechHealthSystemFacts facts = SpeechHealthSystemFacts::read();
    AudioDevices::setSharedForTesting(nullptr);
    qputenv("PULSE_SERVER", saved);
    return facts;
}
}  // namespace

TEST(SpeechHealthServicesTest, MicrophoneRowsFromRealSoundServers) {
    // The test is skipped, not failed, where no pulseaudio binary is on the search path, since
    // both private servers need one.
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) GTEST_SKIP() << "needs pulseaudio";
    // One server offers a microphone source and the other has all sources unloaded. Both must
    // report ready before any row is read.
    PrivateSoundServer withMicrophone(true);
    PrivateSoundServer withoutSources(false);
    ASSERT_TRUE(withMicrophone.ready());
    ASSERT_TRUE(withoutSources.ready());
    // The directory is empty, so a unix socket path inside it has nothing listening. That gives
    // the "no sound server" row.
    QTemporaryDir nowhere;

    struct Row {
        const char* name;
        QString address;
        QString soundServer;
        QString microphones;
        // Text for a saved device id "hs_mic". It resolves to the device name only when the server
        // lists that source; otherwise it says the device is unavailable.
        QString selectedInput;  // for the id "hs_mic"
    } rows[] = {
        {"microphone present", withMicrophone.address, "Answers", "Health-Microphone", "Health-Microphone"},
        {"all sources unloaded", withoutSources.address, "Answers", "No microphone found",
         "Selected device is currently unavailable"},
        {"no sound server", QStringLiteral("unix:") + nowhere.filePath(QStringLiteral("none")), "Does not answer",
         "No microphone found", "Selected device is currently unavailable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SpeechHealthSystemFacts facts = readFacts(row.address);
        EXPECT_EQ(SpeechHealthRows::soundServer(facts), row.soundServer);
        EXPECT_EQ(SpeechHealthRows::microphones(facts), row.microphones);
        EXPECT_EQ(SpeechHealthRows::selectedInput(QStringLiteral("hs_mic"), facts.microphones), row.selectedInput);
        // An empty selected id always reads as the system default microphone, whether or not any
        // server answers.
        EXPECT_EQ(SpeechHealthRows::selectedInput(QString(), facts.microphones),
                  QStringLiteral("System Default Microphone"));
    }
    // This check runs only where the harness supplies its own sound server. That server must
    // answer and list the harness's test microphone.
    if (TestEnvironment::hasService("PULSE_SERVER")) {
        const SpeechHealthSystemFacts harness = readFacts(qEnvironmentVariable("PULSE_SERVER"));
        EXPECT_EQ(SpeechHealthRows::soundServer(harness), QStringLiteral("Answers"));
        EXPECT_TRUE(SpeechHealthRows::microphones(harness).contains(QStringLiteral("Vellicor-Test-Microphone")));
    }
}

TEST(SpeechHealthServicesTest, ModelRowsFollowWhatIsInstalled) {
    ScopedStandardDefaults defaults;
    struct Row {
        const char* locale;
        QString onDevice;
    } locales[] = {
        {"en_US", "On-device recognition is available"},
        {"fr_FR", "Unavailable for français (France)"},
    };
    // QLocale::setDefault is process-wide, so the starting locale is kept here and restored after
    // the loop.
    const QLocale saved;
    for (const Row& row : locales) {
        SCOPED_TRACE(row.locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(row.locale)));
        // The English row is skipped where the model directory is absent, since availability
        // follows what is installed. The French row runs anywhere and names the locale in its own
        // language.
        if (QByteArray(row.locale) == "en_US" && !QFile::exists(QStringLiteral("/usr/share/pocketsphinx/model/en-us")))
            continue;  // the model package is not installed here
        EXPECT_EQ(SpeechHealthSystemFacts::read().onDeviceStatus, row.onDevice);
    }
    QLocale::setDefault(saved);

    Defaults& store = defaults.store;
    // localWhisper looks at the installed flag of the selected variant. With nothing installed it
    // reports no download, whatever is loaded in memory.
    EXPECT_EQ(SpeechHealthRows::localWhisper(store, std::nullopt), QStringLiteral("No model has been downloaded"));
    store.set(QStringLiteral("WhisperModelInstalled.base"), true);
    // With "base" marked installed and nothing loaded, memory reads "Not loaded". Passing the
    // loaded id "base" instead shows that model's display title.
    EXPECT_EQ(SpeechHealthRows::localWhisper(store, std::nullopt), QStringLiteral("Installed; memory: Not loaded"));
    EXPECT_EQ(SpeechHealthRows::localWhisper(store, QStringLiteral("base")),
              QStringLiteral("Installed; memory: Fast — Base Multilingual"));
    // "small" chosen but not installed while "base" is in memory: the selected model decides.
    store.set(QStringLiteral("WhisperModelVariant"), QStringLiteral("small"));
    EXPECT_EQ(SpeechHealthRows::localWhisper(store, QStringLiteral("base")), QStringLiteral("No model has been downloaded"));
}
