// The automation actions in this process against a loopback Gemini and OpenAI peer.
#include "CloudPeerTest.h"

#include "automation/AutomationActions.h"
#include "automation/AutomationArguments.h"
#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "engines/cloud/GeminiClient.h"
#include "fakes/MemorySecretStore.h"
#include "history/UsageTracker.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <limits>
#include <sys/stat.h>

namespace {

using Result = AutomationActions::Result;
// Made-up keys; the tests finish by checking that neither key reaches the log.
const QString kGeminiKey = QStringLiteral("AIzaActionKey-123");
const QString kOpenAIKey = QStringLiteral("sk-action-456");
// A speech recording from installed test data; the tests that need it skip when it is absent.
const QString kSpeech = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav");

// Wraps text in the candidates, content and parts shape from which the Gemini client reads its
// reply.
QByteArray geminiReply(const QString& text) {
    return QJsonDocument(QJsonObject{{"candidates", QJsonArray{QJsonObject{
                                                        {"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", text}}}}}}}}}})
        .toJson(QJsonDocument::Compact);
}

// Translation requests are told apart from transcription requests by their prompt text.
bool isTranslation(const RecordedRequest& request) { return request.body.contains("Translate the following"); }

class AutomationActionsTest : public CloudPeerTest {
protected:
    void SetUp() override {
        CloudPeerTest::SetUp();
        // The fixture's credential store, backed by the in-memory secrets, replaces the shared
        // one; TearDown restores null before the base class tears down.
        CredentialStore::setSharedForTesting(&credentials);
        UsageTracker::resetSessionUsageForTesting();
        // Gemini and OpenAI answer by what was asked; the translation names the languages.
        server->setHandler([this](const RecordedRequest& request) {
            // While each request is being answered, records the permission bits of every copy the
            // action has made in the folder, so the test can check that a copy exists during the
            // upload and is private.
            for (const QString& name : leftovers()) {
                struct stat info {};
                if (::stat(QFile::encodeName(folder() + QLatin1Char('/') + name).constData(), &info) == 0)
                    copyModes.append(info.st_mode & 07777);
            }
            // The OpenAI transcription path gets padded text, which the action is expected to
            // trim; every other request is treated as Gemini.
            if (request.target.startsWith("/v1/audio/transcriptions"))
                return ScriptedReply::json(200, QJsonDocument(QJsonObject{{"text", "  open ai words \n"}}).toJson());
            if (isTranslation(request))
                return translationFails ? ScriptedReply::json(503, "{}") : ScriptedReply::json(200, geminiReply("**French:**\nBonjour"));
            return ScriptedReply::json(200, geminiReply(QStringLiteral("\n gemini words here ")));
        });
    }
    void TearDown() override {
        CredentialStore::setSharedForTesting(nullptr);
        CloudPeerTest::TearDown();
    }
    void setKeys(const QString& gemini, const QString& openAI) {
        // Stored as given (the store itself trims what the key editor saves).
        if (!gemini.isEmpty()) secrets.add({CredentialStore::kService, "gemini", std::nullopt}, gemini.toUtf8());
        if (!openAI.isEmpty()) secrets.add({CredentialStore::kService, "openAI", std::nullopt}, openAI.toUtf8());
    }
    // Copies the sample under a name with a space in it; returns empty when the sample is missing,
    // which callers treat as a skip.
    QString speechFile() {
        if (!QFile::exists(kSpeech)) return {};
        const QString copy = folder() + QStringLiteral("/my take.wav");
        QFile::remove(copy);
        QFile::copy(kSpeech, copy);
        return copy;
    }
    Result transcribe(const QString& path) {
        std::optional<Result> result;
        int calls = 0;
        AutomationActions::transcribeAudioFile(path, [&](const Result& value) {
            result = value;
            ++calls;
        });
        // The on-device engine on real speech may take a minute and more on a busy machine.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(120)));
        // Also waits for background work, so the copy's removal and the history write are done
        // before the test inspects them.
        EXPECT_TRUE(TestEnvironment::waitForBackgroundWork());
        // Exactly one callback per run, whether it succeeds or fails.
        EXPECT_EQ(calls, 1);
        // A timeout yields a placeholder error instead of throwing, so the caller's next assertion
        // fails with a readable message.
        return result.value_or(Result(AppError{"test", -1, "no result"}));
    }
    Result translate(const QString& text, const QString& languages) {
        std::optional<Result> result;
        AutomationActions::translateText(text, languages, [&](const Result& value) { result = value; });
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
        return result.value_or(Result(AppError{"test", -1, "no result"}));
    }
    // Files the action left in the temporary folder (its copies).
    QStringList leftovers() const {
        QStringList names = QDir(folder()).entryList(QDir::Files);
        // The sample copy from speechFile is not one of the action's copies, so it is left out.
        names.removeAll(QStringLiteral("my take.wav"));
        return names;
    }

    MemorySecretStore secrets;
    CredentialStore credentials{&secrets};
    bool translationFails = false;
    QList<unsigned> copyModes;  // of the action's copies, seen while a request was answered
};

TEST_F(AutomationActionsTest, EachEngineIdRunsItsClientAndRecordsTheEntry) {
    const QString file = speechFile();
    if (file.isEmpty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    setKeys(kGeminiKey, kOpenAIKey);
    const double duration = AudioRecorder::audioFileDuration(QUrl::fromLocalFile(file));
    ASSERT_GT(duration, 1.0);
    const struct {
        int engine;
        const char* engineName;
        const char* text;
        double rate;
    } cases[] = {{0, "Gemini API", "gemini words here", 0.005}, {2, "Gemini API", "gemini words here", 0.005},
                 {4, "Gemini API", "gemini words here", 0.005}, {9, "Gemini API", "gemini words here", 0.005},
                 {3, "OpenAI API", "open ai words", 0.0045},     {5, "OpenAI API", "open ai words", 0.0045}};
    double totalCost = 0;
    int entries = 0;
    for (const auto& c : cases) {
        standard.set(QStringLiteral("TranscriptionEngine"), c.engine);
        int posted = 0;
        QObject context;
        // Counts the usage-updated notifications posted during this run; the observer is
        // registered with a context object local to this iteration.
        NotificationCenter::defaultCenter().addObserver(QLatin1String(UsageTracker::kUsageStatsUpdated), &context,
                                                        [&](const Notification&) { ++posted; });
        const Result result = transcribe(file);
        ASSERT_TRUE(std::holds_alternative<QString>(result)) << c.engine << " " << std::get<AppError>(result).description.toStdString();
        EXPECT_EQ(std::get<QString>(result), QLatin1String(c.text)) << c.engine;
        // value(0) is the newest entry, the one this run added.
        const HistoryItem item = UsageTracker::loadHistory().value(0);
        EXPECT_EQ(item.engine, QLatin1String(c.engineName)) << c.engine;
        EXPECT_EQ(item.text, QLatin1String(c.text));
        EXPECT_EQ(item.rawText, std::nullopt);
        EXPECT_EQ(item.translationText, std::nullopt);
        EXPECT_DOUBLE_EQ(item.duration, duration);
        EXPECT_DOUBLE_EQ(item.estimatedCost, duration / 60 * c.rate);
        // The word count is the number of space-separated words in the trimmed text, which is 3
        // for "gemini words here".
        EXPECT_EQ(item.wordCount, QString::fromLatin1(c.text).split(' ').size());
        EXPECT_EQ(posted, 1);
        totalCost += item.estimatedCost;
        ++entries;
        EXPECT_EQ(leftovers(), QStringList()) << "the copy is removed";
    }
    EXPECT_EQ(UsageTracker::loadHistory().size(), entries);
    // The handler adds one mode per request it sees, and each mode is 0600, so every run had
    // exactly one owner-only copy present during its upload.
    EXPECT_EQ(copyModes, QList<unsigned>(entries, 0600u)) << "one private copy per run";
    EXPECT_DOUBLE_EQ(standard.doubleValue(QStringLiteral("TotalEstimatedCost")), totalCost);
    EXPECT_DOUBLE_EQ(standard.doubleValue(QStringLiteral("TotalAudioDuration")), duration * entries);
    EXPECT_DOUBLE_EQ(standard.doubleValue(QStringLiteral("LastAudioDuration")), duration);
    // LastWordCount comes from the final case, OpenAI's three words.
    EXPECT_EQ(standard.integer(QStringLiteral("LastWordCount")), 3);
    // The copy is named by the source's own extension.
    const RecordedRequest openAIRequest = server->requests().last();
    EXPECT_TRUE(openAIRequest.body.contains("filename=\"")) << "a multipart upload";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("filename=\"[0-9A-F-]{36}\\.wav\""))
                    .match(QString::fromLatin1(openAIRequest.body.left(4096)))
                    .hasMatch());
    expectLogFreeOf({kGeminiKey, kOpenAIKey, "gemini words", "open ai words"});
}

TEST_F(AutomationActionsTest, MissingKeysAndEngineErrorsFailWithoutRecordingAnything) {
    const QString file = speechFile();
    if (file.isEmpty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const struct {
        const char* name;
        int engine;
        QString geminiKey, openAIKey;
        int code;
        const char* description;
    } cases[] = {
        {"Gemini without a key", 0, {}, kOpenAIKey, 1, "Gemini API Key is missing. Configure it in The Vellicor."},
        {"OpenAI with a key of spaces", 3, kGeminiKey, QStringLiteral("   "), 1,
         "OpenAI API Key is missing. Configure it in The Vellicor."},
        {"OpenAI without a key", 5, kGeminiKey, {}, 1, "OpenAI API Key is missing. Configure it in The Vellicor."},
    };
    for (const auto& c : cases) {
        // Assigned in place, so credentials keeps pointing at the same store while each case
        // starts with only its own keys.
        secrets = MemorySecretStore();
        setKeys(c.geminiKey, c.openAIKey);
        standard.set(QStringLiteral("TranscriptionEngine"), c.engine);
        const Result result = transcribe(file);
        ASSERT_TRUE(std::holds_alternative<AppError>(result)) << c.name;
        EXPECT_EQ(std::get<AppError>(result), (AppError{"AppIntent", c.code, QLatin1String(c.description)})) << c.name;
    }
    // Missing keys fail before any request is sent.
    EXPECT_EQ(server->requestCount(), 0);

    // An engine's own error reaches the caller unchanged.
    secrets = MemorySecretStore();
    setKeys(kGeminiKey, {});
    standard.set(QStringLiteral("TranscriptionEngine"), 0);
    // Replaces the fixture's handler, so every Gemini call fails with a 400 whose message must
    // reach the returned error.
    server->setHandler([](const RecordedRequest&) { return ScriptedReply::json(400, R"({"error":{"message":"Bad audio"}})"); });
    const Result failed = transcribe(file);
    ASSERT_TRUE(std::holds_alternative<AppError>(failed));
    EXPECT_EQ(std::get<AppError>(failed).domain, QStringLiteral("GeminiClient"));
    EXPECT_TRUE(std::get<AppError>(failed).description.contains(QStringLiteral("Bad audio")))
        << std::get<AppError>(failed).description.toStdString();

    // A file that cannot be read: its own error.
    const Result unreadable = transcribe(folder() + QStringLiteral("/missing.wav"));
    ASSERT_TRUE(std::holds_alternative<AppError>(unreadable));
    // The error names only the file, not the folder it is in.
    EXPECT_EQ(std::get<AppError>(unreadable).description, QStringLiteral("missing.wav: No such file or directory"));
    const Result folderGiven = transcribe(folder());
    ASSERT_TRUE(std::holds_alternative<AppError>(folderGiven)) << "a folder is not copied";

    // None of the failures left a history entry or a stored total.
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
    EXPECT_FALSE(standard.hasStoredValue(QStringLiteral("TotalEstimatedCost")));
    EXPECT_EQ(leftovers(), QStringList()) << "every copy is removed, a failed one too";
}

// Only a regular file no larger than the engines take is copied: a device or a pipe would
// fill the temporary folder, or wait for ever.
TEST_F(AutomationActionsTest, RefusesWhatIsNoRegularFileAndFilesTooLargeForTheEngines) {
    setKeys(kGeminiKey, {});
    standard.set(QStringLiteral("TranscriptionEngine"), 0);
    ASSERT_TRUE(QDir(folder()).mkpath(QStringLiteral("inputs")));
    const QString pipe = folder() + QStringLiteral("/inputs/pipe.wav");
    // A named pipe: reading it would block until a writer appears.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString huge = folder() + QStringLiteral("/inputs/huge.wav");
    {
        QFile file(huge);  // sparse: takes no room on disk
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the limit is enough to be refused.
        ASSERT_TRUE(file.resize(AutomationActions::kLargestAudioFileBytes + 1));
    }
    const struct {
        QString path;
        QString description;
    } cases[] = {
        {QStringLiteral("/dev/zero"), QStringLiteral("zero: Not a regular file. Choose an audio or video file.")},
        {pipe, QStringLiteral("pipe.wav: Not a regular file. Choose an audio or video file.")},
        {huge, QStringLiteral("huge.wav: The file is larger than 2 GB, the most this action takes (the limit of "
                             "Gemini's file upload).")},
    };
    for (const auto& c : cases) {
        const Result result = transcribe(c.path);
        ASSERT_TRUE(std::holds_alternative<AppError>(result)) << c.path.toStdString();
        EXPECT_EQ(std::get<AppError>(result).description, c.description);
        EXPECT_EQ(leftovers(), QStringList()) << "no copy is left behind";
    }
    // All three inputs are refused before any request is sent.
    EXPECT_EQ(server->requestCount(), 0);
    EXPECT_TRUE(UsageTracker::loadHistory().isEmpty());
}

// The running word total stops at the largest number rather than wrapping round.
TEST_F(AutomationActionsTest, TheWordTotalSaturates) {
    const QString file = speechFile();
    if (file.isEmpty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    setKeys(kGeminiKey, {});
    standard.set(QStringLiteral("TranscriptionEngine"), 0);
    // One below the largest qint64: adding this run's three words would overflow, so the total
    // must stop at the maximum instead.
    standard.set(QStringLiteral("TotalWordCount"), std::numeric_limits<qint64>::max() - 1);
    const Result result = transcribe(file);
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    EXPECT_EQ(standard.integer(QStringLiteral("TotalWordCount")), std::numeric_limits<qint64>::max());
}

TEST_F(AutomationActionsTest, TranslatesIntoTheChosenLanguagesOnlyWhenItCan) {
    const QString file = speechFile();
    if (file.isEmpty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    standard.set(QStringLiteral("SelectedTargetLanguages"), QStringList{QStringLiteral("French")});

    // Gemini: the translation is the result; the entry keeps both.
    setKeys(kGeminiKey, kOpenAIKey);
    standard.set(QStringLiteral("TranscriptionEngine"), 0);
    // With a target language and a Gemini key, the action returns the translation, not the
    // transcript.
    EXPECT_EQ(std::get<QString>(transcribe(file)), QStringLiteral("**French:**\nBonjour"));
    HistoryItem item = UsageTracker::loadHistory().value(0);
    EXPECT_EQ(item.text, QStringLiteral("gemini words here"));
    EXPECT_EQ(item.translationText, QStringLiteral("**French:**\nBonjour"));
    EXPECT_EQ(item.targetLanguages, QStringList{QStringLiteral("French")});
    EXPECT_EQ(item.wordCount, 3) << "words of the transcript, not of the translation";

    // A translation that fails for every model: the transcript, the languages kept.
    translationFails = true;
    // When translation fails, the transcript is returned and the entry keeps no translation.
    EXPECT_EQ(std::get<QString>(transcribe(file)), QStringLiteral("gemini words here"));
    item = UsageTracker::loadHistory().value(0);
    EXPECT_EQ(item.translationText, std::nullopt);
    EXPECT_EQ(item.targetLanguages, QStringList{QStringLiteral("French")});

    // OpenAI without a Gemini key: no translation is tried.
    secrets = MemorySecretStore();
    setKeys({}, kOpenAIKey);
    standard.set(QStringLiteral("TranscriptionEngine"), 3);
    const int before = server->requestCount();
    EXPECT_EQ(std::get<QString>(transcribe(file)), QStringLiteral("open ai words"));
    // Exactly one more request, the transcription, so no translation was tried.
    EXPECT_EQ(server->requestCount(), before + 1);
    EXPECT_TRUE(UsageTracker::loadHistory().value(0).targetLanguages.isEmpty());
}

TEST_F(AutomationActionsTest, TheOnDeviceEngineNeedsNoKeyAndNeverTranslates) {
    const QString file = speechFile();
    if (file.isEmpty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    // Engine 1 runs on the device: no keys are set and no request is sent.
    standard.set(QStringLiteral("TranscriptionEngine"), 1);
    standard.set(QStringLiteral("SelectedTargetLanguages"), QStringList{QStringLiteral("French")});
    const Result result = transcribe(file);
    ASSERT_TRUE(std::holds_alternative<QString>(result)) << std::get<AppError>(result).description.toStdString();
    EXPECT_FALSE(std::get<QString>(result).isEmpty());
    const HistoryItem item = UsageTracker::loadHistory().value(0);
    EXPECT_EQ(item.engine, QStringLiteral("Apple Speech"));
    EXPECT_EQ(item.estimatedCost, 0.0);
    EXPECT_TRUE(item.targetLanguages.isEmpty());
    EXPECT_EQ(server->requestCount(), 0);
}

TEST_F(AutomationActionsTest, ADictationInFlightOnTheSharedClientIsLeftUntouched) {
    const QString file = speechFile();
    if (file.isEmpty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    setKeys(kGeminiKey, {});
    standard.set(QStringLiteral("TranscriptionEngine"), 0);
    // The dictation's request is answered late, after the action has finished.
    bool first = true;
    server->setHandler([&](const RecordedRequest&) {
        ScriptedReply reply = ScriptedReply::json(200, geminiReply(first ? QStringLiteral("dictation") : QStringLiteral("action")));
        if (first) reply.delayMilliseconds = 1500;
        first = false;
        return reply;
    });
    Delivered<GeminiClient::Result> dictation;
    // Starts a dictation on the shared Gemini client before the action runs.
    GeminiClient::shared().transcribe(QUrl::fromLocalFile(file), kGeminiKey, true, dictation.callback());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server->requestCount() == 1; }));
    // The action gets its own answer, and afterwards the dictation still gets its own, so the
    // action neither cancelled nor took over the shared client's request.
    EXPECT_EQ(std::get<QString>(transcribe(file)), QStringLiteral("action"));
    ASSERT_TRUE(dictation.wait());
    ASSERT_TRUE(dictation.value().isSuccess()) << dictation.value().error().errorDescription().toStdString();
    EXPECT_EQ(dictation.value().text(), QStringLiteral("dictation"));
}

TEST_F(AutomationActionsTest, TranslateTextChecksTheKeyThenTheLanguages) {
    const struct {
        const char* text;
        QStringList languages;
    } splits[] = {{"Spanish, French", {"Spanish", "French"}},
                  {"Spanish, French, ", {"Spanish", "French", ""}},
                  {",,Spanish,", {"Spanish"}},
                  {", ,", {""}},
                  {",,,", {}},
                  {"", {}}};
    for (const auto& s : splits)
        EXPECT_EQ(AutomationArguments::splitTargetLanguages(QLatin1String(s.text)), s.languages) << s.text;

    // Without a key, even ",," (no languages) fails with code 1 rather than code 2.
    EXPECT_EQ(std::get<AppError>(translate(QStringLiteral("Hallo"), QStringLiteral(",,"))),
              (AppError{"AppIntent", 1, "Gemini API Key is missing. Configure it in The Vellicor."}))
        << "the key is tested first";
    setKeys(kGeminiKey, {});
    // With a key, ",,," splits to no languages and gives code 2.
    EXPECT_EQ(std::get<AppError>(translate(QStringLiteral("Hallo"), QStringLiteral(",,,"))),
              (AppError{"AppIntent", 2, "No target languages specified."}));
    EXPECT_EQ(std::get<QString>(translate(QStringLiteral("Hallo"), QStringLiteral("French"))),
              QStringLiteral("**French:**\nBonjour"));
    translationFails = true;
    const QString odd = QStringLiteral("  Grüße\n\"quoted\" -n ");
    // When translation fails, the original text comes back unchanged, with its spaces, quotes and
    // newline.
    EXPECT_EQ(std::get<QString>(translate(odd, QStringLiteral("French"))), odd) << "the text, byte for byte";
    expectLogFreeOf({kGeminiKey, "Grüße", "Bonjour"});
}

TEST_F(AutomationActionsTest, UsageSummaryHasFourLinesFromTheTotalsAndTheHistory) {
    // With nothing stored, every figure is zero.
    EXPECT_EQ(AutomationActions::usageSummary(),
              QStringLiteral("Total Transcriptions: 0\nTotal Words: 0\nTotal Duration: 0s\nEstimated Cost: $0.0000"));
    standard.set(QStringLiteral("TotalWordCount"), 4321);
    standard.set(QStringLiteral("TotalAudioDuration"), 59.9);
    // 59.9 s shows as 59s, so the duration is cut off rather than rounded; 0.00049 shows as
    // $0.0005 at four decimals.
    standard.set(QStringLiteral("TotalEstimatedCost"), 0.00049);
    QList<HistoryItem> history;
    for (int i = 0; i < 100; ++i) {
        HistoryItem item;
        item.id = QUuid::createUuid();
        item.date = QDateTime::currentDateTime();
        item.engine = QStringLiteral("Gemini API");
        history.append(item);
    }
    // The transcription count comes from the 100 history entries, since no such total is stored.
    UsageTracker::saveHistory(history);
    EXPECT_EQ(AutomationActions::usageSummary(),
              QStringLiteral("Total Transcriptions: 100\nTotal Words: 4321\nTotal Duration: 59s\nEstimated Cost: $0.0005"));
}

TEST(AudioFileDuration, MeasuresTheAudioTrackOfAVideo) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    QProcess make;
    make.start(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=2", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", video});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    // The video's audio track is 2 s long, and the measured duration must fall within 0.1 s of
    // that.
    EXPECT_NEAR(AudioRecorder::audioFileDuration(QUrl::fromLocalFile(video)), 2.0, 0.1);
}

}  // namespace
