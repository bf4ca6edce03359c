/*
 * Exercises the PocketSphinx-backed recognizer end to end on real audio. It covers file
 * recognition under a grammar model and a general model, punctuation and vocabulary, bad input,
 * cancellation, live buffer requests and the lookup of installed language models. Speech is
 * synthesized by SpeechAudio into a per-test temporary directory and reshaped with sox. Every task
 * reports through a Deliveries handler, which records each result or error, whether it arrived on
 * the main thread, and any delivery after the end. The decoding thread sends no signal when it
 * stops, so tests wait for the end and then spin the event loop a little longer to catch late
 * deliveries.
 */
#include "platform/linux/PocketSphinxDecoder.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "platform/AudioFileReader.h"
#include "platform/MainQueue.h"
#include "support/TestEnvironment.h"
#include "SpeechAudio.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Everything one task delivered, and on which thread.
struct Deliveries {
    std::vector<SpeechRecognitionResult> partials;
    std::optional<SpeechRecognitionResult> final;
    std::optional<AppError> error;
    int afterEnd = 0;  // deliveries after the final result or the error
    // Cleared by the first delivery made off the main thread.
    bool allOnMainThread = true;

    // The returned handler writes into this object through the captured pointer. An error takes
    // precedence over a result passed in the same call. A result with isFinal set is the final
    // one; any other result is a partial.
    SpeechRecognizer::ResultHandler handler() {
        return [this](const std::optional<SpeechRecognitionResult>& result, const std::optional<AppError>& failure) {
            allOnMainThread = allOnMainThread && MainQueue::isMainThread();
            // Checked before storing, so a second final or error after the first is counted too.
            if (ended()) ++afterEnd;
            if (failure) error = failure;
            else if (result && result->isFinal) final = result;
            else if (result) partials.push_back(*result);
        };
    }
    bool ended() const { return final.has_value() || error.has_value(); }
    // Waits up to 120 s for a final result or an error.
    bool waitForEnd() { return TestEnvironment::waitUntil([this] { return ended(); }, 120s); }
};

class PocketSphinxRecognizerTest : public ::testing::Test {
protected:
    // Holds every file a test creates and is removed with the fixture.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // Synthesizes text to a WAV file in the temporary directory. A failed synthesis is only an
    // EXPECT, so the test goes on and fails where the file is used.
    QString spoken(const QString& name, const QString& text) {
        const QString file = path(name);
        EXPECT_TRUE(SpeechAudio::speak(text, file));
        return file;
    }

    // Builds an English recognizer over the grammar model that SpeechAudio provides; the
    // exact-text expectations of several tests rest on it.
    static std::shared_ptr<PocketSphinxRecognizer> grammarRecognizer() {
        return std::make_shared<PocketSphinxRecognizer>(QLocale(QLocale::English), SpeechAudio::grammarModel());
    }

    // Holds the task until the end arrives, then keeps spinning for 50 ms so a late delivery is
    // counted in afterEnd.
    Deliveries recognizeFile(SpeechRecognizer& recognizer, const QString& file, SpeechRequestOptions options = {}) {
        Deliveries deliveries;
        auto task = recognizer.recognizeFile(file, options, deliveries.handler());
        EXPECT_TRUE(deliveries.waitForEnd()) << file.toStdString();
        // The decoding thread says nothing when it ends: a pause gives a delivery after the
        // last one the time to come.
        TestEnvironment::spin(50ms);
        return deliveries;
    }
};

// The same utterance, converted to higher rates and more channels, must decode to the same four
// words each time.
TEST_F(PocketSphinxRecognizerTest, RecognizesSpeechExactlyUnderAGrammarAtAnyRateAndChannelCount) {
    const QString original = spoken("command.wav", "open the window please");
    const struct {
        const char* name;
        QStringList effects;
    } cases[] = {
        {"as spoken, 22.05 kHz", {}},
        {"stereo 44.1 kHz", {"-r", "44100", "-c", "2"}},
        {"96 kHz", {"-r", "96000"}},
        {"6 channels at 48 kHz", {"-r", "48000", "-c", "6"}},
    };
    auto recognizer = grammarRecognizer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString file = original;
        if (!c.effects.isEmpty()) {
            // Converted files are named after the case; for example "96 kHz" becomes 96-kHz.wav.
            file = path(QString::fromLatin1(c.name).replace(' ', '-') + ".wav");
            ASSERT_TRUE(SpeechAudio::convert(original, file, c.effects));
        }
        const Deliveries deliveries = recognizeFile(*recognizer, file);
        // On failure, prints the error's description if there is one.
        ASSERT_TRUE(deliveries.final.has_value()) << (deliveries.error ? deliveries.error->description.toStdString() : "");
        EXPECT_EQ(deliveries.final->formattedString.toStdString(), "open the window please");
        EXPECT_TRUE(deliveries.allOnMainThread);
        EXPECT_EQ(deliveries.afterEnd, 0);
        // One segment per word, in order, within the file.
        ASSERT_EQ(deliveries.final->segments.size(), 4u);
        for (size_t i = 1; i < deliveries.final->segments.size(); ++i)
            EXPECT_GT(deliveries.final->segments[i].timestamp, deliveries.final->segments[i - 1].timestamp);
        EXPECT_LT(deliveries.final->segments.back().timestamp, 1.6);
    }
}

TEST_F(PocketSphinxRecognizerTest, NarrowBandSpeechStillGivesWords) {
    // 8 kHz audio lacks the upper half of the band the acoustic model listens to: under a
    // strict grammar nothing fits, but the general model still hears words.
    const QString narrow = path("narrow.wav");
    ASSERT_TRUE(SpeechAudio::convert(spoken("wide.wav", "open the window please"), narrow, {"-r", "8000"}));
    // forLocale picks the general model for the locale, not the grammar one.
    auto recognizer = PocketSphinxRecognizer::forLocale(QLocale(QLocale::English));
    const Deliveries deliveries = recognizeFile(*recognizer, narrow);
    ASSERT_TRUE(deliveries.final.has_value());
    EXPECT_FALSE(deliveries.final->formattedString.isEmpty());
}

TEST_F(PocketSphinxRecognizerTest, PunctuationAndVocabularyShapeTheText) {
    const QString first = spoken("first.wav", "turn on bluetooth");
    const QString pause = path("pause.wav");
    const QString second = spoken("second.wav", "stop the recording");
    // sox -n makes 1.5 s of silence at 22050 Hz mono, the format of the synthesized files (the "as
    // spoken, 22.05 kHz" case above), so the three files can be joined end to end.
    ASSERT_TRUE(SpeechAudio::run("sox", {"-n", "-r", "22050", "-c", "1", pause, "trim", "0", "1.5"}));
    const QString both = path("both.wav");
    // Concatenates speech, pause and speech into one file.
    ASSERT_TRUE(SpeechAudio::run("sox", {first, pause, second, both}));

    auto recognizer = grammarRecognizer();
    SpeechRequestOptions options;
    // With punctuation on, the pause is expected to end a sentence, and each sentence to start
    // with a capital.
    options.addsPunctuation = true;
    options.contextualStrings = {"Bluetooth", "Kubernetes"};
    const Deliveries punctuated = recognizeFile(*recognizer, both, options);
    ASSERT_TRUE(punctuated.final.has_value());
    // Each pause ends a sentence; the vocabulary term keeps its capital.
    EXPECT_EQ(punctuated.final->formattedString.toStdString(), "Turn on Bluetooth. Stop the recording.");

    // Without options the same audio comes out lowercased and unpunctuated, the vocabulary term
    // included.
    const Deliveries plain = recognizeFile(*recognizer, both);
    ASSERT_TRUE(plain.final.has_value());
    EXPECT_EQ(plain.final->formattedString.toStdString(), "turn on bluetooth stop the recording");
}

TEST_F(PocketSphinxRecognizerTest, VocabularyAddsWordsTheLanguageModelLacks) {
    QString message;
    // create reports why it failed through message, which is printed if no decoder is made.
    auto decoder = PocketSphinxDecoder::create(SpeechAudio::generalModel(), &message);
    ASSERT_TRUE(decoder) << message.toStdString();
    // "bluetooth" is in the dictionary but not in the language model; "hello" is in both;
    // "kubernetes" has no pronunciation and cannot be added.
    EXPECT_EQ(decoder->useVocabulary({"Bluetooth", "hello", "Kubernetes cluster"}), QStringList{"bluetooth"});
    // Adding a word to the language model is expected to set searchWasExtended.
    EXPECT_TRUE(decoder->searchWasExtended());
}

TEST_F(PocketSphinxRecognizerTest, GeneralModelRecognizesSyntheticAndHumanSpeech) {
    auto recognizer = PocketSphinxRecognizer::forLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(recognizer);
    const QString synthetic = spoken("sentence.wav", "the weather is nice today and we are going to the park");
    const Deliveries espeak = recognizeFile(*recognizer, synthetic);
    ASSERT_TRUE(espeak.final.has_value());
    EXPECT_FALSE(espeak.final->formattedString.trimmed().isEmpty());

    // Real human speech: "he was not an ill disposed young man".
    const QString human = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";
    ASSERT_TRUE(QFile::exists(human));
    const Deliveries librivox = recognizeFile(*recognizer, human);
    ASSERT_TRUE(librivox.final.has_value());
    const QStringList words = librivox.final->formattedString.split(' ', Qt::SkipEmptyParts);
    int known = 0;
    for (const char* reference : {"he", "was", "not", "an", "ill", "disposed", "young", "man"})
        known += words.contains(QLatin1String(reference)) ? 1 : 0;
    // Half of the eight reference words is enough, allowing for imperfect recognition of human
    // speech.
    EXPECT_GE(known, 4) << librivox.final->formattedString.toStdString();
}

TEST_F(PocketSphinxRecognizerTest, BadInputEndsWithAnErrorOrAResult) {
    // Opening a QFile for writing creates a zero-byte file; the temporary QFile is destroyed at
    // once.
    QFile(path("empty.wav")).open(QIODevice::WriteOnly);
    QFile text(path("notes.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // Fifty repeats of a text line give a .wav file with no audio in it.
    text.write(QByteArray("These are plain notes, not audio at all.\n").repeated(50));
    text.close();
    const QString spokenFile = spoken("truncate-me.wav", "close the door");
    QFile full(spokenFile);
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    QFile truncated(path("truncated.wav"));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(full.read(full.size() / 2));  // the header still claims the full length
    truncated.close();
    const QString headerOnly = path("header-only.wav");
    // Created empty here, then filled below through a second QFile.
    QFile(headerOnly).open(QIODevice::WriteOnly);
    {
        QFile out(headerOnly);
        full.seek(0);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Copies only the first 44 bytes, the size of a canonical PCM WAV header, with nothing
        // after them.
        out.write(full.read(44));
    }
    const QString silence = path("silence.wav");
    // Ten minutes of silence at 8 kHz mono.
    ASSERT_TRUE(SpeechAudio::run("sox", {"-n", "-r", "8000", "-c", "1", silence, "trim", "0", "600"}));

    const struct {
        const char* name;
        QString file;
        bool expectsError;
        QString text;  // of the final result
    } cases[] = {
        {"0-byte file", path("empty.wav"), true, {}},
        {"not audio", path("notes.wav"), true, {}},
        {"missing file", path("missing.wav"), true, {}},
        {"header only", headerOnly, false, {}},
        {"truncated WAV", path("truncated.wav"), false, {}},
        {"ten minutes of silence", silence, false, {}},
    };
    // Files that cannot be read end with an error in the reader's domain. Readable files with no
    // speech end with an empty final result.
    auto recognizer = grammarRecognizer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Deliveries deliveries = recognizeFile(*recognizer, c.file);
        EXPECT_EQ(deliveries.error.has_value(), c.expectsError);
        if (deliveries.error) {
            EXPECT_EQ(deliveries.error->domain, QString::fromLatin1(AudioFileReader::kErrorDomain));
        }
        if (c.expectsError) continue;
        ASSERT_TRUE(deliveries.final.has_value());
        // The truncated file keeps part of the spoken command, so for it only the presence of a
        // final result is checked.
        if (QString(c.name) != "truncated WAV") {
            EXPECT_EQ(deliveries.final->formattedString.toStdString(), c.text.toStdString());
        }
    }
}

TEST_F(PocketSphinxRecognizerTest, CancelStopsDeliveriesAtOnce) {
    auto recognizer = PocketSphinxRecognizer::forLocale(QLocale(QLocale::English));
    ASSERT_TRUE(recognizer);
    const QString sentence = spoken("long.wav", "this sentence is long enough to keep the decoder busy for a while");
    const QString longFile = path("repeated.wav");
    // Four copies of the sentence keep decoding going long enough to cancel it in the middle.
    ASSERT_TRUE(SpeechAudio::run("sox", {sentence, sentence, sentence, sentence, longFile}));

    // Cancelled while decoding: nothing at all after cancel() returns, from the main thread
    // or from another one.
    for (const bool fromAnotherThread : {false, true}) {
        SCOPED_TRACE(fromAnotherThread ? "cancelled from another thread" : "cancelled on the main thread");
        Deliveries deliveries;
        auto task = recognizer->recognizeFile(longFile, {}, deliveries.handler());
        // Waits for a first partial so the cancel lands while decoding is under way.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !deliveries.partials.empty(); }, 60s));
        const size_t seen = deliveries.partials.size();
        // The lambda holds its own copy of the task pointer, and join makes the cancel return
        // before the checks run.
        if (fromAnotherThread) std::thread([task] { task->cancel(); }).join();
        else task->cancel();
        EXPECT_TRUE(task->isCancelled());
        // The decoding thread says nothing when it stops: the pause gives a delivery that
        // ignored the cancel the time to come.
        TestEnvironment::spin(1500ms);
        // No partial may arrive after the count taken before cancel, and neither a final result
        // nor an error.
        EXPECT_EQ(deliveries.partials.size(), seen);
        EXPECT_FALSE(deliveries.ended());
    }

    // A handler may cancel its own task.
    Deliveries deliveries;
    std::shared_ptr<SpeechRecognitionTask> task;
    int calls = 0;
    // The handler captures task by reference and cancels it on its first call; exactly one call is
    // expected.
    task = recognizer->recognizeFile(longFile, {}, [&](const auto&, const auto&) {
        ++calls;
        task->cancel();
    });
    TestEnvironment::waitUntil([&] { return calls > 0; }, 60s);
    TestEnvironment::spin(1000ms);  // as above: nothing says that the decoding thread stopped
    EXPECT_EQ(calls, 1);
}

TEST_F(PocketSphinxRecognizerTest, LiveBuffersGivePartialsThenTheFinalText) {
    const QString file = spoken("live.wav", "open the browser please");
    // The tap's view: blocks of 2048 frames at the file's own rate, appended from another thread.
    AppError error;
    const auto audio = AudioFileReader::read(file, 0, 0, &error);
    ASSERT_TRUE(audio.has_value()) << error.description.toStdString();

    auto recognizer = grammarRecognizer();
    auto request = recognizer->makeBufferRequest();
    request->options.addsPunctuation = true;
    Deliveries deliveries;
    auto task = recognizer->recognize(request, deliveries.handler());
    std::thread tap([&] {
        // Samples are interleaved, so frame f starts at index f * channels. A block of 2048 stereo
        // frames is 4096 floats, and the last block takes only the frames left.
        const int channels = audio->format.channelCount;
        for (qint64 frame = 0; frame < audio->frameCount(); frame += 2048) {
            AudioBuffer buffer;
            buffer.format = audio->format;
            buffer.frameCount = int(std::min<qint64>(2048, audio->frameCount() - frame));
            buffer.samples.assign(audio->samples.begin() + frame * channels,
                                  audio->samples.begin() + (frame + buffer.frameCount) * channels);
            request->append(buffer);
        }
        // Trailing silence from a microphone in another format, as after a device change.
        AudioBuffer silence{{48000, 2}, 48000, std::vector<float>(96000, 0.0f)};
        request->append(silence);
    });
    tap.join();
    // Partials arrive while the request is still open, and no end comes before endAudio.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !deliveries.partials.empty(); }, 60s));
    EXPECT_FALSE(deliveries.ended());
    request->endAudio();
    ASSERT_TRUE(deliveries.waitForEnd());
    ASSERT_TRUE(deliveries.final.has_value());
    // With punctuation on, the text gets a capital first letter and a closing period; the last
    // partial already carries the capital.
    EXPECT_EQ(deliveries.final->formattedString.toStdString(), "Open the browser please.");
    EXPECT_TRUE(deliveries.partials.back().formattedString.startsWith(QStringLiteral("Open the")));
    EXPECT_TRUE(deliveries.allOnMainThread);

    // Cancelled while audio still comes: nothing more is delivered, and the tap can go on
    // appending to the finished request.
    auto cancelledRequest = recognizer->makeBufferRequest();
    Deliveries cancelled;
    auto cancelledTask = recognizer->recognize(cancelledRequest, cancelled.handler());
    // Sends the whole file as one buffer, followed by a second of stereo silence.
    const AudioBuffer speech{audio->format, int(audio->frameCount()), audio->samples};
    cancelledRequest->append(speech);
    cancelledRequest->append(AudioBuffer{{48000, 2}, 48000, std::vector<float>(96000, 0.0f)});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !cancelled.partials.empty(); }, 60s));
    cancelledTask->cancel();
    // Appending after the cancel, and ending the audio, must still return.
    for (int i = 0; i < 10; ++i) cancelledRequest->append(speech);
    cancelledRequest->endAudio();
    TestEnvironment::spin(500ms);  // as above: nothing says that the decoding thread stopped
    EXPECT_FALSE(cancelled.ended());

    // A request is recognized once.
    Deliveries second;
    // request already finished its recognition above, so recognizing it again ends with error code
    // 2 in the recognizer's domain.
    recognizer->recognize(request, second.handler());
    ASSERT_TRUE(second.waitForEnd());
    ASSERT_TRUE(second.error.has_value());
    EXPECT_EQ(second.error->domain, QString::fromLatin1(PocketSphinxRecognizer::kErrorDomain));
    EXPECT_EQ(second.error->code, 2);
}

TEST_F(PocketSphinxRecognizerTest, AppendNeverWaitsForADecoderThatFallsBehind) {
    auto recognizer = grammarRecognizer();
    auto request = recognizer->makeBufferRequest();
    // No task empties the queue: appending an hour of audio returns, and memory stays bounded.
    const AudioBuffer block{{48000, 2}, 4096, std::vector<float>(8192, 0.1f)};
    // 3600 * 48000 / 4096 truncates to 42187 blocks, about an hour at 48 kHz, all appended before
    // any task exists.
    for (int i = 0; i < int(3600 * 48000 / 4096); ++i) request->append(block);
    Deliveries deliveries;
    // Recognition starts only after all the appending, and must still reach a final result.
    auto task = recognizer->recognize(request, deliveries.handler());
    request->endAudio();
    ASSERT_TRUE(deliveries.waitForEnd());
    EXPECT_TRUE(deliveries.final.has_value());
}

TEST(PocketSphinxModelTest, ARecognizerExistsWhenTheLanguagesModelIsInstalled) {
    // The C locale and British English each find an installed model; Japanese finds none.
    EXPECT_TRUE(SpeechRecognizer::create(QLocale::c()));
    EXPECT_TRUE(SpeechRecognizer::create(QLocale(QLocale::English, QLocale::UnitedKingdom)));
    EXPECT_FALSE(SpeechRecognizer::create(QLocale(QLocale::Japanese, QLocale::Japan)));

    // Another language's model in the Debian layout is found by its language.
    QTemporaryDir root;
    // Builds the layout under a temporary root: root/fr-fr holds fr-fr.lm.bin, fr.dict and a
    // subdirectory also named fr-fr.
    const QDir folder(root.filePath("fr-fr"));
    ASSERT_TRUE(QDir().mkpath(folder.filePath("fr-fr")));
    for (const char* name : {"fr-fr.lm.bin", "fr.dict"}) {
        QFile file(folder.filePath(name));
        // The files stay empty, and the lookup is still expected to find them.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Canadian French resolves to the fr-fr folder by language, and the dictionary path points
    // into that folder.
    const auto french = PocketSphinxModel::forLocale(QLocale(QLocale::French, QLocale::Canada), root.path());
    ASSERT_TRUE(french.has_value());
    EXPECT_EQ(french->dictionary, folder.filePath("fr.dict"));
    // A language with no folder under the root gives no model.
    EXPECT_FALSE(PocketSphinxModel::forLocale(QLocale(QLocale::German), root.path()).has_value());
}

}  // namespace
