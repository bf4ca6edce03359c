/*
 * Drives the application delegate through whole dictations on a PipelineRig, with engines,
 * keyring, clipboard and recorder answering as each test scripts them. A test builds a fresh rig,
 * puts a job in place with beginDictation or a real start, stops it, answers the engine's pending
 * callback, and then settles the event loop before it checks notices, sounds, history, the
 * clipboard and the delegate's state. Table-driven tests build one rig per row so no job, notice
 * or setting carries over between rows. The order of calls matters: an engine's pending callback
 * exists only after stop() has let the job reach that engine.
 */
#include "PipelineRig.h"

#include "fakes/CountingSecretStore.h"

#include "capture/AudioRecorder.h"
#include "fakes/FakeAudioEngine.h"
#include "history/UsageTracker.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Pasteboard.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "support/TestEnvironment.h"
#include "transcription/DeliveryDecision.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Outcome = TranscriptionEngines::TextOutcome;
using State = AppDelegate::StatusItemState;

// Names of the sounds as RecordingSoundPlayer reports them: these tests expect this one for every
// failure and refusal that makes a sound, and kHero for a delivered text.
const QString kSosumi = QStringLiteral("Sosumi");
const QString kHero = QStringLiteral("Hero");

// ---- Stop checks ----

TEST(PipelineStop, UnusableRecordingsEndTheJobAndKeepTheFile) {
    // Expected notice bodies; each is also expected in completedLines after the "Recording Error:
    // " prefix.
    const QString noAudio = QStringLiteral("No audio was captured. Check the selected Input Microphone, then try again.");
    const QString empty =
        QStringLiteral("The microphone produced no writable audio frames. The recording was kept for diagnosis.");
    const QString incomplete = QStringLiteral("The microphone recording could not be written completely (disk full). "
                                              "The partial audio was kept for recovery.");
    const QString tooShort = QStringLiteral(
        "The recording was stopped before any speech could be captured, so there was nothing to transcribe.");
    // One stop of a prepared recording: what is on disk (bytes), what the capture record says
    // (frames, writeError), and what the stop must end with.
    struct Row {
        const char* name;
        int engine;
        qint64 bytes;  // -1: no file; 0: a real WAV of `audioSeconds`
        qint64 frames;
        std::optional<QString> writeError;
        QString title;  // empty: the job reaches its engine
        QString body;
        std::optional<double> ranSeconds = 5.0;  // how long the microphone was on; none: not known
        double audioSeconds = 1.0;
    };
    // The boundaries these rows pin: a 44-byte file counts as no audio and a 45-byte one reaches
    // the engine; a write error wins over a nonzero frame count; a run of 0.05 s is too short and
    // not a microphone failure, even for engine 5. The last two rows bound the audio: 0.05 s of
    // audio is 800 frames at 16 kHz and is too short, while 0.5 s is 8000 frames and reaches the
    // engine.
    const Row rows[] = {
        {"no file", 0, -1, 1000, {}, QStringLiteral("Recording Failed"), noAudio},
        {"44 bytes", 0, 44, 1000, {}, QStringLiteral("Recording Failed"), noAudio},
        {"45 bytes", 0, 45, 1000, {}, {}, {}},
        {"write error with frames", 0, 0, 1000, QStringLiteral("disk full"), QStringLiteral("Recording Incomplete"), incomplete},
        {"no frames", 0, 0, 0, {}, QStringLiteral("Recording Empty"), empty},
        {"live engine, no frames", 5, 0, 0, {}, QStringLiteral("Recording Empty"), empty},
        {"live engine, no file", 5, -1, 0, {}, QStringLiteral("Recording Failed"), noAudio},
        {"no file, running time not known", 0, -1, 0, {}, QStringLiteral("Recording Failed"), noAudio, std::nullopt},
        // Stopped before the microphone could have delivered a word: no blame on the microphone.
        {"stopped before any audio", 0, -1, 0, {}, QStringLiteral("Recording Too Short"), tooShort, 0.05},
        {"live engine, stopped before any audio", 5, -1, 0, {}, QStringLiteral("Recording Too Short"), tooShort, 0.05},
        {"stopped after a few milliseconds of audio", 0, 0, 800, {}, QStringLiteral("Recording Too Short"), tooShort, 0.2, 0.05},
        {"a short word, stopped soon", 0, 0, 8000, {}, {}, {}, 0.6, 0.5},
    };
    // Each row gets its own rig, so startedCount, notices and sounds start from zero.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PipelineRig rig;
        // Only the engine-0 key is saved; engine 5 rows never get far enough to need another key.
        rig.setKey(APICredentialProvider::gemini, QStringLiteral("g-key"));
        // The WAV is written at full length first and then deleted (-1) or cut to `bytes`; 0
        // leaves the whole WAV of audioSeconds in place.
        QString path = PipelineRig::writeWav(row.audioSeconds);
        if (row.bytes == -1) QFile::remove(path);
        else if (row.bytes > 0) QFile(path).resize(row.bytes);
        // speechObserved is false for every row, so only bytes, frames, writeError and ranSeconds
        // decide the outcome.
        const QUuid id = rig.beginDictation(row.engine, path, row.frames, row.writeError, false, row.ranSeconds);

        // rig.stop() already settles, so by the checks below the stop has either ended the job or
        // handed it to its engine.
        rig.stop();
        // Each row expects exactly one TranscriptionStarted post, failing rows included.
        EXPECT_EQ(rig.startedCount, 1);
        // An empty title marks a row whose recording is usable: the job must still be current,
        // uncompleted and transcribing, waiting for an engine answer that this test never gives.
        if (row.title.isEmpty()) {
            EXPECT_EQ(rig.engines.operations(), QStringList{QStringLiteral("gemini")});
            EXPECT_TRUE(rig.delegate->isCurrentAndUncompleted(id));
            EXPECT_EQ(rig.delegate->currentState, State::transcribing);
            continue;
        }
        EXPECT_EQ(rig.noticeLines(), QStringList{row.title + QStringLiteral(" / ") + row.body});
        EXPECT_EQ(rig.completedLines, QStringList{QStringLiteral("Recording Error: ") + row.body});
        EXPECT_EQ(rig.sounds.played(), QStringList{kSosumi});
        EXPECT_FALSE(rig.delegate->currentTranscriptionJob.has_value());
        EXPECT_EQ(rig.delegate->currentState, State::idle);
        // Every failed recording stays for recovery or diagnosis, a too-short one too.
        EXPECT_EQ(QFile::exists(path), row.bytes != -1);
        // A live session opened for the dictation ends with it; nothing is transcribed.
        const QStringList expected = row.engine == 5 ? QStringList{QStringLiteral("liveCancel")} : QStringList{};
        // Nothing else may have been asked of the engines: engine 0 rows expect no operation at
        // all.
        EXPECT_EQ(rig.engines.operations(), expected);
    }
}

// A stop with no current job is expected to post both a start and a cancel, play the failure sound
// and send no notice.
TEST(PipelineStop, AStopWithoutAJobOnlySaysCancelled) {
    PipelineRig rig;
    rig.stop();
    EXPECT_EQ(rig.startedCount, 1);
    EXPECT_EQ(rig.cancelledCount, 1);
    EXPECT_EQ(rig.sounds.played(), QStringList{kSosumi});
    EXPECT_EQ(rig.delegate->currentState, State::idle);
    EXPECT_TRUE(rig.notices.requests.isEmpty());
}

// ---- Engine answers ----

// Answers the pending request of whichever engine the job went to.
void answer(PipelineRig& rig, int engine, const std::optional<QString>& text, const QString& error = {}) {
    // Picks the pending callback by engine id: 1 and 4 have their own result types, every other id
    // (0, 2, 3, 5, 7) answers through pendingText.
    FakeTranscriptionEngines& engines = rig.engines;
    if (engine == 1) {
        // The true flag marks the on-device result as confirmed;
        // AnUnconfirmedOnDeviceResultKeepsTheRecording passes false instead.
        if (text) engines.pendingOfflineSpeech(OfflineSpeechTranscript{*text, true}, std::nullopt);
        else engines.pendingOfflineSpeech(std::nullopt, AppError{QStringLiteral("OfflineSpeechRecognizer"), 3, error});
    } else if (engine == 4) {
        // The model name "base" given here is what
        // LocalWhisperTranslationIsRecordedAtNoCostUnderItsOwnName finds in the history
        // diagnostics.
        if (text) engines.pendingWhisper(LocalWhisperTranscription{*text, *text, 1, 1, {}, {}, 1, 1, QStringLiteral("base"), false});
        else engines.pendingWhisper(AppError{QStringLiteral("NSCocoaErrorDomain"), 260, error});
    } else {
        engines.pendingText(text ? Outcome::success(*text) : Outcome::failure(error));
    }
    // Settling after the answer lets the delivery, history write and notices queued by the
    // callback run before the caller checks them.
    PipelineRig::settle();
}

// A dictation of one second through `engine`, answered with `text` or `error`; returns its recording.
QString dictate(PipelineRig& rig, int engine, const std::optional<QString>& text, const QString& error = {}) {
    // One second of silence is 16000 frames, the same count beginDictation writes into the capture
    // record by default, so the recording passes the stop checks.
    const QString path = PipelineRig::writeWav(1.0);
    rig.beginDictation(engine, path);
    rig.stop();
    // A further round of queued work after the stop, so the engine's pending callback is in place
    // before answer() calls it.
    PipelineRig::settle();
    answer(rig, engine, text, error);
    return path;
}

// Expected failure title, completedLines prefix and history name per engine id.
struct EngineRow {
    int engine;
    QString failureTitle;
    QString prefix;
    QString engineName;
};
// Id 7 is not a known engine: the rows expect it to be handled exactly like id 0. Id 5 is left out
// because its answers go through the live-session path tested below.
const EngineRow kEngines[] = {
    {0, QStringLiteral("Transcription Failed"), QStringLiteral("Error: "), QStringLiteral("Gemini API")},
    {1, QStringLiteral("Offline Transcription Failed"), QStringLiteral("Offline Error: "), QStringLiteral("Apple Speech")},
    {2, QStringLiteral("Meta Muse Transcription Failed"), QStringLiteral("Meta Error: "), QStringLiteral("Meta Muse API")},
    {3, QStringLiteral("OpenAI Transcription Failed"), QStringLiteral("OpenAI Error: "), QStringLiteral("OpenAI API")},
    {4, QStringLiteral("Local Whisper Failed"), QStringLiteral("Whisper Error: "), QStringLiteral("Local Whisper")},
    {7, QStringLiteral("Transcription Failed"), QStringLiteral("Error: "), QStringLiteral("Gemini API")},  // unknown id
};

// A failed answer must keep the recording for recovery and add nothing to history.
TEST(PipelineResults, EachEnginesFailureHasItsTitleAndPrefix) {
    for (const EngineRow& row : kEngines) {
        SCOPED_TRACE(row.engine);
        PipelineRig rig;
        const QString path = dictate(rig, row.engine, std::nullopt, QStringLiteral("the service said no"));
        EXPECT_EQ(rig.noticeLines(), QStringList{row.failureTitle + QStringLiteral(" / the service said no")});
        EXPECT_EQ(rig.completedLines, QStringList{row.prefix + QStringLiteral("the service said no")});
        EXPECT_EQ(rig.sounds.played(), QStringList{kSosumi});
        EXPECT_EQ(rig.delegate->currentState, State::idle);
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    }
}

// Whitespace-only text, here "  \n \t", must end as no speech for every engine, with the recording
// kept and the job cleared.
TEST(PipelineResults, EmptyTextEndsAsNoSpeechForEveryEngine) {
    for (const EngineRow& row : kEngines) {
        SCOPED_TRACE(row.engine);
        PipelineRig rig;
        const QString path = dictate(rig, row.engine, QStringLiteral("  \n \t"));
        EXPECT_EQ(rig.noticeLines(),
                  QStringList{QStringLiteral("Transcription Empty / No speech detected in audio recording.")});
        // Local Whisper included: every observer hears how the job ended.
        EXPECT_EQ(rig.completedLines, QStringList{QStringLiteral("No speech detected.")});
        EXPECT_EQ(rig.sounds.played(), QStringList{kSosumi});
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_FALSE(rig.delegate->currentTranscriptionJob.has_value());
    }
}

// AutoPaste is off so delivery takes no paste path. History keeps the trimmed text and the raw
// answer side by side, counts 2 words in "Hello there", and the recording is deleted only on this
// full success.
TEST(PipelineResults, TextReachesHistoryUnderTheEnginesName) {
    for (const EngineRow& row : kEngines) {
        SCOPED_TRACE(row.engine);
        PipelineRig rig;
        rig.defaults.set(QStringLiteral("AutoPaste"), false);
        const QString path = dictate(rig, row.engine, QStringLiteral("  Hello there \n"));
        const QList<HistoryItem> history = UsageTracker::loadHistory();
        ASSERT_EQ(history.size(), 1);
        EXPECT_EQ(history.front().text, QStringLiteral("Hello there"));
        EXPECT_EQ(history.front().rawText, QStringLiteral("  Hello there \n"));
        EXPECT_EQ(history.front().engine, row.engineName);
        EXPECT_EQ(history.front().wordCount, 2);
        EXPECT_EQ(rig.completedLines, QStringList{QStringLiteral("Hello there")});
        EXPECT_EQ(rig.sounds.played(), QStringList{kHero});
        EXPECT_FALSE(QFile::exists(path)) << "a complete success deletes the recording";
        EXPECT_EQ(rig.delegate->currentState, State::idle);
    }
}

// The pending callback is copied before the cancel, so an answer can still arrive for a job that
// is no longer current.
TEST(PipelineResults, AnAnswerForAJobThatIsNoLongerCurrentIsDropped) {
    PipelineRig rig;
    rig.beginDictation(0, PipelineRig::writeWav(1.0));
    rig.stop();
    auto late = rig.engines.pendingText;
    rig.delegate->cancelActiveTranscription();
    // Counted after the cancel so that the cancel's own notice does not count against the late
    // answers.
    const int noticesAfterCancel = int(rig.notices.requests.size());
    // Both a success and a failure are tried: neither may add a notice, a completed line or a
    // history entry.
    late(Outcome::success(QStringLiteral("too late")));
    late(Outcome::failure(QStringLiteral("also too late")));
    PipelineRig::settle();
    EXPECT_EQ(rig.notices.requests.size(), noticesAfterCancel);
    EXPECT_TRUE(rig.completedLines.isEmpty());
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
}

// The same callback is called twice for one job: only the first answer is delivered and recorded.
TEST(PipelineResults, ASecondAnswerForTheSameJobIsDropped) {
    PipelineRig rig;
    rig.beginDictation(2, PipelineRig::writeWav(1.0));
    rig.stop();
    auto completion = rig.engines.pendingText;
    completion(Outcome::success(QStringLiteral("first")));
    completion(Outcome::success(QStringLiteral("second")));
    PipelineRig::settle();
    EXPECT_EQ(rig.completedLines, QStringList{QStringLiteral("first")});
    EXPECT_EQ(UsageTracker::loadHistory().size(), 1);
}

// In mode 0 the fillers are removed and the first letter is capitalised ("um, so we ship it"
// becomes "So we ship it"); an answer made only of fillers, "uh, um.", ends as no speech. Mode 1
// keeps the text as it came.
TEST(PipelineResults, OpenAITextLosesItsFillersInSmartModeOnly) {
    struct Row {
        int transcriptionMode;  // 0 Smart, 1 Verbatim
        QString answer;
        QStringList completed;
    };
    const Row rows[] = {
        {0, QStringLiteral("um, so we ship it"), {QStringLiteral("So we ship it")}},
        {1, QStringLiteral("um, so we ship it"), {QStringLiteral("um, so we ship it")}},
        {0, QStringLiteral("uh, um."), {QStringLiteral("No speech detected.")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer.toStdString());
        PipelineRig rig;
        rig.defaults.set(QStringLiteral("TranscriptionMode"), row.transcriptionMode);
        rig.beginDictation(3, PipelineRig::writeWav(1.0));
        rig.stop();
        answer(rig, 3, row.answer);
        EXPECT_EQ(rig.completedLines, row.completed);
        const QList<HistoryItem> history = UsageTracker::loadHistory();
        // The no-speech row writes no history entry; where there is one, rawText must still hold
        // the answer before the fillers were removed.
        if (!history.isEmpty()) {
            EXPECT_EQ(history.front().rawText, row.answer);
        }
    }
}

TEST(PipelineResults, LocalWhisperGetsTheRecordersSpeechFactAndReportsNoiseQuietly) {
    // Both values of the recorder's speech flag are tried, and each must reach the whisper call
    // unchanged as calls.front().flag.
    for (bool observed : {false, true}) {
        PipelineRig rig;
        rig.beginDictation(4, PipelineRig::writeWav(1.0), 16000, std::nullopt, observed);
        rig.stop();
        PipelineRig::settle();
        ASSERT_EQ(rig.engines.operations(), QStringList{QStringLiteral("whisper")});
        EXPECT_EQ(rig.engines.calls.front().flag, observed);
        // A background-noise-only error is expected to end the job quietly: no notice, no sound,
        // but a completed line saying why.
        rig.engines.pendingWhisper(LocalWhisperError::backgroundNoiseOnly);
        PipelineRig::settle();
        EXPECT_TRUE(rig.notices.requests.isEmpty());
        EXPECT_TRUE(rig.sounds.played().isEmpty());
        EXPECT_EQ(rig.completedLines, QStringList{QStringLiteral("No speech detected. Brief background noise was ignored.")});
        EXPECT_FALSE(rig.delegate->currentTranscriptionJob.has_value());
    }
}

// WhisperOutputMode 1 must record the job under the translating name, at zero cost, keeping the
// model name that answer() reported.
TEST(PipelineResults, LocalWhisperTranslationIsRecordedAtNoCostUnderItsOwnName) {
    PipelineRig rig;
    rig.defaults.set(QStringLiteral("WhisperOutputMode"), 1);
    rig.beginDictation(4, PipelineRig::writeWav(1.0));
    rig.stop();
    PipelineRig::settle();
    answer(rig, 4, QStringLiteral("hello"));
    ASSERT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_EQ(UsageTracker::loadHistory().front().engine, QStringLiteral("Local Whisper → English"));
    EXPECT_EQ(UsageTracker::loadHistory().front().estimatedCost, 0.0);
    EXPECT_EQ(UsageTracker::loadHistory().front().diagnostics->whisperModel, QStringLiteral("base"));
}

// The false flag is an unconfirmed on-device result: the text is still delivered and recorded, a
// second notice says so, and the recording is kept.
TEST(PipelineResults, AnUnconfirmedOnDeviceResultKeepsTheRecording) {
    PipelineRig rig;
    rig.defaults.set(QStringLiteral("AutoPaste"), false);
    const QString path = PipelineRig::writeWav(1.0);
    rig.beginDictation(1, path);
    rig.stop();
    rig.engines.pendingOfflineSpeech(OfflineSpeechTranscript{QStringLiteral("partial words"), false}, std::nullopt);
    PipelineRig::settle();
    EXPECT_EQ(rig.noticeLines(),
              (QStringList{QStringLiteral("Speech Transcribed / Text was copied and saved to History. Vellicor issued 0 "
                                          "paste commands."),
                           QStringLiteral("Partial Transcription Preserved / On-device recognition returned useful text "
                                          "but did not confirm a complete result. The original recording was kept for "
                                          "recovery.")}));
    EXPECT_EQ(rig.completedLines, QStringList{QStringLiteral("partial words")});
    EXPECT_TRUE(QFile::exists(path));
}

// ---- Live sessions ----

TEST(PipelineLive, AFailedSessionFallsBackToFileTranscription) {
    // engine is the expected history name; it stays empty when the fallback fails too and nothing
    // is recorded.
    struct Row {
        const char* name;
        std::optional<QString> fallback;
        QStringList notices;
        QString engine;
    };
    const Row rows[] = {
        {"fallback succeeds", QStringLiteral("from the file"), {}, QStringLiteral("OpenAI API (GPT Live fallback)")},
        {"fallback fails", std::nullopt, {QStringLiteral("OpenAI Transcription Failed / rate limited")}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PipelineRig rig;
        rig.defaults.set(QStringLiteral("AutoPaste"), false);
        rig.defaults.set(QStringLiteral("CopyToClipboard"), false);
        rig.setKey(APICredentialProvider::openAI, QStringLiteral("o-key"));
        // Engine 5 makes beginDictation mark a live session, so the stop asks liveFinish first
        // rather than uploading.
        rig.beginDictation(5, PipelineRig::writeWav(1.0));
        rig.stop();
        ASSERT_EQ(rig.engines.operations(), QStringList{QStringLiteral("liveFinish")});
        // The live session fails; the expected next step is a file upload through the openAI
        // operation with the saved key.
        rig.engines.pendingText(Outcome::failure(QStringLiteral("socket closed")));
        PipelineRig::settle();
        ASSERT_EQ(rig.engines.operations(), (QStringList{QStringLiteral("liveFinish"), QStringLiteral("openAI")}));
        EXPECT_EQ(rig.engines.calls.last().apiKey, QStringLiteral("o-key"));
        rig.engines.pendingText(row.fallback ? Outcome::success(*row.fallback) : Outcome::failure(QStringLiteral("rate limited")));
        PipelineRig::settle();
        QStringList notices = rig.noticeLines();
        // The delivery notice of a successful fallback is dropped so both rows compare only the
        // failure notices.
        notices.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("Speech Transcribed")); });
        EXPECT_EQ(notices, row.notices);
        const QList<HistoryItem> history = UsageTracker::loadHistory();
        EXPECT_EQ(history.isEmpty() ? QString() : history.front().engine, row.engine);
    }
}

// The live finish's callback is held and called only after the cancel: the failure must not start
// the file fallback.
TEST(PipelineLive, NothingIsUploadedAfterACancel) {
    PipelineRig rig;
    rig.beginDictation(5, PipelineRig::writeWav(1.0));
    rig.stop();
    auto finish = rig.engines.pendingText;
    rig.delegate->cancelActiveTranscription();
    finish(Outcome::failure(QStringLiteral("cancelled")));
    PipelineRig::settle();
    EXPECT_FALSE(rig.engines.operations().contains(QStringLiteral("openAI")));
    EXPECT_TRUE(rig.completedLines.isEmpty());
}

// A 90-second recording answered live must be recorded under the live name at 0.0255, not at the
// rate of a file upload.
TEST(PipelineLive, ALiveTextIsBilledAtTheLiveRate) {
    PipelineRig rig;
    rig.defaults.set(QStringLiteral("AutoPaste"), false);
    rig.beginDictation(5, PipelineRig::writeWav(90.0));
    rig.stop();
    rig.engines.pendingText(Outcome::success(QStringLiteral("spoken live")));
    PipelineRig::settle();
    ASSERT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_EQ(UsageTracker::loadHistory().front().engine, QStringLiteral("OpenAI GPT Live"));
    EXPECT_NEAR(UsageTracker::loadHistory().front().estimatedCost, 0.0255, 1e-12);
}

// ---- Translation ----

TEST(PipelineTranslation, HandOffFollowsKeyAndLanguages) {
    // translates: whether a translate operation is expected; output: the completed line; the
    // recorded fields are what history must keep.
    struct Row {
        const char* name;
        QString geminiKey;
        QStringList languages;
        bool translates;
        std::optional<QString> translation;
        QString output;
        QStringList recordedLanguages;
        std::optional<QString> recordedTranslation;
    };
    const QStringList german{QStringLiteral("German")};
    // A translation is appended after "\n\n---\n" to the dictated text. With no key or no
    // languages nothing is translated and no languages are recorded. A failed translation
    // (nullopt) or a blank one delivers only the original, yet the languages are recorded, and a
    // blank translation is stored as it came.
    const Row rows[] = {
        {"translated", QStringLiteral("g"), german, true, QStringLiteral("Hallo"), QStringLiteral("Hello\n\n---\nHallo"), german,
         QStringLiteral("Hallo")},
        {"no key", {}, german, false, {}, QStringLiteral("Hello"), {}, {}},
        {"no languages", QStringLiteral("g"), {}, false, {}, QStringLiteral("Hello"), {}, {}},
        {"both models failed", QStringLiteral("g"), german, true, std::nullopt, QStringLiteral("Hello"), german, {}},
        {"blank translation", QStringLiteral("g"), german, true, QStringLiteral("  \n"), QStringLiteral("Hello"), german,
         QStringLiteral("  \n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PipelineRig rig;
        rig.defaults.set(QStringLiteral("AutoPaste"), false);
        if (!row.geminiKey.isEmpty()) rig.setKey(APICredentialProvider::gemini, row.geminiKey);
        rig.defaults.set(QStringLiteral("SelectedTargetLanguages"), row.languages);
        rig.beginDictation(2, PipelineRig::writeWav(1.0));
        rig.stop();
        answer(rig, 2, QStringLiteral("Hello"));
        // The engine-2 answer is given before this check, because the translation is requested
        // only after the transcription text arrives.
        EXPECT_EQ(rig.engines.operations().contains(QStringLiteral("translate")), row.translates);
        if (row.translates) {
            EXPECT_TRUE(rig.completedLines.isEmpty()) << "the job waits for the translation";
            rig.engines.pendingTranslation(row.translation);
            PipelineRig::settle();
        }
        EXPECT_EQ(rig.completedLines, QStringList{row.output});
        const QList<HistoryItem> history = UsageTracker::loadHistory();
        ASSERT_EQ(history.size(), 1);
        // History text and word count always describe the dictation alone, whatever the
        // translation added to the delivered line.
        EXPECT_EQ(history.front().text, QStringLiteral("Hello"));
        EXPECT_EQ(history.front().wordCount, 1);
        EXPECT_EQ(history.front().targetLanguages, row.recordedLanguages);
        EXPECT_EQ(history.front().translationText, row.recordedTranslation);
    }
}

// A cancel between the transcription answer and the translation answer must drop both: no history
// entry and no completed line.
TEST(PipelineTranslation, ACancelDuringTheTranslationDropsIt) {
    PipelineRig rig;
    rig.setKey(APICredentialProvider::gemini, QStringLiteral("g"));
    rig.defaults.set(QStringLiteral("SelectedTargetLanguages"), QStringList{QStringLiteral("French")});
    rig.beginDictation(2, PipelineRig::writeWav(1.0));
    rig.stop();
    answer(rig, 2, QStringLiteral("Hello"));
    rig.delegate->cancelActiveTranscription();
    rig.engines.pendingTranslation(QStringLiteral("Bonjour"));
    PipelineRig::settle();
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    EXPECT_TRUE(rig.completedLines.isEmpty());
}

// ---- Keys ----

// The rig with its keys in a store that counts reads and can hold them.
struct CountedKeysRig {
    // Declared before rig so they are built first and destroyed last: the rig's destructor clears
    // the shared credential store before credentials and store go away.
    CountingSecretStore store;
    CredentialStore credentials{&store};
    PipelineRig rig;
    // Runs after the rig's constructor has installed its own credentials, so it replaces them with
    // this counting one.
    CountedKeysRig() { CredentialStore::setSharedForTesting(&credentials); }
};

// The GUI thread runs a call queued now.
bool guiThreadAnswers() {
    // True when a call posted to the main queue runs before waitUntil gives up, that is, the GUI
    // thread is not blocked.
    bool ran = false;
    MainQueue::async([&ran] { ran = true; });
    return TestEnvironment::waitUntil([&ran] { return ran; });
}

// A stop reads the keys of the job's work only: none for an engine on this computer without a
// translation; the store is asked in the background, so every read is of a job's own.
TEST(PipelineKeys, AStopReadsOnlyTheKeysItsWorkNeeds) {
    // reads: the keys the stop must read, in any order; operation: the engine call expected after
    // the stop.
    const QStringList german{QStringLiteral("German")};
    const struct {
        const char* name;
        int engine;
        QStringList languages;
        QStringList reads;
        QString operation;
    } rows[] = {
        {"on-device", 1, {}, {}, QStringLiteral("apple")},
        {"Local Whisper", 4, {}, {}, QStringLiteral("whisper")},
        {"on-device, translated", 1, german, {QStringLiteral("gemini")}, QStringLiteral("apple")},
        {"Gemini", 0, {}, {QStringLiteral("gemini")}, QStringLiteral("gemini")},
        {"Gemini, translated", 0, german, {QStringLiteral("gemini")}, QStringLiteral("gemini")},
        {"Meta", 2, {}, {QStringLiteral("meta")}, QStringLiteral("meta")},
        {"Meta, translated", 2, german, {QStringLiteral("meta"), QStringLiteral("gemini")}, QStringLiteral("meta")},
        {"OpenAI", 3, {}, {QStringLiteral("openAI")}, QStringLiteral("openAI")},
        {"OpenAI live", 5, {}, {QStringLiteral("openAI")}, QStringLiteral("liveFinish")},
        {"unknown id", 7, {}, {QStringLiteral("gemini")}, QStringLiteral("gemini")},
    };
    // Rows 1 and 4 need no key and must read none; a translation adds the engine-0 key read; when
    // engine 0 also translates, that key is read once. Id 7 reads the engine-0 key, as it is
    // handled like engine 0.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CountedKeysRig keyed;
        // Structured binding names the three public members of the new CountedKeysRig in
        // declaration order.
        auto& [store, credentials, rig] = keyed;
        // Only engine 2 has a saved key, so its call is the one whose apiKey can be checked; the
        // other engines are expected to reach their operation anyway.
        credentials.save(QStringLiteral("meta-key"), APICredentialProvider::meta);
        rig.defaults.set(QStringLiteral("SelectedTargetLanguages"), row.languages);
        rig.beginDictation(row.engine, PipelineRig::writeWav(1.0));
        rig.stop();
        // A job's keys are read together: in no set order.
        QStringList reads = store.reads(), expected = row.reads;
        reads.sort();
        expected.sort();
        EXPECT_EQ(reads, expected);
        EXPECT_TRUE(rig.engines.operations().contains(row.operation)) << rig.engines.operations().join(',').toStdString();
        if (row.operation == QStringLiteral("meta")) {
            EXPECT_EQ(rig.engines.calls.front().apiKey, QStringLiteral("meta-key"));
        }
    }
}

// The keyring asks its user (a wallet to create or unlock) or does not answer: the stop and
// the start return at once, the GUI thread goes on, and only that job waits; a failure ends
// it with the keyring's reason, a cancel meanwhile drops it.
TEST(PipelineKeys, AKeyringThatWaitsHoldsOnlyItsJob) {
    // noAnswer is the message for a read that got no answer; its argument 20 is passed as given.
    enum class Then { answers, fails, cancelled };
    const QString noAnswer = QStringLiteral("The Gemini API Key could not be read from the keyring: ") +
                             CredentialStore::noAnswerProblem(20);
    const struct {
        const char* name;
        Then then;
        QStringList operations;
        QStringList notices;
        QStringList completed;
    } rows[] = {
        {"answers", Then::answers, {QStringLiteral("gemini")}, {}, {}},
        {"fails", Then::fails, {}, {QStringLiteral("API Key Unavailable / ") + noAnswer}, {QStringLiteral("Error: ") + noAnswer}},
        {"cancelled", Then::cancelled,
         {QStringLiteral("cancelGemini"), QStringLiteral("cancelMeta"), QStringLiteral("cancelOpenAI"),
          QStringLiteral("liveCancel"), QStringLiteral("cancelWhisper")},
         {QStringLiteral("Transcription Cancelled / The transcription request was aborted.")}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CountedKeysRig keyed;
        auto& [store, credentials, rig] = keyed;
        // The key is saved before hold(), and every read after hold() waits until release().
        credentials.save(QStringLiteral("g"), APICredentialProvider::gemini);
        store.hold();
        const QUuid job = rig.beginDictation(0, PipelineRig::writeWav(1.0));
        // stopAndTranscribe is expected to return while the read is held, with the job parked in
        // jobWaitingForKeys and the state still transcribing.
        rig.delegate->stopAndTranscribe();
        EXPECT_EQ(rig.delegate->jobWaitingForKeys, std::optional(job)) << "the stop waited for the keyring";
        EXPECT_TRUE(guiThreadAnswers()) << "the GUI thread is held";
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return store.reads() == QStringList{QStringLiteral("gemini")}; }))
            << store.reads().join(',').toStdString();
        EXPECT_TRUE(rig.engines.calls.isEmpty());
        EXPECT_EQ(rig.delegate->currentState, State::transcribing);

        // The cancelled row cancels while the read is still held, so the read answers for a job
        // that is gone: only the five cancel operations follow.
        if (row.then == Then::cancelled) rig.delegate->cancelActiveTranscription();
        // release with kNoAnswer makes the read fail; nullopt lets it return the saved key.
        store.release(row.then == Then::fails ? std::optional(SecretStore::kNoAnswer) : std::nullopt);
        PipelineRig::settle();
        // Whatever the read's outcome, no job may remain parked waiting for keys.
        EXPECT_FALSE(rig.delegate->jobWaitingForKeys);
        EXPECT_EQ(rig.engines.operations(), row.operations);
        if (row.then == Then::answers) {
            EXPECT_EQ(rig.engines.calls.front().apiKey, QStringLiteral("g"));
        }
        EXPECT_EQ(rig.noticeLines(), row.notices);
        EXPECT_EQ(rig.completedLines, row.completed);
    }
}

// Engine 3 needs the openAI key at the start, so the start itself waits on the held store while
// the GUI thread keeps running.
TEST(PipelineKeys, AStartWaitsForTheKeyringWithoutHoldingTheWindow) {
    CountedKeysRig keyed;
    auto& [store, credentials, rig] = keyed;
    rig.defaults.set(QStringLiteral("TranscriptionEngine"), 3);
    store.hold();
    rig.delegate->startRecording(false, true);
    EXPECT_TRUE(rig.delegate->isPreparingRecording) << "the start waited for the keyring";
    EXPECT_TRUE(guiThreadAnswers()) << "the GUI thread is held";
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !store.reads().isEmpty(); }));
    // kInteractionNotAllowed is expected to surface as the user having declined the store's
    // request, with no job left and the preparation ended.
    store.release(SecretStore::kInteractionNotAllowed);
    PipelineRig::settle();
    EXPECT_EQ(rig.noticeLines(),
              QStringList{QStringLiteral("API Key Unavailable / The OpenAI API Key could not be read from the keyring: "
                                         "You declined the password store's request for access.")});
    EXPECT_FALSE(rig.delegate->currentTranscriptionJob);
    EXPECT_FALSE(rig.delegate->isPreparingRecording);
    EXPECT_EQ(store.reads(), QStringList{QStringLiteral("openAI")});
}

// A start waiting for its key is cancelled by a press (the hotkey, the tray's menu item) or
// the menu's cancel, and says so; the next start joins the read still in flight, and when
// that read answers only the new start goes on: one recording, none for the cancelled start.
TEST(PipelineKeys, AStartWaitingForItsKeyIsCancelledAndItsReadStartsNothing) {
    // Both rows must show this notice once only: after the cancel, and still alone after the
    // second start has gone on.
    const QString cancelled = QStringLiteral(
        "Dictation Cancelled / The dictation was cancelled while it waited for its API key from the password store. "
        "Nothing was recorded.");
    // Two ways of cancelling the waiting start: the menu's cancel, or a second start as a press
    // sends it.
    for (const bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu ? "the menu's cancel" : "a second press");
        CountedKeysRig keyed;
        auto& [store, credentials, rig] = keyed;
        credentials.save(QStringLiteral("sk-key"), APICredentialProvider::openAI);
        rig.defaults.set(QStringLiteral("TranscriptionEngine"), 3);
        store.hold();
        rig.delegate->startRecording(false, true);
        ASSERT_TRUE(rig.delegate->isPreparingRecording);
        // Waits until the read has been issued, so the cancel meets a read in flight and not a
        // start that has not asked yet.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return store.reads().size() == 1; }));
        if (byMenu) rig.delegate->cancelActiveTranscription();
        else rig.delegate->startRecording(false, true);
        EXPECT_EQ(rig.noticeLines(), QStringList{cancelled});
        EXPECT_FALSE(rig.delegate->isPreparingRecording);
        EXPECT_FALSE(AudioRecorder::shared().isRecording());

        int recordings = 0;
        // rig.delegate is the connection's context, so the connection ends with this row's
        // delegate and the lambda never touches the counter of a finished row.
        QObject::connect(&AudioRecorder::shared(), &AudioRecorder::isRecordingChanged, rig.delegate.get(), [&] {
            if (AudioRecorder::shared().isRecording()) ++recordings;
        });
        // This start finds the first read still held and is expected to wait on it rather than ask
        // again: store.reads() must stay at one entry.
        rig.delegate->startRecording(false, true);
        EXPECT_TRUE(rig.delegate->isPreparingRecording);
        store.release();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.delegate->isPreparingRecording; }));
        PipelineRig::settle();
        EXPECT_EQ(store.reads(), QStringList{QStringLiteral("openAI")}) << "the new start read the key again";
        EXPECT_TRUE(AudioRecorder::shared().isRecording());
        // One recording only: if the cancelled start's read had also started one,
        // isRecordingChanged would have counted two.
        EXPECT_EQ(recordings, 1) << "the cancelled start's read started a recording";
        EXPECT_EQ(rig.noticeLines(), QStringList{cancelled});
        // The recorder is shared by the process, so the row stops it itself; the next row's start
        // must find it idle.
        rig.delegate->cancelActiveTranscription();
        AudioRecorder::shared().stopRecording();
        PipelineRig::settle();
    }
}

// A stop waiting for its key is cancelled, the next dictation stops and joins the read still in
// flight: when it answers, only the new recording goes to the engine.
TEST(PipelineKeys, AReadThatAnswersAfterItsJobWasCancelledSendsNothing) {
    // Two jobs of engine 0 one after the other while the first job's read stays held.
    CountedKeysRig keyed;
    auto& [store, credentials, rig] = keyed;
    credentials.save(QStringLiteral("g"), APICredentialProvider::gemini);
    store.hold();
    const QString first = PipelineRig::writeWav(1.0);
    rig.beginDictation(0, first);
    rig.delegate->stopAndTranscribe();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return store.reads().size() == 1; }));
    rig.delegate->cancelActiveTranscription();
    // The cancel must free the parked job, so the second stop can park its own job.
    EXPECT_FALSE(rig.delegate->jobWaitingForKeys);
    const QString second = PipelineRig::writeWav(1.0);
    const QUuid job = rig.beginDictation(0, second);
    rig.delegate->stopAndTranscribe();
    EXPECT_EQ(rig.delegate->jobWaitingForKeys, std::optional(job));
    // One release answers both: the read made for the cancelled job is joined by the second job,
    // which must be the only one sent.
    store.release();
    PipelineRig::settle();
    EXPECT_EQ(store.reads(), QStringList{QStringLiteral("gemini")}) << "the key was read twice at once";
    QStringList sent;
    // Only gemini operations are collected; the audio path of each shows which recording was sent.
    for (const FakeTranscriptionEngines::Call& call : rig.engines.calls)
        if (call.operation == QStringLiteral("gemini")) sent << call.audioPath;
    EXPECT_EQ(sent, QStringList{second}) << "the cancelled recording was sent";
}

// ---- Delivery ----

TEST(PipelineDelivery, TheDecisionTableAndItsNotices) {
    // Notice bodies per delivery outcome; each ends with one or none, the sentence counting paste
    // commands.
    const QString keptPaste =
        QStringLiteral("Text was sent to the current field, kept on the clipboard, and saved to History.");
    const QString restoredPaste = QStringLiteral(
        "Text was sent to the current field, the previous clipboard was preserved, and the result was saved to History.");
    const QString failedPaste = QStringLiteral("The paste command could not be sent. The transcription was saved to History.");
    const QString notTakenPaste = QStringLiteral(
        "No window took the paste within 20 seconds, so the text was left on the clipboard and the previous clipboard "
        "was not put back. The transcription was saved to History.");
    const QString liveCopied = QStringLiteral(
        "No second copy was pasted. The finished transcription was kept on the clipboard and saved to History.");
    const QString liveKept = QStringLiteral("No second copy was pasted. The finished transcription was saved to History.");
    const QString copied = QStringLiteral("Text was copied and saved to History.");
    const QString untouched = QStringLiteral("Text was saved to History without changing the clipboard.");
    const QString one = QStringLiteral(" Vellicor issued 1 paste command.");
    const QString none = QStringLiteral(" Vellicor issued 0 paste commands.");
    // autoPaste and copy set AutoPaste and CopyToClipboard, allowsPaste is set on the job,
    // pasteWorks decides whether the key press succeeds; textOnClipboard says whether the
    // clipboard must end holding the dictated text.
    struct Row {
        bool autoPaste;
        bool allowsPaste;
        int liveResultMode;
        bool copy;
        bool pasteWorks;
        QString body;
        bool textOnClipboard;
        bool windowReads = true;  // a window of this process pastes what the clipboard holds
    };
    // Reading a row: {true, true, 1, true, true} has live mode 1, so no paste is sent, the text
    // stays on the clipboard and the body is liveCopied with no paste command. A failed key press
    // ({..., false}) still leaves the text copied. When copy is off and no window reads the
    // clipboard, the text stays and the notTakenPaste body applies.
    const Row rows[] = {
        {true, true, 0, true, true, keptPaste + one, true},
        {true, true, 2, true, true, keptPaste + one, true},
        {true, true, 0, false, true, restoredPaste + one, true},  // restored 2 s later
        {true, true, 0, false, true, notTakenPaste + one, true, false},
        {true, true, 0, true, false, failedPaste + none, true},
        {true, true, 1, true, true, liveCopied + none, true},
        {false, true, 1, false, true, liveKept + none, false},
        {true, true, 1, false, true, liveKept + none, false},
        {false, true, 0, true, true, copied + none, true},
        {false, true, 0, false, true, untouched + none, false},
        {true, false, 0, true, true, copied + none, true},
        {true, false, 1, false, true, untouched + none, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.autoPaste << row.allowsPaste << row.liveResultMode << row.copy << row.pasteWorks);
        PipelineRig rig;
        rig.defaults.set(QStringLiteral("AutoPaste"), row.autoPaste);
        rig.defaults.set(QStringLiteral("CopyToClipboard"), row.copy);
        rig.defaults.set(QStringLiteral("LiveResultMode"), row.liveResultMode);
        rig.keys.downSucceeds = row.pasteWorks;
        // One second instead of the default wait keeps the rows where no window takes the paste
        // short.
        rig.clipboard->setFetchWaitSecondsForTesting(1);
        // The user's clipboard, offered anew as the recording starts: what that offer gets read
        // (nothing here) is what a paste's reads are judged against.
        QGuiApplication::clipboard()->setText(QStringLiteral("copied before the dictation"));
        rig.clipboard->preparePaste();
        rig.beginDictation(0, PipelineRig::writeWav(1.0));
        // Set on the job after beginDictation, which always sets allowsPaste to true.
        rig.delegate->currentTranscriptionJob->allowsPaste = row.allowsPaste;
        rig.stop();
        answer(rig, 0, QStringLiteral("delivered words"));
        // Reading the clipboard in this process is the window that takes the paste; rows with
        // windowReads false skip it.
        if (row.windowReads) QGuiApplication::clipboard()->text();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.notices.requests.isEmpty(); }));
        EXPECT_EQ(rig.notices.requests.front().content.title, QStringLiteral("Speech Transcribed"));
        EXPECT_EQ(rig.notices.requests.front().content.body, row.body);
        EXPECT_EQ(Pasteboard::general().data(QStringLiteral("text/plain")) == QByteArray("delivered words"),
                  row.textOnClipboard);
        // A key press is expected only when auto-paste is on, the job allows pasting, live mode is
        // not 1 and the press works: the row {true, true, 0, true, true} gives 1, every other
        // combination 0.
        EXPECT_EQ(rig.keys.downs, row.autoPaste && row.allowsPaste && row.liveResultMode != 1 && row.pasteWorks ? 1 : 0);
    }
}

TEST(PipelineDelivery, TheNoticeCountsOnlyThisJobsPastes) {
    // A negative count, here -3, is shown as 0 paste commands.
    EXPECT_EQ(DeliveryDecision::noticeBody(QStringLiteral("M."), -3), QStringLiteral("M. Vellicor issued 0 paste commands."));
    EXPECT_EQ(DeliveryDecision::noticeBody(QStringLiteral("M."), 2), QStringLiteral("M. Vellicor issued 2 paste commands."));
}

// ---- The job guard ----

TEST(PipelineGuard, ClaimsAreRememberedUpTo128Ids) {
    // Each pass makes a new current job and claims it twice: the first claim succeeds, the second
    // is refused as a duplicate.
    PipelineRig rig;
    AppDelegate& delegate = *rig.delegate;
    TranscriptionJob job;
    for (int i = 0; i < AppDelegate::kCompletedTranscriptionIDLimit; ++i) {
        job.id = QUuid::createUuid();
        delegate.currentTranscriptionJob = job;
        ASSERT_TRUE(delegate.claimCompletion(job.id));
        ASSERT_FALSE(delegate.claimCompletion(job.id));
    }
    // After the loop the set holds kCompletedTranscriptionIDLimit ids, which this test expects to
    // be 128.
    EXPECT_EQ(delegate.completedTranscriptionIDs.size(), 128);
    job.id = QUuid::createUuid();
    delegate.currentTranscriptionJob = job;
    // The 129th claim succeeds and leaves its id alone in the set, so the older ids are forgotten
    // at once rather than one by one.
    EXPECT_TRUE(delegate.claimCompletion(job.id));
    EXPECT_EQ(delegate.completedTranscriptionIDs, QSet<QUuid>{job.id});
    EXPECT_FALSE(delegate.claimCompletion(job.id));
    // An id that is not the current job's is refused even though the set does not hold it.
    EXPECT_FALSE(delegate.claimCompletion(QUuid::createUuid())) << "not the current job";
}

TEST(PipelineGuard, FinishJobOfAnotherIdChangesNothing) {
    PipelineRig rig;
    bool called = false;
    rig.delegate->currentTranscriptionJob = TranscriptionJob{};
    rig.delegate->currentTranscriptionJob->id = QUuid::createUuid();
    rig.delegate->currentTranscriptionJob->completion = [&](bool) { called = true; };
    // A finishJob for an id that is not current must neither clear the job nor call its
    // completion.
    rig.delegate->finishJob(QUuid::createUuid(), true, true);
    EXPECT_TRUE(rig.delegate->currentTranscriptionJob.has_value());
    EXPECT_FALSE(called);
}

// ---- Cancel ----

TEST(PipelineCancel, CancelEndsTheJobOnceAndKeepsTheRecording) {
    PipelineRig rig;
    const QString path = PipelineRig::writeWav(1.0);
    rig.beginDictation(3, path);
    rig.stop();
    // The calls made by the stop are cleared, so only the cancel's operations remain: one cancel
    // for each kind of engine, not only for engine 3.
    rig.engines.calls.clear();
    rig.delegate->cancelActiveTranscription();
    PipelineRig::settle();
    EXPECT_EQ(rig.engines.operations(), (QStringList{QStringLiteral("cancelGemini"), QStringLiteral("cancelMeta"),
                                                     QStringLiteral("cancelOpenAI"), QStringLiteral("liveCancel"),
                                                     QStringLiteral("cancelWhisper")}));
    EXPECT_EQ(rig.noticeLines(), QStringList{QStringLiteral("Transcription Cancelled / The transcription request was aborted.")});
    EXPECT_EQ(rig.cancelledCount, 1);
    // A cancel plays no sound, keeps the recording and posts TranscriptionCancelled once.
    EXPECT_TRUE(rig.sounds.played().isEmpty());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(rig.delegate->currentState, State::idle);

    // With no job left, the second cancel must not post another TranscriptionCancelled.
    rig.delegate->cancelActiveTranscription();  // nothing left to cancel
    EXPECT_EQ(rig.cancelledCount, 1);
}

TEST(PipelineCancel, CancellingAnOnDeviceRecognitionCancelsItsRequest) {
    PipelineRig rig;
    rig.beginDictation(1, PipelineRig::writeWav(1.0));
    rig.stop();
    // Engine 1 keeps its request in the rig's engines, so the test can see the cancel reach it and
    // the delegate drop its pointer.
    ASSERT_TRUE(rig.engines.offlineSpeechRequest);
    rig.delegate->cancelActiveTranscription();
    EXPECT_TRUE(rig.engines.offlineSpeechRequest->isCancelled());
    EXPECT_EQ(rig.delegate->currentOfflineRecognition, nullptr);
}

// ---- File jobs ----

TEST(PipelineFileJob, AFileIsTranscribedWithoutPastingAndLeftAlone) {
    // The folder lives for the whole test, so the handed-in files are outside the
    // recoverable-recordings folder that writeWav uses by default.
    QTemporaryDir folder;
    struct Row {
        const char* name;
        int engine;
        QString operation;
        QString engineName;
    };
    // Engine 5 given a file has no live session, so it is expected to go straight to the openAI
    // upload and be recorded under the fallback name.
    const Row rows[] = {
        {"Gemini", 0, QStringLiteral("gemini"), QStringLiteral("Gemini API")},
        {"live engine without a session", 5, QStringLiteral("openAI"), QStringLiteral("OpenAI API (GPT Live fallback)")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PipelineRig rig;
        rig.defaults.set(QStringLiteral("TranscriptionEngine"), row.engine);
        rig.defaults.set(QStringLiteral("AutoPaste"), true);
        const QString path = PipelineRig::writeWav(2.0, folder.path());
        std::optional<bool> outcome;
        // The first call is accepted; the second call, made while the first job runs, must be
        // refused without calling its callback.
        ASSERT_TRUE(rig.delegate->transcribeFile(path, [&](bool success) { outcome = success; }));
        EXPECT_FALSE(rig.delegate->transcribeFile(path, [](bool) { ADD_FAILURE() << "a refused job calls nothing"; }));
        PipelineRig::settle();
        ASSERT_EQ(rig.engines.operations(), QStringList{row.operation});
        rig.engines.pendingText(Outcome::success(QStringLiteral("file words")));
        PipelineRig::settle();
        EXPECT_EQ(outcome, true);
        // AutoPaste is on, yet a file job must press no keys, and its notice reports a copy with 0
        // paste commands.
        EXPECT_EQ(rig.keys.downs, 0);
        EXPECT_TRUE(QFile::exists(path)) << "a handed-in file is never deleted";
        ASSERT_EQ(UsageTracker::loadHistory().size(), 1);
        EXPECT_EQ(UsageTracker::loadHistory().front().engine, row.engineName);
        EXPECT_EQ(rig.notices.requests.front().content.body,
                  QStringLiteral("Text was copied and saved to History. Vellicor issued 0 paste commands."));
    }
}

// A handed-in file says nothing about the microphone: one that is gone, or holds no audio
// that can be read, fails naming the file; the callback hears false and no engine is asked.
TEST(PipelineFileJob, BadFilesFailNamingTheFileAndNeverReachTheEngine) {
    // One rig serves both paths; its notices are cleared per path so each is counted alone.
    QTemporaryDir folder;
    PipelineRig rig;
    const QString notAudio = folder.filePath(QStringLiteral("notes.wav"));
    QFile file(notAudio);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 200 'x' bytes under a .wav name: a file that exists but holds no readable audio.
    file.write(QByteArray(200, 'x'));
    file.close();
    for (const QString& path : {folder.filePath(QStringLiteral("gone.wav")), notAudio}) {
        SCOPED_TRACE(path.toStdString());
        rig.notices.requests.clear();
        std::optional<bool> outcome;
        // transcribeFile accepts the job, but the callback has already heard false when it
        // returns, with no settle needed.
        ASSERT_TRUE(rig.delegate->transcribeFile(path, [&](bool s) { outcome = s; }));
        EXPECT_EQ(outcome, false);
        ASSERT_EQ(rig.notices.requests.size(), 1);
        EXPECT_EQ(rig.notices.requests.front().content.title, QStringLiteral("Transcription Failed"));
        EXPECT_EQ(rig.notices.requests.front().content.body,
                  QFileInfo(path).fileName() + QStringLiteral(" holds no audio that can be read."));
    }
    EXPECT_TRUE(rig.engines.calls.isEmpty());
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    // The unreadable file must be left where it is, like any handed-in file.
    EXPECT_TRUE(QFile::exists(notAudio));
}

TEST(PipelineFileJob, RefusedWhileAJobTranscribesOrAStartWaits) {
    PipelineRig rig;
    // Each busy condition is set by hand and cleared before the next, so each refusal has one
    // cause.
    rig.delegate->isPreparingRecording = true;
    EXPECT_FALSE(rig.delegate->transcribeFile(PipelineRig::writeWav(1.0), [](bool) {}));
    rig.delegate->isPreparingRecording = false;
    rig.delegate->updateStatusItem(State::transcribing);
    EXPECT_FALSE(rig.delegate->transcribeFile(PipelineRig::writeWav(1.0), [](bool) {}));
}

// ---- History and totals ----

TEST(PipelineHistory, KeepsTheNewest100AndAddsUpTheTotals) {
    // One hundred entries dated a day back fill the history to its limit before the two new
    // dictations.
    PipelineRig rig;
    rig.defaults.set(QStringLiteral("AutoPaste"), false);
    QList<HistoryItem> old;
    for (int i = 0; i < 100; ++i) {
        HistoryItem item;
        item.id = QUuid::createUuid();
        item.date = QDateTime::currentDateTime().addDays(-1);
        item.text = QStringLiteral("old %1").arg(i);
        item.engine = QStringLiteral("Gemini API");
        old << item;
    }
    UsageTracker::saveHistory(old);
    // Only the engine-0 key is saved, and the dictations go to engine 3 through beginDictation.
    rig.setKey(APICredentialProvider::gemini, QStringLiteral("g"));
    // Each dictation is 60 s long. Word counts 3 and 2 give LastWordCount 2 and TotalWordCount 5;
    // durations give 60 and 120; each entry costs 0.0045 and the total is twice that.
    for (const QString& words : {QStringLiteral("one two three"), QStringLiteral("four five")}) {
        rig.beginDictation(3, PipelineRig::writeWav(60.0));
        rig.stop();
        answer(rig, 3, words);
    }
    const QList<HistoryItem> history = UsageTracker::loadHistory();
    // The history stays at 100: the two new entries come first, newest at index 0, and "old 98"
    // and "old 99" are dropped, leaving "old 97" last.
    ASSERT_EQ(history.size(), 100);
    // Stored text has its first letter capitalised, as in the engine-3 filler test.
    EXPECT_EQ(history[0].text, QStringLiteral("Four five"));
    EXPECT_EQ(history[1].text, QStringLiteral("One two three"));
    EXPECT_EQ(history[99].text, QStringLiteral("old 97"));
    EXPECT_EQ(rig.defaults.integer(QStringLiteral("LastWordCount")), 2);
    EXPECT_EQ(rig.defaults.integer(QStringLiteral("TotalWordCount")), 5);
    EXPECT_DOUBLE_EQ(rig.defaults.doubleValue(QStringLiteral("LastAudioDuration")), 60.0);
    EXPECT_DOUBLE_EQ(rig.defaults.doubleValue(QStringLiteral("TotalAudioDuration")), 120.0);
    EXPECT_NEAR(rig.defaults.doubleValue(QStringLiteral("TotalEstimatedCost")), 2 * 0.0045, 1e-12);
    EXPECT_NEAR(history[0].estimatedCost, 0.0045, 1e-12);
    // The stored totals keep their types: a count stays an integer.
    EXPECT_EQ(rig.defaults.object(QStringLiteral("TotalWordCount")).typeId(), QMetaType::LongLong);
}

// Enrichment is on but no key is saved for it: the entry must still carry an enrichment state, and
// a second notice must say a key is needed.
TEST(PipelineHistory, EnrichmentIsAskedForOnlyWithSections) {
    PipelineRig rig;
    rig.defaults.set(QStringLiteral("AutoPaste"), false);
    rig.defaults.set(QStringLiteral("EnrichmentEnabled"), true);
    rig.beginDictation(2, PipelineRig::writeWav(1.0));
    rig.stop();
    answer(rig, 2, QStringLiteral("enrich me"));
    // The enrichment notice may follow the delivery notice, so the test waits for both before
    // checking history.
    TestEnvironment::waitUntil([&] { return rig.noticeLines().size() >= 2; });
    ASSERT_EQ(UsageTracker::loadHistory().size(), 1);
    EXPECT_TRUE(UsageTracker::loadHistory().front().enrichmentState.has_value());
    EXPECT_TRUE(rig.noticeLines().contains(
        QStringLiteral("AI Enrichment Failed / Add a Gemini or OpenAI API key to generate enrichment.")));
}

// ---- Starting ----

TEST(PipelineStart, RefusalsLeaveNoJob) {
    enum class Busy { no, preparing, transcribing };
    struct Row {
        const char* name;
        int engine;
        std::optional<std::pair<APICredentialProvider, QString>> key;
        Busy busy;
        QString notice;
        bool sosumi;
    };
    const QString keyRequired = QStringLiteral("API Key Required / ");
    // Busy rows refuse without a sound; key and model refusals play the failure sound. A key made
    // only of spaces counts as missing.
    const Row rows[] = {
        {"preparing a start", 1, {}, Busy::preparing, QStringLiteral("The Vellicor Is Busy / Please wait for the microphone to open."), false},
        {"transcribing", 1, {}, Busy::transcribing, QStringLiteral("The Vellicor Is Busy / Please wait for the current file to finish."), false},
        {"Gemini key of spaces", 0, std::pair{APICredentialProvider::gemini, QStringLiteral("   ")}, Busy::no,
         keyRequired + QStringLiteral("Please enter your Gemini API Key in Settings."), true},
        {"no Meta key", 2, {}, Busy::no, keyRequired + QStringLiteral("Please enter your Meta API Key in Settings."), true},
        {"no OpenAI key", 3, {}, Busy::no, keyRequired + QStringLiteral("Please enter your OpenAI API Key in Settings."), true},
        {"no OpenAI key for live", 5, {}, Busy::no, keyRequired + QStringLiteral("Please enter your OpenAI API Key in Settings."),
         true},
        {"no Whisper model", 4, {}, Busy::no,
         QStringLiteral("Whisper Model Required / Choose and download a Local Whisper model in Settings first."), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PipelineRig rig;
        rig.defaults.set(QStringLiteral("TranscriptionEngine"), row.engine);
        // The key is written straight into the secret store under the service name and the
        // provider's raw value, so the spaces reach the start as stored.
        if (row.key) rig.secrets.add({QString::fromLatin1(CredentialStore::kService), APICredentialProviders::rawValue(row.key->first), {}},
                                     row.key->second.toUtf8());
        // The busy states are set by hand; a transcribing row must still be transcribing after the
        // refused start.
        rig.delegate->isPreparingRecording = row.busy == Busy::preparing;
        if (row.busy == Busy::transcribing) rig.delegate->currentState = State::transcribing;
        rig.delegate->startRecording(false, true);
        PipelineRig::settle();
        EXPECT_EQ(rig.noticeLines(), QStringList{row.notice});
        EXPECT_EQ(rig.sounds.played(), row.sosumi ? QStringList{kSosumi} : QStringList{});
        EXPECT_FALSE(rig.delegate->currentTranscriptionJob.has_value());
        EXPECT_EQ(rig.delegate->currentState, row.busy == Busy::transcribing ? State::transcribing : State::idle);
    }
}

TEST(PipelineStart, MicrophoneRefusalEndsThePreparation) {
    PipelineRig rig;
    // The first provider answers denied; both are reset right after the start so no later test
    // sees the refusal.
    Permissions::setStatusProvidersForTesting([] { return AuthorizationStatus::denied; }, {});
    rig.delegate->startRecording(false, true);
    Permissions::setStatusProvidersForTesting({}, {});
    EXPECT_FALSE(rig.delegate->isPreparingRecording);
    EXPECT_EQ(rig.noticeLines(),
              QStringList{QStringLiteral("Microphone Access Denied / Please check that the sound server runs and the microphone is enabled in the desktop's settings.")});
}

// The recorder cannot start: the notice says why where the reason is the missing sound server.
TEST(PipelineStart, ARecorderThatCannotStartIsNoticedWithTheSoundServerNamedWhenItIsTheCause) {
    // Each row scripts the audio engine the test factory hands out: a missing sound server, a
    // stream that fails to open with an error, and a sound server that hangs. Only the first and
    // last add a reason to the notice.
    const struct {
        const char* name;
        FakeAudioEngine::Script script;
        QString body;
    } rows[] = {
        {"no sound server", {false, 0, {0, 0}, std::nullopt},
         QStringLiteral("Could not start audio recorder. The sound server does not answer, so the selected microphone "
                        "could not be connected.")},
        {"the stream does not open", {true, 0, {48000, 1}, AppError{QStringLiteral("PulseAudio"), 4, QStringLiteral("Bad state")}},
         QStringLiteral("Could not start audio recorder.")},
        {"the sound server hangs", {true, 0, {48000, 1}, std::nullopt, /*soundServerHangs=*/true},
         QStringLiteral("Could not start audio recorder. The sound server did not answer within 5 seconds.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PipelineRig rig;
        rig.defaults.set(QStringLiteral("TranscriptionEngine"), 1);
        // The factory captures row, which stays alive until the factory is cleared below.
        AudioEngine::setFactoryForTesting([&] { return std::make_shared<FakeAudioEngine>(row.script); });
        // startDictation returns true here because the preparation ends, with the refusal noticed,
        // before waitUntil gives up.
        EXPECT_TRUE(rig.startDictation());
        AudioEngine::setFactoryForTesting({});
        EXPECT_EQ(rig.noticeLines(), QStringList{QStringLiteral("Recording Error / ") + row.body});
        EXPECT_EQ(rig.sounds.played(), QStringList{kSosumi});
        EXPECT_FALSE(rig.delegate->currentTranscriptionJob.has_value());
        EXPECT_EQ(rig.delegate->currentState, State::idle);
    }
}

// ---- Status menu ----

QStringList menuTitles(QMenu* menu) {
    // Separators are shown as "-" so a menu compares as one list of strings.
    QStringList titles;
    for (QAction* action : menu->actions()) titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

TEST(PipelineMenu, ItemsFollowTheState) {
    PipelineRig rig;
    // buildStatusMenu returns a menu that the caller deletes; unique_ptr does so here.
    std::unique_ptr<QMenu> idle(rig.delegate->buildStatusMenu());
    const QString quit = QStringLiteral("Quit ") + QGuiApplication::applicationDisplayName();
    EXPECT_EQ(menuTitles(idle.get()),
              (QStringList{QStringLiteral("Start Recording"), QStringLiteral("Open Test Window"), QStringLiteral("-"),
                           QStringLiteral("Preferences…"), QStringLiteral("Check for Updates..."), QStringLiteral("-"), quit}));
    // With no shortcut chosen, the tooltip names option 3, the same option that
    // TheTooltipNamesTheHotkey expects for index 42.
    EXPECT_EQ(idle->actions().front()->toolTip(), QStringLiteral("Or use speech-recognition hotkey: ") +
                                                      SpeechHotkeyOption::option(3).title);

    rig.delegate->updateStatusItem(State::transcribing);
    std::unique_ptr<QMenu> busy(rig.delegate->buildStatusMenu());
    // Only the first four items are compared; the first one, showing the transcribing state, must
    // be disabled.
    EXPECT_EQ(menuTitles(busy.get()).mid(0, 4), (QStringList{QStringLiteral("Transcribing…"), QStringLiteral("Open Test Window"),
                                                             QStringLiteral("Cancel Active Transcription"), QStringLiteral("-")}));
    EXPECT_FALSE(busy->actions().front()->isEnabled());
}

TEST(PipelineMenu, TheTooltipNamesTheHotkey) {
    struct Row {
        int index;
        QString shown;
    };
    // Index 8 shows that no shortcut is recorded; index 42 gets option 3's title; index 0 names
    // its own option.
    const Row rows[] = {{8, QStringLiteral("Not recorded yet")}, {42, SpeechHotkeyOption::option(3).title},
                        {0, SpeechHotkeyOption::option(0).title}};
    for (const Row& row : rows) {
        PipelineRig rig;
        rig.defaults.set(QStringLiteral("SelectedShortcutIndex"), row.index);
        std::unique_ptr<QMenu> menu(rig.delegate->buildStatusMenu());
        EXPECT_EQ(menu->actions().front()->toolTip(), QStringLiteral("Or use speech-recognition hotkey: ") + row.shown);
    }
}

// The stop leaves the job transcribing, waiting for an engine answer; a right click and a
// control-held left click must both leave it in place.
TEST(PipelineMenu, ClicksWhileIdleOrTranscribingOpenTheMenu) {
    // Without a recording no click discards or stops anything, whatever the button.
    PipelineRig rig;
    rig.beginDictation(0, PipelineRig::writeWav(1.0));
    rig.stop();
    for (StatusItemClick click : {StatusItemClick{StatusItemClick::Button::right, false},
                                  StatusItemClick{StatusItemClick::Button::left, true}}) {
        rig.delegate->statusItemClicked(click);
        EXPECT_TRUE(rig.delegate->currentTranscriptionJob.has_value());
        EXPECT_EQ(rig.delegate->currentState, State::transcribing);
    }
}

}  // namespace
