/*
 * Gives each test its own AudioRecorder, built on fake engines, devices and power events, with
 * test-only overrides for settings, notifications, log, permissions and clock. SetUp installs
 * every override before it constructs the recorder. TearDown destroys the recorder, then drains
 * queued work, then removes the overrides. The log sink and the two observers collect what the
 * recorder reports into lists that tests read. scriptWriter replaces the file writer factory with
 * one whose writers wrap the real writer. Those writers share one write counter and one failure
 * table, so scripted failures carry over to writers opened later.
 */
#pragma once

#include "capture/AudioRecorder.h"
#include "fakes/FakeAudioDevices.h"
#include "fakes/FakeAudioEngine.h"
#include "fakes/FakePowerEvents.h"
#include "platform/AudioFileWriter.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QStringList>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <map>

// A recorder of its own on a fake engine, fake devices, fake power events, a fake clock,
// an in-memory settings store and a private notification centre; the real file writer
// unless a test scripts failures into it.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears recoverable recordings left by an earlier test, so they cannot show up in this
        // one.
        QDir(AudioRecorder::recoverableRecordingsDirectory()).removeRecursively();
        // These overrides go in before the recorder is constructed below, so anything it reads
        // while being built already comes from them.
        Defaults::setStandardForTesting(&defaults);
        NotificationCenter::setDefaultForTesting(&center);
        // The sink locks logLock, so lines may come from any thread; logged() returns a copy taken
        // under the same lock.
        Log::setSinkForTesting([this](const QString& line) {
            QMutexLocker locker(&logLock);
            logLines.append(line);
        });
        // The providers read the members on each call, so a test can change microphoneStatus or
        // speechStatus after SetUp.
        Permissions::setStatusProvidersForTesting([this] { return microphoneStatus; }, [this] { return speechStatus; });
        devices.list = {AudioSourceInfo{1, QStringLiteral("usb_mic"), QStringLiteral("USB Microphone"), false},
                        AudioSourceInfo{2, QStringLiteral("speaker.monitor"), QStringLiteral("Monitor of Speaker"), true}};
        // Each observer keeps the notification's object as text, in the order the notifications
        // came.
        center.addObserver(AudioRecorderNotifications::interrupted, nullptr,
                           [this](const Notification& n) { interruptions.append(n.object.toString()); });
        center.addObserver(AudioRecorderNotifications::liveTranscriptChanged, nullptr,
                           [this](const Notification& n) { liveTexts.append(n.object.toString()); });
        recorder = std::make_unique<AudioRecorder>();
        // The lambda returns the member `clock` each time it is called, so a test moves the
        // recorder's time by assigning to `clock`.
        recorder->setClockForTesting([this] { return clock; });
    }

    void TearDown() override {
        // The recorder goes first and is drained while the overrides are still installed, so work
        // it posted while being destroyed still sees them; the overrides are then removed in the
        // reverse of their SetUp order.
        recorder.reset();
        drain();
        AudioFileWriter::setFactoryForTesting({});
        Permissions::setStatusProvidersForTesting({}, {});
        Log::setSinkForTesting(nullptr);
        NotificationCenter::setDefaultForTesting(nullptr);
        Defaults::setStandardForTesting(nullptr);
    }

    // Runs everything handed to the main queue and the background pool so far.
    static void drain() {
        // Work run in one round can post more work, so three rounds are run; each round waits for
        // the pools first, so what they post to the main queue is processed in the same round.
        for (int i = 0; i < 3; ++i) {
            for (QThreadPool* pool : MainQueue::backgroundPools()) pool->waitForDone();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents();
        }
    }

    QStringList logged() {
        QMutexLocker locker(&logLock);
        return logLines;
    }

    // Starts a recording on the default input and checks it runs.
    QUrl startRecording(AudioRecorder::BufferHandler handler = {}) {
        // EXPECT rather than ASSERT, so the test goes on and gets an empty QUrl when no recording
        // started.
        const std::optional<QUrl> url = recorder->startRecording(std::nullopt, false, std::move(handler));
        EXPECT_TRUE(url);
        EXPECT_TRUE(recorder->isRecording());
        return url.value_or(QUrl());
    }

    // Makes the file writer fail opening `failOpens` times, then fail the writes whose
    // (0-based) numbers are keys of `failWrites` with their messages.
    void scriptWriter(int failOpens, std::map<int, QString> failWrites);

    FakeAudioEngineFactory engines;
    FakeAudioDevices devices;
    FakePowerEvents power;
    Defaults defaults;
    NotificationCenter center;
    QMutex logLock;
    QStringList logLines;
    QStringList interruptions;
    QStringList liveTexts;
    AuthorizationStatus microphoneStatus = AuthorizationStatus::authorized;
    AuthorizationStatus speechStatus = AuthorizationStatus::authorized;
    QDateTime clock = QDateTime::currentDateTimeUtc();
    std::unique_ptr<AudioRecorder> recorder;
};

// Wraps the real writer, failing where the test said.
class ScriptedWriter : public AudioFileWriter {
public:
    ScriptedWriter(std::unique_ptr<AudioFileWriter> real, std::shared_ptr<std::map<int, QString>> failures,
                   std::shared_ptr<int> writes)
        : m_real(std::move(real)), m_failures(std::move(failures)), m_writes(std::move(writes)) {}
    bool write(const AudioBuffer& buffer, AppError* error) override {
        // The number is taken and incremented before the check, so failed writes count too.
        // Because the counter is shared, numbering continues across every writer the script makes;
        // with failWrites {2: message}, the third write overall fails.
        const int number = (*m_writes)++;
        if (auto it = m_failures->find(number); it != m_failures->end()) {
            *error = AppError{QStringLiteral("test"), 28, it->second};
            return false;
        }
        // Writes that are not scripted to fail go to the real writer, with its result and error
        // unchanged.
        return m_real->write(buffer, error);
    }
    AudioFormat format() const override { return m_real->format(); }

private:
    std::unique_ptr<AudioFileWriter> m_real;
    std::shared_ptr<std::map<int, QString>> m_failures;
    std::shared_ptr<int> m_writes;
};

inline void RecorderTest::scriptWriter(int failOpens, std::map<int, QString> failWrites) {
    // Shared pointers keep the counts alive after this call returns, and every writer the factory
    // creates sees the same ones.
    auto opensLeft = std::make_shared<int>(failOpens);
    auto failures = std::make_shared<std::map<int, QString>>(std::move(failWrites));
    auto writes = std::make_shared<int>(0);
    AudioFileWriter::setFactoryForTesting(
        [opensLeft, failures, writes](const QString& path, const AudioFormat& format,
                                      AppError* error) -> std::unique_ptr<AudioFileWriter> {
            // The first failOpens opens fail without creating a real writer; with failOpens = 2,
            // the third open is the first to reach the platform writer.
            if (*opensLeft > 0) {
                --*opensLeft;
                *error = AppError{QStringLiteral("test"), 13, QStringLiteral("Permission denied")};
                return nullptr;
            }
            std::unique_ptr<AudioFileWriter> real = createPlatformAudioFileWriter(path, format, error);
            // A real open failure returns null with the platform's error left as it is.
            if (!real) return nullptr;
            return std::make_unique<ScriptedWriter>(std::move(real), failures, writes);
        });
}
