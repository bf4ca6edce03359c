/*
 * Exercises OfflineSpeechRecognizer::recognize, which checks permission, obtains a recognizer from
 * the factory seam, and starts a file task guarded by a time-out from the scheduler seam. It then
 * delivers exactly one completion on the main thread, or none once cancelled. The fixture installs
 * test Defaults and a ManualClock as the scheduler, and useRecognizer routes the factory to a
 * chosen recognizer. Completions records every call so tests can assert one completion or none.
 * Most cases drive a FakeSpeechRecognizer step by step and wait for posted work between steps,
 * while a few use PocketSphinx on synthesized speech. TearDown drains background work before it
 * removes any seam.
 */
#include "engines/local/OfflineSpeechRecognizer.h"
#include "fakes/FakeSpeechRecognizer.h"
#include "platform/Defaults.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "support/TestEnvironment.h"
#include "SpeechAudio.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Stands in for the main-queue clock: remembers each scheduled time-out so a test can
// read its length and fire it when it chooses.
class ManualClock {
public:
    // The returned closure captures this, so the clock must outlive every recognition that can
    // schedule through it; the lock lets the test poll count() while a recognition is scheduling.
    OfflineSpeechRecognizer::TimeoutScheduler scheduler() {
        return [this](double seconds, std::function<void()> block) {
            auto item = std::make_shared<WorkItem>(std::move(block));
            QMutexLocker locker(&m_mutex);
            m_items.push_back({seconds, item});
            return item;
        };
    }
    size_t count() {
        QMutexLocker locker(&m_mutex);
        return m_items.size();
    }
    // Call this only after something has been scheduled, because back() on an empty vector is
    // undefined.
    std::pair<double, std::shared_ptr<WorkItem>> last() {
        QMutexLocker locker(&m_mutex);
        return m_items.back();
    }
    // Runs the last time-out on the main thread, as the main queue would.
    void fire() { last().second->perform(); }

private:
    QMutex m_mutex;
    std::vector<std::pair<double, std::shared_ptr<WorkItem>>> m_items;
};

// Every completion call of one recognition.
struct Completions {
    std::vector<std::optional<OfflineSpeechTranscript>> transcripts;
    std::vector<std::optional<AppError>> errors;
    bool allOnMainThread = true;

    // The closure captures this, so a Completions must outlive the request it serves; transcripts
    // and errors are parallel, index i holding the i-th call, and allOnMainThread stays false once
    // any call arrives elsewhere.
    OfflineSpeechRecognizer::Completion completion() {
        return [this](const std::optional<OfflineSpeechTranscript>& transcript, const std::optional<AppError>& error) {
            allOnMainThread = allOnMainThread && MainQueue::isMainThread();
            transcripts.push_back(transcript);
            errors.push_back(error);
        };
    }
    size_t count() const { return transcripts.size(); }
    // The 120 s bound leaves room for real decoding by PocketSphinx.
    bool waitForOne() { return TestEnvironment::waitUntil([this] { return count() > 0; }, 120s); }
};

class OfflineSpeechRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::setStandardForTesting(&defaults);
        OfflineSpeechRecognizer::setTimeoutSchedulerForTesting(clock.scheduler());
    }
    void TearDown() override {
        TestEnvironment::waitForBackgroundWork();  // queued deliveries run while the seams still stand
        SpeechRecognizer::setFactoryForTesting({});
        Permissions::setStatusProvidersForTesting({}, {});
        OfflineSpeechRecognizer::setTimeoutSchedulerForTesting({});
        Defaults::setStandardForTesting(nullptr);
    }

    // Routes SpeechRecognizer::create() to `recognizer` and counts the calls.
    void useRecognizer(std::shared_ptr<SpeechRecognizer> recognizer) {
        SpeechRecognizer::setFactoryForTesting([this, recognizer](const QLocale&) {
            ++created;
            return recognizer;
        });
    }

    // Starts a recognition served by `fake` and waits until the fake has the file.
    std::shared_ptr<OfflineSpeechRecognitionRequest> startWithFake(FakeSpeechRecognizer& fake, Completions& completions,
                                                                   const QString& file = QStringLiteral("/nonexistent.wav")) {
        // Resetting fileRequests and noting the clock count make the wait require this request's
        // own file request and a new time-out, so the task and its time-out both exist before a
        // test sends results.
        fake.fileRequests = 0;
        const size_t scheduled = clock.count();
        auto request = OfflineSpeechRecognizer::recognize(file, completions.completion());
        // With the default nonexistent path the fake is never given real audio, and the time-out
        // scheduled is the 60 s used for unopenable files.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return fake.fileRequests > 0 && clock.count() > scheduled; }));
        return request;
    }

    QString silentFile(double seconds) {
        const QString file = dir.filePath(QStringLiteral("silence-%1.wav").arg(seconds));
        // sox writes silence at 8000 Hz mono of the given length; the length is part of the file
        // name, so different lengths never share a file.
        EXPECT_TRUE(SpeechAudio::run("sox", {"-n", "-r", "8000", "-c", "1", file, "trim", "0", QString::number(seconds)}));
        return file;
    }

    Defaults defaults;
    ManualClock clock;
    QTemporaryDir dir;
    // Counts factory calls since the last reset to 0; the permission cases expect it to stay 0.
    std::atomic<int> created{0};
};

TEST_F(OfflineSpeechRecognizerTest, RecognizesAFileOnTheDeviceOnceEvenWhenTheHandleIsDropped) {
    useRecognizer(std::make_shared<PocketSphinxRecognizer>(QLocale(QLocale::English), SpeechAudio::grammarModel()));
    const QString file = dir.filePath("command.wav");
    ASSERT_TRUE(SpeechAudio::speak("close the door please", file));

    Completions kept;
    auto request = OfflineSpeechRecognizer::recognize(file, kept.completion());
    ASSERT_TRUE(kept.waitForOne());
    ASSERT_TRUE(kept.transcripts[0].has_value());
    // Punctuation is asked for unless the setting says otherwise.
    EXPECT_EQ(kept.transcripts[0]->text.toStdString(), "Close the door please.");
    EXPECT_TRUE(kept.transcripts[0]->isComplete);
    EXPECT_TRUE(kept.allOnMainThread);
    // After a completion the request has released its task and its time-out item, and the
    // scheduled time-out was cancelled rather than left to fire.
    EXPECT_FALSE(request->hasTask());
    EXPECT_FALSE(request->hasTimeoutWorkItem());
    EXPECT_TRUE(clock.last().second->isCancelled());

    // The caller lets go of its handle at once: the recognition runs on and completes once.
    defaults.set("AutomaticPunctuation", false);
    Completions dropped;
    // No handle is kept; draining background work and then finding one call shows the recognition
    // finished exactly once.
    OfflineSpeechRecognizer::recognize(QUrl::fromLocalFile(file), dropped.completion());
    ASSERT_TRUE(dropped.waitForOne());
    ASSERT_TRUE(TestEnvironment::waitForBackgroundWork());
    ASSERT_EQ(dropped.count(), 1u);
    ASSERT_TRUE(dropped.transcripts[0].has_value());
    EXPECT_EQ(dropped.transcripts[0]->text.toStdString(), "close the door please");
}

TEST_F(OfflineSpeechRecognizerTest, SetUpFailuresGiveTheirErrorsOnTheMainThread) {
    auto fake = std::make_shared<FakeSpeechRecognizer>();
    const struct {
        const char* name;
        AuthorizationStatus status;
        bool hasRecognizer, available, onDevice;
        // Codes 1 to 4 cover permission, no recognizer for the locale, recognizer unavailable and
        // no on-device support; each fails before any file request.
        int code;
    } cases[] = {
        {"not determined", AuthorizationStatus::notDetermined, true, true, true, 1},
        {"denied", AuthorizationStatus::denied, true, true, true, 1},
        {"restricted", AuthorizationStatus::restricted, true, true, true, 1},
        {"no recognizer for the locale", AuthorizationStatus::authorized, false, true, true, 2},
        {"recognizer unavailable", AuthorizationStatus::authorized, true, false, true, 3},
        {"no on-device recognition", AuthorizationStatus::authorized, true, true, false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the second status provider is set, and it answers with the case's status.
        Permissions::setStatusProvidersForTesting({}, [status = c.status] { return status; });
        fake->available = c.available;
        fake->onDevice = c.onDevice;
        useRecognizer(c.hasRecognizer ? fake : nullptr);
        created = 0;
        Completions completions;
        auto request = OfflineSpeechRecognizer::recognize("/nonexistent.wav", completions.completion());
        ASSERT_TRUE(completions.waitForOne());
        ASSERT_TRUE(completions.errors[0].has_value());
        // The expected error carries the default locale's name, so recognize reports the current
        // locale.
        const AppError expected = OfflineSpeechRecognizer::error(c.code, QLocale().name());
        EXPECT_EQ(*completions.errors[0], expected);
        EXPECT_TRUE(completions.allOnMainThread);
        EXPECT_EQ(fake->fileRequests, 0);
        // Only a permission failure is checked to create no recognizer; the other failures need
        // the factory's answer first.
        if (c.code == 1) {
            EXPECT_EQ(created, 0);
        }
    }
    EXPECT_EQ(OfflineSpeechRecognizer::error(2, "en_US").description.toStdString(),
              "Speech recognizer is not supported for current locale (en_US).");
}

TEST_F(OfflineSpeechRecognizerTest, CancelBeforeThePermissionAnswerCreatesNothing) {
    auto fake = std::make_shared<FakeSpeechRecognizer>();
    useRecognizer(fake);
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<bool> asked{false};
    // The provider blocks until the promise is set, so the cancel below lands while the permission
    // question is still outstanding.
    Permissions::setStatusProvidersForTesting({}, [&asked, answered] {
        asked = true;
        answered.wait();
        return AuthorizationStatus::authorized;
    });
    Completions completions;
    auto request = OfflineSpeechRecognizer::recognize("/nonexistent.wav", completions.completion());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return asked.load(); }));
    request->cancel();
    answer.set_value();
    ASSERT_TRUE(TestEnvironment::waitForBackgroundWork());  // the answer has been handled
    // The permission answer came after cancel, so no recognizer was created and no completion was
    // made.
    EXPECT_EQ(created, 0);
    EXPECT_EQ(completions.count(), 0u);
}

TEST_F(OfflineSpeechRecognizerTest, CancelAfterAFinalResultWasQueuedSuppressesIt) {
    auto fake = std::make_shared<FakeSpeechRecognizer>();
    useRecognizer(fake);
    Completions completions;
    auto request = startWithFake(*fake, completions);
    fake->send("hello world", true);  // queues the delivery on the main queue
    request->cancel();
    request->cancel();  // a second cancel changes nothing
    EXPECT_TRUE(TestEnvironment::waitForPostedWork());
    EXPECT_EQ(completions.count(), 0u);

    // A cancel while recognizing cancels the task and the time-out.
    Completions second;
    // The first request was already cancelled, so this one starts with a new task and a new
    // time-out.
    request = startWithFake(*fake, second);
    auto task = fake->lastTask;
    auto timeout = clock.last().second;
    request->cancel();
    EXPECT_TRUE(task->isCancelled());
    EXPECT_TRUE(timeout->isCancelled());
    // Results and failures arriving after cancel are dropped, not delivered.
    fake->send("late words", false);
    fake->fail({"Recognizer", 7, "late failure"});
    EXPECT_TRUE(TestEnvironment::waitForPostedWork());
    EXPECT_EQ(second.count(), 0u);
}

TEST_F(OfflineSpeechRecognizerTest, MergesResultsAndEndsOnceByFinalErrorOrTimeOut) {
    const AppError recognizerError{"Recognizer", 1110, "No speech detected"};
    enum Action { partial, final, fail, timeout };
    struct Step {
        Action action;
        QString text = {};
        // By default every step covers 0 to 1 s; only the timeline case sets its own ranges.
        double start = 0, end = 1;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::optional<OfflineSpeechTranscript> transcript;
        std::optional<AppError> error;
        bool taskCancelled;
    } cases[] = {
        {"final result", {{partial, "hello"}, {final, "hello world"}}, OfflineSpeechTranscript{"hello world", true}, {}, false},
        {"final after a timeline reset", {{partial, "one two three", 0, 2}, {partial, "four five", 3, 4}, {final, "four five six", 3, 5}},
         OfflineSpeechTranscript{"one two three four five six", false}, {}, false},
        {"empty final without text", {{final, ""}}, OfflineSpeechTranscript{"", true}, {}, false},
        {"partials then an error", {{partial, "hello there"}, {fail}}, OfflineSpeechTranscript{"hello there", false}, {}, false},
        {"an error without text", {{fail}}, std::nullopt, recognizerError, false},
        {"time-out after partial text", {{partial, "so far"}, {timeout}}, OfflineSpeechTranscript{"so far", false}, {}, true},
        {"time-out without text", {{timeout}}, std::nullopt, OfflineSpeechRecognizer::error(5), true},
        {"a final after the time-out is ignored", {{partial, "so far"}, {timeout}, {final, "so far and more"}},
         OfflineSpeechTranscript{"so far", false}, {}, true},
        {"a time-out after the final is ignored", {{final, "done"}, {timeout}}, OfflineSpeechTranscript{"done", true}, {}, false},
        {"an error after the final is ignored", {{final, "done"}, {fail}}, OfflineSpeechTranscript{"done", true}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<FakeSpeechRecognizer>();
        useRecognizer(fake);
        Completions completions;
        auto request = startWithFake(*fake, completions);
        for (const Step& step : c.steps) {
            if (step.action == partial) fake->send(step.text, false, step.start, step.end);
            else if (step.action == final) fake->send(step.text, true, step.start, step.end);
            else if (step.action == fail) fake->fail(recognizerError);
            else clock.fire();
            ASSERT_TRUE(TestEnvironment::waitForPostedWork());  // each step is handled before the next
        }
        EXPECT_TRUE(TestEnvironment::waitForPostedWork());
        ASSERT_EQ(completions.count(), 1u);
        EXPECT_EQ(completions.transcripts[0], c.transcript);
        EXPECT_EQ(completions.errors[0], c.error);
        EXPECT_TRUE(completions.allOnMainThread);
        // The task ends up cancelled only in the cases that were ended by the time-out.
        EXPECT_EQ(fake->lastTask->isCancelled(), c.taskCancelled);
        EXPECT_FALSE(request->hasTask());
        EXPECT_FALSE(request->hasTimeoutWorkItem());
    }
}

TEST_F(OfflineSpeechRecognizerTest, HandsTheSettingsToTheRecognizer) {
    auto fake = std::make_shared<FakeSpeechRecognizer>();
    useRecognizer(fake);
    QStringList many;
    // 150 terms are stored, but only the first 100 reach the recognizer.
    for (int i = 0; i < 150; ++i) many.append(QStringLiteral("term%1").arg(i));
    const struct {
        const char* name;
        QVariant vocabulary, punctuation;
        QStringList expectedVocabulary;
        bool expectedPunctuation;
    } cases[] = {
        {"nothing stored", {}, {}, {}, true},
        {"150 terms and punctuation off", many, false, many.mid(0, 100), false},
        {"a few terms and punctuation on", QStringList{"Vellicor", "Murmelo"}, true, {"Vellicor", "Murmelo"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.set("CustomVocabulary", c.vocabulary);
        defaults.set("AutomaticPunctuation", c.punctuation);
        Completions completions;
        auto request = startWithFake(*fake, completions, "/recordings/dictation.wav");
        EXPECT_EQ(fake->lastOptions.contextualStrings, c.expectedVocabulary);
        EXPECT_EQ(fake->lastOptions.addsPunctuation, c.expectedPunctuation);
        EXPECT_TRUE(fake->lastOptions.requiresOnDeviceRecognition);
        EXPECT_TRUE(fake->lastOptions.shouldReportPartialResults);
        EXPECT_EQ(fake->lastPath, QStringLiteral("/recordings/dictation.wav"));
        EXPECT_EQ(clock.last().first, 60.0);  // the file cannot be opened
        // The fake is reused across cases, so each request is cancelled before the next one
        // starts.
        request->cancel();
    }
}

TEST_F(OfflineSpeechRecognizerTest, TimeOutGrowsWithTheRecording) {
    const struct {
        double seconds;
        double timeout;
    } cases[] = {{5, 60}, {10, 60}, {20, 90}, {100, 330}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_DOUBLE_EQ(OfflineSpeechRecognizer::timeoutSeconds(silentFile(c.seconds)), c.timeout);
    }
    QFile notAudio(dir.filePath("notes.wav"));
    ASSERT_TRUE(notAudio.open(QIODevice::WriteOnly));
    notAudio.write("not audio at all");
    notAudio.close();
    // A file that is not audio, or one that is missing, gets the 60 s floor.
    EXPECT_DOUBLE_EQ(OfflineSpeechRecognizer::timeoutSeconds(notAudio.fileName()), 60);
    EXPECT_DOUBLE_EQ(OfflineSpeechRecognizer::timeoutSeconds(dir.filePath("missing.wav")), 60);

    // The recognition schedules exactly that time-out.
    auto fake = std::make_shared<FakeSpeechRecognizer>();
    useRecognizer(fake);
    Completions completions;
    auto request = startWithFake(*fake, completions, silentFile(20));
    EXPECT_DOUBLE_EQ(clock.last().first, 90);
    request->cancel();
}

TEST_F(OfflineSpeechRecognizerTest, TimeOutStopsTheRealDecoder) {
    // The general model on six copies of the sentence keeps the decoder busy long enough for the
    // time-out to interrupt it.
    useRecognizer(std::make_shared<PocketSphinxRecognizer>(QLocale(QLocale::English), SpeechAudio::generalModel()));
    const QString sentence = dir.filePath("sentence.wav");
    ASSERT_TRUE(SpeechAudio::speak("a sentence long enough to keep the general model busy for some time", sentence));
    const QString file = dir.filePath("long.wav");
    ASSERT_TRUE(SpeechAudio::run("sox", {sentence, sentence, sentence, sentence, sentence, sentence, file}));
    Completions completions;
    auto request = OfflineSpeechRecognizer::recognize(file, completions.completion());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clock.count() > 0 && request->hasTask(); }));
    // No event marks the decoder partway through the audio; both outcomes below are checked.
    TestEnvironment::spin(500ms);
    clock.fire();
    // Firing the time-out delivers the completion before fire() returns.
    ASSERT_EQ(completions.count(), 1u);
    // Either the words heard so far, marked incomplete, or the time-out error.
    if (completions.transcripts[0]) {
        EXPECT_FALSE(completions.transcripts[0]->isComplete);
    } else {
        EXPECT_EQ(completions.errors[0], OfflineSpeechRecognizer::error(5));
    }
    // Once background work is drained, the decoder's later output still adds no second completion.
    ASSERT_TRUE(TestEnvironment::waitForBackgroundWork());
    EXPECT_EQ(completions.count(), 1u);
}

TEST_F(OfflineSpeechRecognizerTest, DescribesOnDeviceStatus) {
    // With no factory seam installed, this environment's own recognizer is expected to report
    // on-device support.
    EXPECT_EQ(OfflineSpeechRecognizer::onDeviceStatusDescription().toStdString(), "On-device recognition is available");
    auto fake = std::make_shared<FakeSpeechRecognizer>();
    useRecognizer(fake);
    fake->onDevice = false;
    EXPECT_EQ(OfflineSpeechRecognizer::onDeviceStatusDescription().toStdString(),
              "On-device recognition is not available for the current language");
    fake->available = false;
    // Unavailability outranks the missing on-device support in the description.
    EXPECT_TRUE(OfflineSpeechRecognizer::onDeviceStatusDescription().startsWith("Temporarily unavailable for "));
    useRecognizer(nullptr);
    const QString unavailable = OfflineSpeechRecognizer::onDeviceStatusDescription();
    EXPECT_TRUE(unavailable.startsWith("Unavailable for ")) << unavailable.toStdString();
    // With no recognizer at all, the description must carry more text after its prefix.
    EXPECT_GT(unavailable.size(), QString("Unavailable for ").size());
}

}  // namespace
