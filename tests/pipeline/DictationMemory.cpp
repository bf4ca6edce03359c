/*
 * Measures the process's resident memory across repeated transcriptions, all driven through one
 * PipelineRig with the application's own engines. run first sets up the chosen engine: a
 * random-weight Whisper model written to a scratch folder, or a loopback HTTPS peer with the test
 * certificate authority and an OpenAI key. It then takes one of three paths: files copied into a
 * watched folder, files handed to AutomationActions, or recordings dictated through the delegate.
 * After each transcription it waits for the main thread and background pools to settle, records
 * the elapsed seconds, and samples VmRSS from /proc/self/status. A scope guard clears the shared
 * test hooks on every return from run.
 */
#include "DictationMemory.h"

#include "LoopbackHttpsServer.h"
#include "PipelineRig.h"
#include "TestCertificates.h"
#include "WhisperTestModel.h"

#include "automation/AutomationActions.h"
#include "automation/WatchFolderManager.h"
#include "capture/AudioRecorder.h"
#include "engines/cloud/CloudServiceHosts.h"
#include "engines/local/LocalWhisperClient.h"
#include "platform/linux/QtHttpTransport.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace DictationMemory {
namespace {
// Used by writeWhisperModel's decoder script: kEot as its final token and kTimestamp0 as the base
// of its two timestamp tokens.
constexpr int kEot = 50257;
constexpr int kTimestamp0 = 50364;

// A Local Whisper model that answers " Hello world" whatever it hears.
void writeWhisperModel(const QString& path) {
    // One layer and two heads of width 64 on each side keep the model small, so it loads and
    // decodes quickly while still going through the real engine.
    WhisperTestModelSpec spec;
    spec.audioState = 64;
    spec.audioHeads = 2;
    spec.audioLayers = 1;
    spec.textState = 64;
    spec.textHeads = 2;
    spec.textLayers = 1;
    WhisperTestModel model(spec);
    // Each pair fixes the token the decoder emits at that step: a timestamp, two text tokens, a
    // timestamp 50 above the first, then the end token, so the output does not depend on the audio
    // or the random weights.
    model.scriptDecoder({{2, kTimestamp0}, {3, 2425}, {4, 1002}, {5, kTimestamp0 + 50}, {6, kEot}});
    model.write(path, true);
}

// Everything a dictation left for the main thread and the background pools has run.
void settle() {
    // Settles on both sides of the background wait, so callbacks the pools post to the main thread
    // while finishing also run before memory is read.
    PipelineRig::settle();
    TestEnvironment::waitForBackgroundWork();
    PipelineRig::settle();
}

// One dictation of the recording at `path`, as a stop hands it on: true once it delivered
// text or told why not.
bool dictate(PipelineRig& rig, int engine, const QString& path) {
    // Counts taken before the dictation, so the wait below reacts only to what this dictation
    // adds: a delivered line, a notice, or the job being cleared.
    const qsizetype delivered = rig.completedLines.size();
    const qsizetype noticed = rig.notices.requests.size();
    // 16000 * 3 is 48000, three seconds' worth of samples at the recording's 16 kHz.
    rig.beginDictation(engine, path, 16000 * 3, std::nullopt, true);
    rig.delegate->stopAndTranscribe();
    // Any one of the three ends the wait; the caller tells text from failure afterwards by looking
    // at completedLines.
    return TestEnvironment::waitUntil(
        [&] {
            return rig.completedLines.size() > delivered || rig.notices.requests.size() > noticed ||
                   !rig.delegate->currentTranscriptionJob;
        },
        120s);
}

// A copy of the speech where the recorder keeps its recordings (a dictation removes its own).
QString recordingOf(const QString& speech) {
    const QString folder = AudioRecorder::recoverableRecordingsDirectory();
    QDir().mkpath(folder);
    // A fresh UUID in each name gives every dictation of a run its own file, since each dictation
    // removes the one it used.
    const QString path = folder + QStringLiteral("/Vellicor Recording - ") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".wav");
    QFile::copy(speech, path);
    return path;
}
}  // namespace

// The empty string at the end is reached only by a value outside the enum.
const char* name(Engine engine) {
    switch (engine) {
    case Engine::onDevice: return "on-device (PocketSphinx)";
    case Engine::localWhisper: return "Local Whisper";
    case Engine::cloud: return "OpenAI API (loopback)";
    case Engine::watchFolder: return "watch folder (on-device)";
    case Engine::command: return "transcribe command (on-device)";
    }
    return "";
}

// Sorts a copy, so seconds keeps its order, and takes the upper median: with 8 times the index is
// 8 / 2 = 4, the fifth of the sorted values. An empty list gives 0.
double Figures::medianSeconds() const {
    if (seconds.empty()) return 0;
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

// VmRSS is given in kB: "VmRSS:   81920 kB" becomes "81920" after mid(6), trimming and splitting,
// and 81920 / 1024 gives 80.0 MiB. Gives 0 when the file cannot be opened or has no such line.
double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

QString librivoxSentence() {
    const QString path =
        QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav");
    return QFile::exists(path) ? path : QString();
}

// One rig and one process serve every dictation, so whatever a dictation keeps stays in the memory
// read after the next.
Figures run(Engine engine, int dictations, const QString& speech) {
    Figures figures;
    QTemporaryDir scratch;
    PipelineRig rig;
    TranscriptionEngines::setSharedForTesting(nullptr);  // the application's own engines
    // Delivery goes to no clipboard, pasted field or sound.
    rig.defaults.set(QStringLiteral("AutoPaste"), false);
    rig.defaults.set(QStringLiteral("CopyToClipboard"), false);
    rig.defaults.set(QStringLiteral("PlaySoundEffects"), false);

    // Declared before the guard, so the guard runs first when run returns and clears the shared
    // Whisper client and test hosts before whisper and peer are destroyed.
    std::unique_ptr<LocalWhisperClient> whisper;
    std::unique_ptr<LoopbackHttpsServer> peer;
    const auto restore = qScopeGuard([] {
        LocalWhisperClient::setSharedForTesting(nullptr);
        CloudServiceHosts::setTestBaseForTesting(QString());
        QtHttpTransport::setTestCertificateAuthorities({});
    });

    // Left at 1 for on-device and the two file paths, none of which writes TranscriptionEngine.
    int engineNumber = 1;
    switch (engine) {
    case Engine::onDevice:
    case Engine::watchFolder:
    case Engine::command: break;
    case Engine::localWhisper: {
        const QString model = scratch.filePath(QStringLiteral("model.bin"));
        writeWhisperModel(model);
        whisper = std::make_unique<LocalWhisperClient>([model](const LocalWhisperEngineRequest& request) {
            return LocalWhisperEngines::fromModelFile(model, request.isCancelled, 1);
        });
        LocalWhisperClient::setSharedForTesting(whisper.get());
        engineNumber = 4;
        rig.defaults.set(QStringLiteral("TranscriptionEngine"), 4);
        rig.defaults.set(QStringLiteral("WhisperModelInstalled.base"), true);
        // The settings are written before this notice, so the delegate sees engine 4 and an
        // installed base model when it handles the change.
        rig.delegate->handleTranscriptionEngineChange(Notification{QStringLiteral("TranscriptionEngineChanged"), 4, {}});
        // Waiting for the load here keeps it out of the first dictation's seconds.
        if (!TestEnvironment::waitUntil([&] { return whisper->loadedVariant().has_value(); }, 120s)) {
            figures.failure = QStringLiteral("the model did not load: ") + whisper->statusMessage();
            return figures;
        }
        break;
    }
    case Engine::cloud: {
        peer = std::make_unique<LoopbackHttpsServer>();
        // Bodies are not kept: each upload is a whole recording, and the peer lives in the very
        // process whose memory is measured.
        peer->setKeepsBodies(false);
        if (!peer->listen()) {
            figures.failure = QStringLiteral("no loopback peer");
            return figures;
        }
        // Every request gets the same fixed transcript, so each dictation ends with text.
        peer->setHandler([](const RecordedRequest&) {
            return ScriptedReply::json(200, R"({"text":"A sentence the peer heard."})");
        });
        CloudServiceHosts::setTestBaseForTesting(peer->authority());
        QtHttpTransport::setTestCertificateAuthorities({TestCertificates::shared().authority()});
        rig.setKey(APICredentialProvider::openAI, QStringLiteral("sk-memory"));
        engineNumber = 3;
        rig.defaults.set(QStringLiteral("TranscriptionEngine"), 3);
        break;
    }
    }

    if (engine == Engine::watchFolder) {
        const QString folder = scratch.filePath(QStringLiteral("watch"));
        QDir().mkpath(folder);
        WatchFolderManager manager(WatchFolderManager::Timing{0.05, 0.15, 0.1});
        int finished = 0;
        // Each file the manager finds goes to the delegate's transcribeFile; its completion raises
        // finished, so file i is done once finished exceeds i.
        manager.setFileJobRunnerForTesting([&](const QString& path, std::function<void(bool)> completion) {
            const bool accepted = rig.delegate->transcribeFile(path, [&finished, completion](bool success) {
                ++finished;
                completion(success);
            });
            return accepted ? WatchFolderManager::JobStart::accepted : WatchFolderManager::JobStart::refused;
        });
        manager.useFolder(folder);
        manager.startWatching();
        for (int i = 0; i < dictations; ++i) {
            QElapsedTimer clock;
            clock.start();
            // The clock starts before the copy, so a file's time includes the watcher noticing it.
            QFile::copy(speech, folder + QStringLiteral("/dropped-%1.wav").arg(i));
            if (!TestEnvironment::waitUntil([&] { return finished > i; }, 120s)) {
                figures.failure = QStringLiteral("file %1 was not transcribed: ").arg(i + 1) + manager.lastEvent();
                break;
            }
            figures.seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
            settle();
            figures.residentMiB.push_back(residentMiB());
        }
        manager.stopWatching(false);
        return figures;
    }

    if (engine == Engine::command) {
        // As the running application takes the command's file: beside the dictation pipeline.
        for (int i = 0; i < dictations; ++i) {
            std::optional<AutomationActions::Result> result;
            QElapsedTimer clock;
            clock.start();
            // The callback fills result; the wait below ends when it arrives, and an AppError in
            // it stops the run after its seconds are recorded but before its memory sample.
            AutomationActions::transcribeAudioFile(speech, [&result](const AutomationActions::Result& outcome) { result = outcome; });
            if (!TestEnvironment::waitUntil([&] { return result.has_value(); }, 120s)) {
                figures.failure = QStringLiteral("file %1 was not transcribed").arg(i + 1);
                break;
            }
            figures.seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
            if (const AppError* error = std::get_if<AppError>(&*result)) {
                figures.failure = QStringLiteral("file %1: ").arg(i + 1) + error->description;
                break;
            }
            settle();
            figures.residentMiB.push_back(residentMiB());
        }
        return figures;
    }

    for (int i = 0; i < dictations; ++i) {
        // The copy is made before the clock starts, so only the dictation itself is timed.
        const QString recording = recordingOf(speech);
        QElapsedTimer clock;
        clock.start();
        if (!dictate(rig, engineNumber, recording)) {
            figures.failure = QStringLiteral("dictation %1 did not end: ").arg(i + 1) + rig.noticeLines().join('\n');
            break;
        }
        figures.seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
        // completedLines gathers across the run, so this catches a first dictation that ended with
        // a notice instead of text.
        if (rig.completedLines.isEmpty()) {
            figures.failure = QStringLiteral("no text: ") + rig.noticeLines().join('\n');
            break;
        }
        settle();
        figures.residentMiB.push_back(residentMiB());
    }
    return figures;
}
}  // namespace DictationMemory
