/*
 * Checks the recorder's static device helpers against the fixture's fake device list and fake
 * engine. It covers listing inputs and looking up ids, binding an id to an engine with its error
 * codes, validating the input format with its log line, publishing the active input name, and
 * reading a file's duration. Each test first sets the fake's state, then calls the helper and
 * compares the result.
 */
#include "RecorderFixture.h"

#include "platform/Paths.h"

#include <QFile>

namespace {

// Four sources go in with mixed case, one of them a monitor. The expected list drops the monitor
// and orders alpha, beta, zeta even though "alpha headset" starts lower-case, so the sort compares
// names ignoring case.
TEST_F(RecorderTest, InputDevicesLeaveOutMonitorsAndSortByNameIgnoringCase) {
    devices.list = {
        AudioSourceInfo{4, QStringLiteral("zeta"), QStringLiteral("Zeta Mic"), false},
        AudioSourceInfo{5, QStringLiteral("speaker.monitor"), QStringLiteral("Monitor of Built-in Audio"), true},
        AudioSourceInfo{6, QStringLiteral("alpha"), QStringLiteral("alpha headset"), false},
        AudioSourceInfo{7, QStringLiteral("beta"), QStringLiteral("Beta Webcam"), false},
    };
    const QList<MicrophoneDevice> expected = {
        {QStringLiteral("alpha"), QStringLiteral("alpha headset")},
        {QStringLiteral("beta"), QStringLiteral("Beta Webcam")},
        {QStringLiteral("zeta"), QStringLiteral("Zeta Mic")},
    };
    EXPECT_EQ(AudioRecorder::inputDevices(), expected);
    // Monitors are found by id (input streams are not checked here), unknown ids are not.
    EXPECT_EQ(AudioRecorder::deviceID(QStringLiteral("speaker.monitor")), 5u);
    EXPECT_EQ(AudioRecorder::deviceID(QStringLiteral("gone")), std::nullopt);
    // With no sources at all, the listing is simply empty rather than failing.
    devices.list.clear();
    EXPECT_TRUE(AudioRecorder::inputDevices().isEmpty());
}

TEST_F(RecorderTest, BindingByIdAndItsErrors) {
    // The default script gives an engine that has an input and accepts a device, so a known id
    // binds without error.
    FakeAudioEngine engine({});
    // Both a missing id and an empty id return no error and bind nothing, leaving the engine on
    // whatever default it has.
    EXPECT_EQ(AudioRecorder::bindInputDevice(std::nullopt, engine), std::nullopt);
    EXPECT_EQ(AudioRecorder::bindInputDevice(QString(), engine), std::nullopt);
    EXPECT_EQ(engine.boundDevice, QString()) << "empty ids keep the system default";

    EXPECT_EQ(AudioRecorder::bindInputDevice(QStringLiteral("usb_mic"), engine), std::nullopt);
    EXPECT_EQ(engine.boundDevice, QStringLiteral("usb_mic"));

    // An id that is not in the fixture's device list gives code 3 in the recorder's own error
    // domain.
    const std::optional<AppError> unplugged = AudioRecorder::bindInputDevice(QStringLiteral("gone"), engine);
    ASSERT_TRUE(unplugged);
    EXPECT_EQ(unplugged->domain, QStringLiteral("Murmelo.AudioRecorder"));
    EXPECT_EQ(unplugged->code, 3);

    // No sound server: nothing can be bound, the system default included.
    engine.script.hasInput = false;
    // A real id, no id and an empty id all fail with code 2 once the engine has no input. The
    // missing-server check therefore runs before the empty-id shortcut.
    for (const std::optional<QString>& uid : {std::optional<QString>(QStringLiteral("usb_mic")), std::optional<QString>(),
                                              std::optional<QString>(QString())}) {
        const std::optional<AppError> unreachable = AudioRecorder::bindInputDevice(uid, engine);
        ASSERT_TRUE(unreachable);
        EXPECT_EQ(unreachable->code, 2);
        EXPECT_EQ(unreachable->description,
                  QStringLiteral("The sound server does not answer, so the selected microphone could not be connected."));
    }

    engine.script.hasInput = true;
    // A nonzero status from switching the device is passed through as the error code and written
    // into the message. Here that value is -2.
    engine.script.setInputDeviceStatus = -2;
    const std::optional<AppError> refused = AudioRecorder::bindInputDevice(QStringLiteral("usb_mic"), engine);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, -2);
    EXPECT_EQ(refused->description, QStringLiteral("The Vellicor could not switch to the selected microphone (audio status -2)."));
}

TEST_F(RecorderTest, ValidatedFormatLogsFirstAndRefusesZeroRateOrChannels) {
    struct Case {
        AudioFormat format;
        bool usable;
        QString line;
    };
    // Rates print with one decimal, so 48000 becomes 48000.0 and 44100.5 keeps its fraction. The
    // line is logged before the check, so the refused zero-rate and zero-channel formats log too
    // and fail with code 1.
    const Case cases[] = {
        {{48000, 2}, true, QStringLiteral("AudioRecorder: hardware input 48000.0 Hz / 2 ch; client output 48000.0 Hz / 2 ch")},
        {{44100.5, 1}, true, QStringLiteral("AudioRecorder: hardware input 44100.5 Hz / 1 ch; client output 44100.5 Hz / 1 ch")},
        {{0, 2}, false, QStringLiteral("AudioRecorder: hardware input 0.0 Hz / 2 ch; client output 0.0 Hz / 2 ch")},
        {{16000, 0}, false, QStringLiteral("AudioRecorder: hardware input 16000.0 Hz / 0 ch; client output 16000.0 Hz / 0 ch")},
    };
    for (const Case& c : cases) {
        // Clearing per case lets logged() hold exactly the one line of this case.
        logLines.clear();
        FakeAudioEngine engine({true, 0, c.format, std::nullopt});
        AppError error;
        const std::optional<AudioFormat> format = AudioRecorder::validatedInputFormat(engine, &error);
        EXPECT_EQ(logged(), QStringList{c.line});
        EXPECT_EQ(format.has_value(), c.usable) << c.line.toStdString();
        if (c.usable) EXPECT_EQ(*format, c.format);
        else EXPECT_EQ(error.code, 1);
    }
}

// usb_mic resolves to its display name, while an id the fixture doesn't know falls back to the
// default name. The rate and channel count passed in are published either way.
TEST_F(RecorderTest, PublishedInputNameFallsBackToTheSystemDefault) {
    recorder->publishActiveInput(QStringLiteral("usb_mic"), {16000, 1});
    EXPECT_EQ(recorder->activeInputName(), QStringLiteral("USB Microphone"));
    recorder->publishActiveInput(QStringLiteral("unplugged"), {44100, 2});
    EXPECT_EQ(recorder->activeInputName(), QStringLiteral("System Default Microphone"));
    EXPECT_EQ(recorder->activeSampleRate(), 44100.0);
    EXPECT_EQ(recorder->activeChannelCount(), 2u);
}

// The duration is 0 both for a missing path and for a file named .wav that holds only text.
TEST_F(RecorderTest, AudioFileDurationOfMissingOrNonAudioFilesIsZero) {
    EXPECT_EQ(AudioRecorder::audioFileDuration(QUrl::fromLocalFile(QStringLiteral("/nonexistent.wav"))), 0.0);
    const QString text = Paths::temporary() + QStringLiteral("/not-audio.wav");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is no audio file");
    file.close();
    EXPECT_EQ(AudioRecorder::audioFileDuration(QUrl::fromLocalFile(text)), 0.0);

    AppError error;
    const QString wav = Paths::temporary() + QStringLiteral("/two-seconds.wav");
    {
        std::unique_ptr<AudioFileWriter> writer = AudioFileWriter::create(wav, {16000, 1}, &error);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write(makeBuffer(32000, 0.1f, {16000, 1}), &error));
    }
    // 32000 frames at 16000 Hz mono gives 32000 / 16000 = 2.0 seconds.
    EXPECT_DOUBLE_EQ(AudioRecorder::audioFileDuration(QUrl::fromLocalFile(wav)), 2.0);
}

}  // namespace
