/*
 * Installs the rig's settings, credentials, engines, sounds, notifier and clipboard manager as the
 * shared instances, then creates the delegate; on destruction it lets queued work finish and
 * removes them all again. Tests put a job in place with beginDictation as a recording would, hand
 * it on with stop(), and call settle() between steps so background key reads and queued
 * main-thread calls have run before anything is checked.
 */
#include "PipelineRig.h"

#include "capture/AudioRecorder.h"
#include "history/UsageTracker.h"
#include "platform/NotificationCenter.h"
#include "platform/SoundPlayer.h"
#include "platform/UserNotifier.h"
#include "settings/AppDefaults.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QUuid>
#include <sndfile.h>
#include <vector>

PipelineRig::PipelineRig(Options options) {
    // Installed before registerAppDefaults so the registration lands in this rig's in-memory
    // Defaults.
    Defaults::setStandardForTesting(&defaults);
    registerAppDefaults();
    CredentialStore::setSharedForTesting(&credentials);
    TranscriptionEngines::setSharedForTesting(&engines);
    SoundPlayer::setSharedForTesting(&sounds);
    // With realNotifications the shared notifier is left as it is, so notices.requests stays empty
    // and a test must watch the session bus instead.
    if (!options.realNotifications) UserNotifier::setSharedForTesting(&notices);
    // A null key synthesizer is passed when real keystrokes are asked for; otherwise pastes go to
    // keys, whose downs tests count.
    clipboard = std::make_unique<ClipboardManager>(nullptr, options.realKeystrokes ? nullptr : &keys);
    ClipboardManager::setSharedForTesting(clipboard.get());
    UsageTracker::resetSessionUsageForTesting();
    // Made last, once every shared service this rig installs is in place.
    delegate = std::make_unique<AppDelegate>();

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // All three observers are registered under m_observer, so the destructor removes them in one
    // call; a completed notification's object is kept as text.
    center.addObserver(QStringLiteral("TranscriptionCompleted"), &m_observer,
                       [this](const Notification& n) { completedLines << n.object.toString(); });
    center.addObserver(QStringLiteral("TranscriptionStarted"), &m_observer, [this](const Notification&) { ++startedCount; });
    center.addObserver(QStringLiteral("TranscriptionCancelled"), &m_observer,
                       [this](const Notification&) { ++cancelledCount; });
}

PipelineRig::~PipelineRig() {
    // Settling first lets queued work that uses the shared services run while they still point at
    // this rig's members.
    settle();
    // Observers go before the delegate, so nothing posted while it is destroyed writes into this
    // rig.
    NotificationCenter::defaultCenter().removeObservers(&m_observer);
    delegate.reset();
    // The shared instances are cleared only after the delegate is gone, in reverse order of
    // installation, Defaults last.
    ClipboardManager::setSharedForTesting(nullptr);
    UserNotifier::setSharedForTesting(nullptr);
    SoundPlayer::setSharedForTesting(nullptr);
    TranscriptionEngines::setSharedForTesting(nullptr);
    CredentialStore::setSharedForTesting(nullptr);
    Defaults::setStandardForTesting(nullptr);
}

void PipelineRig::setKey(APICredentialProvider provider, const QString& key) { credentials.save(key, provider); }

QString PipelineRig::writeWav(double seconds, const QString& folder) {
    // An empty folder means the recoverable-recordings folder, which is created if missing.
    const QString directory = folder.isEmpty() ? AudioRecorder::recoverableRecordingsDirectory() : folder;
    QDir().mkpath(directory);
    const QString path =
        directory + QStringLiteral("/Vellicor Recording - ") + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".wav";
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    // One second gives 16000 zero samples of 16 bits, that is 32000 bytes of audio after the WAV
    // header.
    std::vector<short> silence(size_t(seconds * 16000));
    sf_write_short(file, silence.data(), sf_count_t(silence.size()));
    sf_close(file);
    return path;
}

QUuid PipelineRig::beginDictation(int engine, const QString& path, qint64 framesWritten,
                                  std::optional<QString> writeError, bool speechObserved,
                                  std::optional<double> ranSeconds) {
    CaptureIntegrityState& capture = AudioRecorder::shared().captureIntegrityState();
    // The capture record is started for this path and given the counts a tap would have written,
    // so the stop checks judge it as a real recording.
    capture.begin(QUrl::fromLocalFile(path));
    capture.addFramesWritten(framesWritten);
    if (writeError) capture.recordWriteError(*writeError);
    if (speechObserved) capture.markSpeechObserved();
    TranscriptionJob job;
    job.id = QUuid::createUuid();
    job.audioURL = path;
    job.engine = engine;
    job.allowsPaste = true;
    // Only engine 5 is marked as having a live session, so a stop of such a job ends the session
    // rather than uploading the file first.
    job.hasLiveSession = engine == 5;
    job.ownsAudioFile = true;
    // The baseline is the clipboard's paste count now, so a later notice counts only this job's
    // paste commands.
    job.pasteCommandBaseline = int(clipboard->auditSnapshot().count);
    // The start is set back by ranSeconds on the steady clock; duration_cast turns the
    // double-second duration into the clock's own tick type.
    if (ranSeconds)
        job.recordingStartedAt = std::chrono::steady_clock::now() -
                                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(*ranSeconds));
    // The job keeps the settings as read at this call, so a test sets its defaults before
    // beginDictation.
    job.settings = TranscriptionSettingsSnapshot::current();
    delegate->currentTranscriptionJob = job;
    delegate->updateStatusItem(AppDelegate::StatusItemState::recording);
    return job.id;
}

bool PipelineRig::startDictation(bool isPushToTalk, bool allowsPaste) {
    delegate->startRecording(isPushToTalk, allowsPaste);
    // Returns false only when the preparation is still running once waitUntil gives up.
    return TestEnvironment::waitUntil([this] { return !delegate->isPreparingRecording; });
}

void PipelineRig::stop() {
    delegate->stopAndTranscribe();
    settle();
}

void PipelineRig::settle() {
    // A start or stop of a cloud dictation reads its key in the background, then goes on (a read
    // that never answers shows in the test's own checks).
    TestEnvironment::waitUntil([] { return CredentialStore::backgroundReadsInFlight() == 0; });
    // Five rounds let work posted by work that has just run also run before the caller checks.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

QStringList PipelineRig::noticeLines() const {
    QStringList lines;
    for (const UserNotificationRequest& request : notices.requests)
        lines << request.content.title + QStringLiteral(" / ") + request.content.body;
    return lines;
}
