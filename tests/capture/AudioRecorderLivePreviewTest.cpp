/*
 * Tests the live word preview of a recording, using fake speech types injected through the
 * recognizer factory and the permission providers. The fake recognizer keeps every request, task
 * and result handler it hands out, so a test can deliver text to any earlier task. It also shares
 * a Trace with its requests, which lets a test check the order of buffer appends against the
 * recording's own buffer handler. LivePreviewTest installs the factory before the base setup, sets
 * the permission providers and live result mode after it, and its teardown undoes the factory and
 * the default locale.
 */
#include "RecorderFixture.h"

#include <QLocale>
#include <QThread>
#include <atomic>

namespace {

// Records what happens to the live request, and in which order relative to the handler.
struct Trace {
    // Guards events so that adds from any thread keep one consistent order.
    QMutex lock;
    QStringList events;
    void add(const QString& event) {
        QMutexLocker locker(&lock);
        events.append(event);
    }
};

class FakeBufferRequest : public SpeechAudioBufferRequest {
public:
    explicit FakeBufferRequest(Trace& trace) : m_trace(trace) {}
    // Counts the buffer and logs "request" into the shared trace; the buffer's content itself is
    // not kept.
    void append(const AudioBuffer& buffer) override {
        ++appended;
        m_trace.add(QStringLiteral("request"));
    }
    void endAudio() override { ended = true; }
    std::atomic<int> appended{0};
    bool ended = false;

private:
    Trace& m_trace;
};

class FakeTask : public SpeechRecognitionTask {
public:
    void cancel() override { cancelled = true; }
    bool isCancelled() const override { return cancelled; }
    bool cancelled = false;
};

// Everything it creates stays in its vectors, so tests can reach earlier requests, tasks and
// handlers by index.
class FakeRecognizer : public SpeechRecognizer {
public:
    QLocale locale() const override { return QLocale(); }
    bool isAvailable() const override { return available; }
    bool supportsOnDeviceRecognition() const override { return onDevice; }
    std::shared_ptr<SpeechAudioBufferRequest> makeBufferRequest() override {
        requests.push_back(std::make_shared<FakeBufferRequest>(trace));
        return requests.back();
    }
    std::shared_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioBufferRequest> request,
                                                     ResultHandler handler) override {
        handlers.push_back(std::move(handler));
        tasks.push_back(std::make_shared<FakeTask>());
        return tasks.back();
    }
    // File recognition is not exercised here and hands back no task.
    std::shared_ptr<SpeechRecognitionTask> recognizeFile(const QString&, const SpeechRequestOptions&,
                                                         ResultHandler) override {
        return nullptr;
    }
    // Delivers a result through the handler of task `index` (the newest by default).
    void deliver(const QString& text, int index = -1) {
        // A negative index picks the newest handler; with three handlers, -1 selects index 2.
        handlers.at(index < 0 ? handlers.size() - 1 : size_t(index))(SpeechRecognitionResult{text, false, {}}, std::nullopt);
    }

    bool available = true;
    bool onDevice = true;
    Trace trace;
    std::vector<std::shared_ptr<FakeBufferRequest>> requests;
    std::vector<std::shared_ptr<FakeTask>> tasks;
    std::vector<ResultHandler> handlers;
};

class LivePreviewTest : public RecorderTest {
protected:
    // The factory must exist before RecorderTest::SetUp creates the recorder. The permission
    // providers are set after it, so these are the ones in force during the test.
    void SetUp() override {
        recognizer = std::make_shared<FakeRecognizer>();
        // Setting withoutRecognizer makes the factory return nullptr, simulating a locale with no
        // recognizer.
        SpeechRecognizer::setFactoryForTesting([this](const QLocale&) -> std::shared_ptr<SpeechRecognizer> {
            return withoutRecognizer ? nullptr : recognizer;
        });
        RecorderTest::SetUp();
        // The microphone is always authorized. The speech provider counts each call, so a test can
        // tell whether access was asked for, and returns the fixture's speechStatus.
        Permissions::setStatusProvidersForTesting([] { return AuthorizationStatus::authorized; }, [this] {
            ++authorizationRequests;
            return speechStatus;
        });
        defaults.set(QStringLiteral("LiveResultMode"), 1);
    }
    void TearDown() override {
        RecorderTest::TearDown();
        SpeechRecognizer::setFactoryForTesting({});
        // Restores the C locale that the language test changes.
        QLocale::setDefault(QLocale::c());
    }

    QUrl startLive() {
        // Passing true allows the live preview. The buffer handler logs "handler" into the same
        // trace as the request, so their order can be compared.
        const std::optional<QUrl> url = recorder->startRecording(std::nullopt, true, [this](const AudioBuffer&) {
            recognizer->trace.add(QStringLiteral("handler"));
        });
        EXPECT_TRUE(url);
        // drain runs the queued main-thread work, so the authorization answer has been handled by
        // the time this returns.
        drain();
        return url.value_or(QUrl());
    }

    std::shared_ptr<FakeRecognizer> recognizer;
    bool withoutRecognizer = false;
    std::atomic<int> authorizationRequests{0};
};

TEST_F(LivePreviewTest, AskedForOnlyWhenAllowedAndTheModeShowsLiveWords) {
    struct Case {
        int mode;
        bool allows;
        bool asks;
    };
    // Modes 1 and 2 ask for speech access when the start allows it; modes 0 and 3 don't. Mode 1
    // with allows false doesn't ask either.
    const Case cases[] = {{0, true, false}, {1, true, true}, {2, true, true}, {3, true, false}, {1, false, false}};
    for (const Case& c : cases) {
        defaults.set(QStringLiteral("LiveResultMode"), c.mode);
        authorizationRequests = 0;
        ASSERT_TRUE(recorder->startRecording(std::nullopt, c.allows, {}));
        drain();
        EXPECT_EQ(authorizationRequests > 0, c.asks) << "mode " << c.mode << " allows " << c.allows;
        EXPECT_EQ(recorder->hasLiveRecognitionRequest(), c.asks) << "mode " << c.mode;
        EXPECT_EQ(recorder->liveTranscript(), QString());
        recorder->stopRecording();
    }
}

TEST_F(LivePreviewTest, BuffersFeedTheRequestBeforeTheHandlerAndStopEndsIt) {
    startLive();
    ASSERT_EQ(recognizer->requests.size(), 1u);
    auto request = recognizer->requests.back();
    EXPECT_TRUE(request->options.shouldReportPartialResults);
    EXPECT_TRUE(request->options.requiresOnDeviceRecognition);
    ASSERT_TRUE(recorder->hasLiveRecognitionTask());

    engines.last()->deliver(makeBuffer(4096));
    engines.last()->deliver(makeBuffer(4096));
    // For each buffer the request receives it before the recording's handler, giving request,
    // handler, request, handler.
    EXPECT_EQ(recognizer->trace.events,
              (QStringList{"request", "handler", "request", "handler"}));

    // Stopping ends the request's audio and cancels the task, and then the recorder keeps neither.
    recorder->stopRecording();
    EXPECT_TRUE(request->ended);
    EXPECT_TRUE(recognizer->tasks.back()->cancelled);
    EXPECT_FALSE(recorder->hasLiveRecognitionRequest());
    EXPECT_FALSE(recorder->hasLiveRecognitionTask());
}

TEST_F(LivePreviewTest, ResultsSetTheLiveTextAndNoteSpeechOnlyForLettersMarksOrNumbers) {
    struct Case {
        QString text;
        bool speech;
    };
    // Only letters, combining marks and numbers count as speech; punctuation or whitespace alone
    // does not. The text itself is shown either way.
    const Case cases[] = {
        {QStringLiteral("... , ?!"), false},
        {QStringLiteral("   "), false},
        {QStringLiteral("hello there"), true},
        {QStringLiteral("こんにちは"), true},
        {QStringLiteral("\u0301"), true},  // a combining mark
        {QStringLiteral("42"), true},
    };
    for (const Case& c : cases) {
        const QUrl url = startLive();
        liveTexts.clear();
        recognizer->deliver(c.text);
        EXPECT_EQ(recorder->liveTranscript(), c.text);
        EXPECT_EQ(liveTexts, QStringList{c.text});
        EXPECT_EQ(recorder->captureIntegrityState().snapshot(url).speechWasObserved, c.speech) << c.text.toStdString();
        recorder->stopRecording();
        EXPECT_EQ(recorder->liveTranscript(), c.text) << "the last words stay until the next start";
    }
}

TEST_F(LivePreviewTest, ErrorsAndEmptyDeliveriesChangeNothing) {
    startLive();
    recognizer->deliver(QStringLiteral("kept"));
    // A handler call carrying only an error leaves the last text unchanged.
    recognizer->handlers.back()(std::nullopt, AppError{QStringLiteral("x"), 1, QStringLiteral("failed")});
    EXPECT_EQ(recorder->liveTranscript(), QStringLiteral("kept"));
    recorder->stopRecording();
}

// The recording stops before drain runs its queued answer. The answer then finds no recording and
// makes no request.
TEST_F(LivePreviewTest, StaleAuthorizationAnswersAreDropped) {
    // Answered after the recording stopped.
    ASSERT_TRUE(recorder->startRecording(std::nullopt, true, {}));
    recorder->stopRecording();
    drain();
    EXPECT_TRUE(recognizer->requests.empty());
    EXPECT_FALSE(recorder->hasLiveRecognitionRequest());

    // Answered for an earlier recording while a newer one runs: only the newer one's counts.
    ASSERT_TRUE(recorder->startRecording(std::nullopt, true, {}));
    recorder->stopRecording();
    ASSERT_TRUE(recorder->startRecording(std::nullopt, true, {}));
    drain();
    EXPECT_EQ(recognizer->requests.size(), 1u);
    recorder->stopRecording();
}

TEST_F(LivePreviewTest, ResultsOfAnEarlierRecordingNeverReachTheNextOne) {
    startLive();
    recorder->stopRecording();
    const QUrl second = startLive();
    // Index 0 is the first recording's handler; its words must neither show nor mark speech in the
    // second recording.
    recognizer->deliver(QStringLiteral("old words"), 0);
    EXPECT_EQ(recorder->liveTranscript(), QString());
    EXPECT_FALSE(recorder->captureIntegrityState().snapshot(second).speechWasObserved);
    recorder->stopRecording();
}

// Denied access makes no request. An unavailable recognizer makes neither request nor task, and
// the status stays the plain recording message.
TEST_F(LivePreviewTest, DeniedOrMissingRecognizerGivesNoWordsAndNoMessage) {
    speechStatus = AuthorizationStatus::denied;
    startLive();
    EXPECT_TRUE(recognizer->requests.empty());
    recorder->stopRecording();

    speechStatus = AuthorizationStatus::authorized;
    recognizer->available = false;
    startLive();
    EXPECT_FALSE(recorder->hasLiveRecognitionRequest());
    EXPECT_TRUE(recognizer->tasks.empty());
    EXPECT_EQ(recorder->liveTranscript(), QString());
    EXPECT_EQ(recorder->lastStatusMessage(), QStringLiteral("Recording from System Default Microphone."));
    recorder->stopRecording();
}

TEST_F(LivePreviewTest, NoOnDeviceRecognitionReportsTheLanguage) {
    // Without on-device recognition, the live text names the default locale's language and the
    // recording continues with no task.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    recognizer->onDevice = false;
    startLive();
    EXPECT_EQ(recorder->liveTranscript(),
              QStringLiteral("On-device recognition (PocketSphinx) is not available for Deutsch (Deutschland)."));
    EXPECT_EQ(recorder->lastStatusMessage(),
              QStringLiteral("Live on-device transcription is unavailable for the current language."));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(recognizer->tasks.empty());
    recorder->stopRecording();
}

TEST_F(LivePreviewTest, InterruptionLeavesTheRequestToThePipelinesStop) {
    startLive();
    // Five seconds put the change past the ignore window so it ends the recording. The request
    // survives until stopRecording ends it.
    clock = clock.addSecs(5);
    engines.last()->fireConfigurationChange();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(recorder->hasLiveRecognitionRequest());
    recorder->stopRecording();
    EXPECT_TRUE(recognizer->requests.back()->ended);
}

// Text set from another thread is queued: nothing is visible until drain runs the main-thread
// work, which then sets it and emits it once.
TEST_F(RecorderTest, LiveTextFromABackgroundThreadIsPublishedOnTheMainThread) {
    QThread* thread = QThread::create([this] { recorder->setLiveTranscript(QStringLiteral("from the cloud")); });
    thread->start();
    thread->wait();
    delete thread;
    EXPECT_EQ(recorder->liveTranscript(), QString());
    EXPECT_TRUE(liveTexts.isEmpty());
    drain();
    EXPECT_EQ(recorder->liveTranscript(), QStringLiteral("from the cloud"));
    EXPECT_EQ(liveTexts, QStringList{QStringLiteral("from the cloud")});
}

}  // namespace
