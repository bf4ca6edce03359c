// The transcription task on a scripted engine: what reaches the engine (options, prompt,
// samples), the noise gate, the single retry, text assembly and the completion record,
// the log lines, and the task guard around it.
#include "LocalWhisperRig.h"

#include "engines/local/LocalWhisperDecodingSettings.h"

#include <gtest/gtest.h>
#include <limits>

using namespace std::chrono_literals;

namespace {
// Starts a job and waits for the client to go idle and settle; nullopt means a wait timed out, and
// otherwise exactly one delivery is expected before its result is returned.
std::optional<LocalWhisperClient::Result> run(LocalWhisperRig& rig, const QString& path, bool protection = true,
                                              bool speechObserved = false, const QStringList& vocabulary = {},
                                              bool includeSounds = false, bool translate = false) {
    const auto outcome = rig.transcribe(path, protection, speechObserved, vocabulary, includeSounds, translate);
    if (!rig.idle() || !rig.settle()) return std::nullopt;
    EXPECT_EQ(outcome->calls, 1);
    return outcome->result;
}

// Builds a segment with the given text and times; its other fields keep their defaults.
WhisperSegment segment(const QString& text, float start, float end) {
    WhisperSegment s;
    s.text = text;
    s.start = start;
    s.end = end;
    return s;
}

TEST(LocalWhisperTranscription, OptionsFollowTheStoredSettingsAndTheJobFlags) {
    LocalWhisperRig rig;
    // prepare loads base first, so the job runs on an engine already made.
    ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
    auto& store = rig.defaults.store;
    store.set(QStringLiteral("WhisperLanguage"), QStringLiteral("de"));
    store.set(QStringLiteral("WhisperTemperature"), 0.1);
    store.set(QStringLiteral("WhisperTemperatureFallbackCount"), 3);
    store.set(QStringLiteral("WhisperNoSpeechThreshold"), 0.35);
    store.set(QStringLiteral("WhisperWindowClipTime"), 0.5);
    store.set(QStringLiteral("WhisperVoiceActivityChunking"), true);
    // One quiet second, two loud and one quiet; the final true asks for translation, which the
    // task, the status lines and the closing message follow.
    const auto result = run(rig, rig.wav(1.0, 2.0, 1.0), true, false, {}, false, true);
    ASSERT_TRUE(result && std::holds_alternative<LocalWhisperTranscription>(*result));
    EXPECT_TRUE(std::get<LocalWhisperTranscription>(*result).usedVoiceActivityChunking);
    ASSERT_EQ(rig.lastEngine()->calls.size(), 1u);
    const WhisperDecodingOptions& o = rig.lastEngine()->calls[0].options;
    EXPECT_EQ(o.task, WhisperDecodingOptions::Task::translate);
    EXPECT_EQ(o.language, QStringLiteral("de"));
    // With "de" stored the language is fixed, so detection is off.
    EXPECT_FALSE(o.detectLanguage);
    EXPECT_EQ(o.temperature, 0.1f);
    // The increment and the values below for which this test stores no key are fixed or default
    // values: 0.2, 224, 5 and the three thresholds.
    EXPECT_EQ(o.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(o.temperatureFallbackCount, 3);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_TRUE(o.wordTimestamps);
    EXPECT_FALSE(o.withoutTimestamps);
    EXPECT_EQ(o.windowClipTime, 0.5f);
    EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(o.logProbThreshold, -1.0f);
    EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(o.noSpeechThreshold, 0.35f);
    EXPECT_EQ(o.chunking, WhisperDecodingOptions::Chunking::voiceActivity);
    // No vocabulary leaves the prompt empty.
    EXPECT_TRUE(o.promptTokens.empty());
    EXPECT_FALSE(o.suppressBlank);
    EXPECT_EQ(rig.client->statusMessage(), QStringLiteral("Local Whisper English translation complete."));
    // The progress line while translating differs from the plain transcribing one.
    EXPECT_TRUE(rig.statuses.contains(QStringLiteral("Translating speech to English privately on this computer\u2026")));
}

TEST(LocalWhisperTranscription, DecodingSettingsAsStored) {
    ScopedStandardDefaults defaults;
    registerAppDefaults();
    const LocalWhisperDecodingSettings fresh = LocalWhisperDecodingSettings::current();
    EXPECT_EQ(fresh, (LocalWhisperDecodingSettings{std::nullopt, 0.0f, 5, 2.4f, -1.0f, -1.5f, 0.6f, 0.0f, false}));
    const struct {
        QVariant language;
        std::optional<QString> expected;
    } languages[] = {{QStringLiteral("auto"), std::nullopt}, {QStringLiteral("en"), QStringLiteral("en")},
                     {QStringLiteral(""), QStringLiteral("")}, {QVariant(true), std::nullopt}};
    for (const auto& c : languages) {
        defaults.store.set(QStringLiteral("WhisperLanguage"), c.language);
        EXPECT_EQ(LocalWhisperDecodingSettings::current().language, c.expected) << c.language.toString().toStdString();
    }
    defaults.store.set(QStringLiteral("WhisperTemperature"), 0.1);
    EXPECT_EQ(LocalWhisperDecodingSettings::current().temperature, 0.1f);

    // A hand-edited file may hold any number; each is held to its control's range.
    using Settings = LocalWhisperDecodingSettings;
    // The ranges these cases show: temperature 0 to 1, compression ratio threshold 1.5 to 4.0, log
    // probability threshold −2.5 to 0, first-token threshold down to −3.0, no-speech threshold 0.1
    // to 0.9, window clip time 0 to 2 seconds.
    const struct {
        const char* key;
        double stored;
        double expected;
        float Settings::*field;
    } numbers[] = {
        {Settings::kTemperatureKey, 7, 1.0, &Settings::temperature},
        {Settings::kTemperatureKey, -3, 0.0, &Settings::temperature},
        {Settings::kCompressionRatioThresholdKey, 1e300, 4.0, &Settings::compressionRatioThreshold},
        {Settings::kCompressionRatioThresholdKey, 0, 1.5, &Settings::compressionRatioThreshold},
        {Settings::kLogProbabilityThresholdKey, -40, -2.5, &Settings::logProbabilityThreshold},
        {Settings::kLogProbabilityThresholdKey, 2, 0.0, &Settings::logProbabilityThreshold},
        {Settings::kFirstTokenLogProbabilityThresholdKey, -9, -3.0, &Settings::firstTokenLogProbabilityThreshold},
        {Settings::kNoSpeechThresholdKey, 1.5, 0.9, &Settings::noSpeechThreshold},
        {Settings::kNoSpeechThresholdKey, 0, 0.1, &Settings::noSpeechThreshold},
        {Settings::kWindowClipTimeKey, 3600, 2.0, &Settings::windowClipTime},
        {Settings::kWindowClipTimeKey, -1, 0.0, &Settings::windowClipTime},
    };
    for (const auto& c : numbers) {
        defaults.store.set(QLatin1String(c.key), c.stored);
        // The member pointer reads the field each key maps to, and each expected value is compared
        // as a float.
        EXPECT_EQ(Settings::current().*c.field, float(c.expected)) << c.key << " = " << c.stored;
    }
    const struct {
        qint64 stored;
        int expected;
    } counts[] = {{-1, 0}, {12, 5}, {2147483647, 5}, {-2147483648LL, 0}, {std::numeric_limits<qint64>::max(), 5}, {3, 3}};
    for (const auto& c : counts) {
        defaults.store.set(QLatin1String(Settings::kTemperatureFallbackCountKey), c.stored);
        EXPECT_EQ(Settings::current().temperatureFallbackCount, c.expected) << c.stored;
    }
}

TEST(LocalWhisperTranscription, NoiseGateRejectsShortSteadyNoiseOnly) {
    const struct {
        double seconds;
        bool speechObserved;
        bool rejected;
    } cases[] = {{3.5, false, true}, {3.6, false, false}, {0.1, false, true}, {1.0, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        LocalWhisperRig rig;
        ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
        // Each case is hiss of 0.01 with no tone.
        const auto result = run(rig, rig.wav(c.seconds, 0, 0, 0.01f), true, c.speechObserved);
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(rig.logLines.isEmpty());
        // The first log line opens with the input length to two decimals, e.g. "input 3.50s".
        EXPECT_TRUE(rig.logLines[0].startsWith(QStringLiteral("LocalWhisper: input %1s, protected ").arg(c.seconds, 0, 'f', 2)))
            << rig.logLines[0].toStdString();
        EXPECT_TRUE(rig.logLines[0].endsWith(c.speechObserved ? QStringLiteral("speech evidence true")
                                                              : QStringLiteral("speech evidence false")));
        if (c.rejected) {
            EXPECT_EQ(errorText(*result), describe(LocalWhisperError::backgroundNoiseOnly));
            EXPECT_TRUE(rig.logLines.contains(
                QStringLiteral("LocalWhisper: skipped short background-noise-only recording before decoding.")));
            // A rejection happens before decoding, so the engine records no call.
            EXPECT_TRUE(rig.lastEngine()->calls.empty());
        } else {
            EXPECT_EQ(rig.lastEngine()->calls.size(), 1u);
        }
    }
}

// Steady levels, stored as floating point so each window's level is exact: the line shows
// the levels to six places as they are, with no drift from summing.
TEST(LocalWhisperTranscription, EvidenceLineShowsExactLevels) {
    LocalWhisperRig rig;
    ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
    rig.lastEngine()->answers = {{ScriptedWhisperEngine::result(QStringLiteral(" Words."))}};
    std::vector<float> samples;
    // One second at 0.001, one at 0.1 and three at 0.001 make 80000 samples, 5.00 s in all.
    for (const auto& [seconds, level] : {std::pair{1, 0.001f}, std::pair{1, 0.1f}, std::pair{3, 0.001f}})
        samples.insert(samples.end(), size_t(seconds) * 16000, level);
    const auto result = run(rig, rig.writeWav(samples, SF_FORMAT_FLOAT));
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(rig.logLines.isEmpty());
    // The peak is the loud level, and the contrast 0.099000 matches 0.1 minus the quiet 0.001.
    EXPECT_EQ(rig.logLines[0], QStringLiteral("LocalWhisper: input 5.00s, protected 2.00s, peak RMS 0.100000, "
                                              "contrast 0.099000, active frames 10, speech evidence true"));
}

TEST(LocalWhisperTranscription, EmptyProtectedDecodeWithSpeechIsRetriedOnceOnTheCompleteAudio) {
    LocalWhisperRig rig;
    ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
    rig.defaults.store.set(QStringLiteral("WhisperVoiceActivityChunking"), true);
    auto engine = rig.lastEngine();
    // The first answer is blank and the second holds text, so the retry's output is what reaches
    // the result.
    engine->answers = {{ScriptedWhisperEngine::result(QStringLiteral("  "))}, {ScriptedWhisperEngine::result(QStringLiteral(" Found it."))}};
    // 1 s quiet, 1 s loud, 3 s quiet: the first decode sees only the cut 2 s.
    const auto result = run(rig, rig.wav(1.0, 1.0, 3.0));
    ASSERT_TRUE(result && std::holds_alternative<LocalWhisperTranscription>(*result)) << errorText(*result).toStdString();
    const auto& t = std::get<LocalWhisperTranscription>(*result);
    ASSERT_EQ(engine->calls.size(), 2u);
    EXPECT_EQ(engine->calls[0].sampleCount, 32000u);
    EXPECT_EQ(engine->calls[1].sampleCount, 80000u);
    const WhisperDecodingOptions& retry = engine->calls[1].options;
    EXPECT_FALSE(retry.wordTimestamps);
    EXPECT_EQ(retry.windowClipTime, 0.0f);
    // All four thresholds are zero on the retry, since any nonzero one would make the disjunction
    // true.
    EXPECT_FALSE(retry.compressionRatioThreshold || retry.logProbThreshold || retry.firstTokenLogProbThreshold ||
                 retry.noSpeechThreshold);
    EXPECT_EQ(retry.chunking, WhisperDecodingOptions::Chunking::none);
    EXPECT_EQ(t.text, QStringLiteral("Found it."));
    // Both durations are 5 s because the retry analysed the complete audio.
    EXPECT_DOUBLE_EQ(t.analyzedAudioDuration, 5.0);
    EXPECT_DOUBLE_EQ(t.originalAudioDuration, 5.0);
    // The flag stays true though the retry ran with chunking none.
    EXPECT_TRUE(t.usedVoiceActivityChunking);
    EXPECT_TRUE(rig.logLines.contains(
        QStringLiteral("LocalWhisper: protected decode returned no text despite speech evidence; retrying complete audio.")));
    EXPECT_TRUE(rig.statuses.contains(QStringLiteral("Whisper heard speech; retrying without silence filtering\u2026")));
    // 0.21 fits a sine of amplitude 0.3, whose RMS is 0.3 divided by √2, about 0.212.
    EXPECT_TRUE(rig.logLines[0].startsWith(QStringLiteral("LocalWhisper: input 5.00s, protected 2.00s, peak RMS 0.21")))
        << rig.logLines[0].toStdString();
    EXPECT_TRUE(rig.logLines[0].endsWith(QStringLiteral(", active frames 10, speech evidence true"))) << rig.logLines[0].toStdString();
}

TEST(LocalWhisperTranscription, EmptyResultsWithoutEvidenceAndWithProtectionOff) {
    {
        LocalWhisperRig rig;
        ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
        rig.lastEngine()->answers = {{ScriptedWhisperEngine::result(QStringLiteral(" "))}};
        // Exact zeros give no speech evidence, so a blank answer ends as emptyTranscript after a
        // single call.
        const auto result = run(rig, rig.wav(5.0, 0, 0, 0.0f));  // 5 s of digital silence: no evidence
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(errorText(*result), describe(LocalWhisperError::emptyTranscript));
        EXPECT_EQ(rig.lastEngine()->calls.size(), 1u) << "no retry without evidence";
        EXPECT_EQ(rig.client->statusMessage(), QStringLiteral("Transcribing privately on this computer\u2026"))
            << "errors leave the last progress line";
    }
    {
        LocalWhisperRig rig;
        ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
        rig.lastEngine()->answers = {{ScriptedWhisperEngine::result(QStringLiteral(" "))}};
        // With protection off the whole file is decoded once, without word timestamps and without
        // an evidence line.
        const auto result = run(rig, rig.wav(1.0, 1.0, 3.0), false);
        EXPECT_EQ(errorText(*result), describe(LocalWhisperError::emptyTranscript));
        EXPECT_EQ(rig.lastEngine()->calls.size(), 1u);
        EXPECT_FALSE(rig.lastEngine()->calls[0].options.wordTimestamps);
        EXPECT_TRUE(rig.logLines.isEmpty()) << "protection off writes no evidence line";
    }
    {
        LocalWhisperRig rig;
        ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
        const auto result = run(rig, rig.wav(1.0, 1.0, 3.0), false);
        const auto& t = std::get<LocalWhisperTranscription>(*result);
        // With protection off nothing is cut, so both durations agree.
        EXPECT_DOUBLE_EQ(t.analyzedAudioDuration, t.originalAudioDuration);
    }
}

TEST(LocalWhisperTranscription, SoundTagsAndSegmentCounts) {
    const std::vector<WhisperResult> answer = [] {
        WhisperResult r;
        r.text = QStringLiteral(" [Music] Hello there.");
        // The third segment is blank and reaches to 9 s; the assertions show it is neither counted
        // nor used for the end time, which stays 2.5.
        r.segments = {segment(QStringLiteral(" [Music]"), 0.0f, 1.0f), segment(QStringLiteral(" Hello there."), 1.5f, 2.5f),
                      segment(QStringLiteral("  "), 2.5f, 9.0f)};
        return std::vector<WhisperResult>{r};
    }();
    for (bool include : {false, true}) {
        SCOPED_TRACE(include);
        LocalWhisperRig rig;
        ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
        rig.lastEngine()->answers = {answer};
        const auto result = run(rig, rig.wav(1.0, 1.0, 3.0), true, true, {}, include);
        const auto& t = std::get<LocalWhisperTranscription>(*result);
        // Without sound tags the [Music] segment is left out of the text, the segment count and
        // the start time; rawText keeps it either way, trimmed.
        EXPECT_EQ(t.text, include ? QStringLiteral("[Music] Hello there.") : QStringLiteral("Hello there."));
        EXPECT_EQ(t.rawText, QStringLiteral("[Music] Hello there."));
        EXPECT_EQ(t.segmentCount, include ? 2 : 1);
        EXPECT_EQ(t.recognizedStartTime, include ? 0.0 : 1.5);
        EXPECT_EQ(t.recognizedEndTime, 2.5);
        EXPECT_EQ(t.resultCount, 1);
        EXPECT_EQ(t.model, QStringLiteral("base"));
    }
    LocalWhisperRig rig;
    ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
    // A text made only of bracketed or parenthesized descriptions gives onlySoundDescriptions
    // instead of a transcript.
    rig.lastEngine()->answers = {{ScriptedWhisperEngine::result(QStringLiteral(" (applause) [BLANK_AUDIO]"))}};
    const auto result = run(rig, rig.wav(1.0, 1.0, 3.0), true, true);
    EXPECT_EQ(errorText(*result), describe(LocalWhisperError::onlySoundDescriptions));
}

TEST(LocalWhisperTranscription, VocabularyBecomesThePromptAlsoBeforeAnyModelIsLoaded) {
    // No prepare here: the job itself loads the model, passing through the Loading status.
    LocalWhisperRig rig;
    QStringList vocabulary{QStringLiteral("  Vellicor "), QString(), QStringLiteral("\n"), QStringLiteral("Brambleway"),
                           QStringLiteral("\u6771\u4eac")};
    const auto result = run(rig, rig.wav(1.0, 1.0, 1.0), true, false, vocabulary);
    ASSERT_TRUE(result && std::holds_alternative<LocalWhisperTranscription>(*result));
    ASSERT_EQ(rig.lastEngine()->calls.size(), 1u);
    std::vector<int> expected;
    // Entries are trimmed and blank ones dropped, then joined by ", " after a leading space; the
    // tokens the engine receives are the character codes of that text.
    for (QChar c : QStringLiteral(" Vellicor, Brambleway, ")) expected.push_back(c.unicode());  // the last entry is past the specials
    EXPECT_EQ(rig.lastEngine()->calls[0].options.promptTokens, expected);
    EXPECT_TRUE(rig.statuses.contains(QStringLiteral("Loading Local Whisper\u2026")));
}

TEST(LocalWhisperTranscription, VocabularyPromptCuts) {
    auto identity = [](const QString& text) {
        std::vector<int> tokens;
        for (QChar c : text) tokens.push_back(c.unicode());
        return tokens;
    };
    // 150 entries with blanks among them: only the first 100 non-blank ones count.
    QStringList many;
    // Every third entry from index 0 is a single space, so 50 are blank and exactly 100 non-blank
    // ones remain.
    for (int i = 0; i < 150; ++i) many << (i % 3 == 0 ? QStringLiteral(" ") : QStringLiteral("w%1").arg(i));
    QStringList firstHundred;
    for (const QString& entry : many)
        if (!entry.trimmed().isEmpty() && firstHundred.size() < 100) firstHundred << entry;
    std::vector<int> seen;
    // A limit of 100000 keeps every character code, so seen is the plain text handed to the
    // tokenizer.
    LocalWhisperClient::vocabularyPrompt(many, [&](const QString& text) { return seen = identity(text); }, 100000);
    EXPECT_EQ(seen, identity(QStringLiteral(" ") + firstHundred.join(QStringLiteral(", "))));

    // 300 usable tokens keep their last 223; special tokens are dropped first.
    auto tokens = [](int count, int special) {
        return [count, special](const QString&) {
            std::vector<int> out;
            for (int i = 0; i < count; ++i) out.push_back(i);
            // Inserting the special at index 5 makes 301 tokens; dropping it leaves 300, and
            // keeping the last 223 starts at 300 − 223 = 77 and ends at 299.
            out.insert(out.begin() + 5, special);  // a special token among them
            return out;
        };
    };
    const auto cut = LocalWhisperClient::vocabularyPrompt({QStringLiteral("x")}, tokens(300, 5000), 1000);
    ASSERT_TRUE(cut.has_value());
    ASSERT_EQ(cut->size(), 223u);
    EXPECT_EQ(cut->front(), 77);
    EXPECT_EQ(cut->back(), 299);
    // Exactly 223 usable tokens are kept whole.
    EXPECT_EQ(LocalWhisperClient::vocabularyPrompt({QStringLiteral("x")}, tokens(223, 5000), 1000)->size(), 223u);
    // Only blank entries give no prompt at all, unlike the case below.
    EXPECT_FALSE(LocalWhisperClient::vocabularyPrompt({QStringLiteral(" "), QString()}, identity, 1000).has_value());
    // Only specials: an empty prompt is still set.
    const auto empty = LocalWhisperClient::vocabularyPrompt({QStringLiteral("x")}, [](const QString&) { return std::vector<int>{2000}; }, 1000);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(LocalWhisperTranscription, AnotherModelIsLoadedByTheJobAndTheOldOneKeptUntilThen) {
    LocalWhisperRig rig;
    ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
    rig.defaults.store.set(QStringLiteral("WhisperModelVariant"), QStringLiteral("small"));
    // With the factory gate closed, the job's load of small blocks inside the factory, so the
    // state during loading can be observed.
    rig.factory.gate.close();
    const auto job = rig.transcribe(rig.wav(1.0, 1.0, 1.0));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rig.factory.gate.waiting() == 1; }));
    EXPECT_EQ(rig.client->statusMessage(), QStringLiteral("Loading Local Whisper\u2026"));
    // The base engine stays loaded while the new one is being made.
    EXPECT_EQ(rig.client->loadedVariant(), QStringLiteral("base"));
    rig.factory.gate.open();
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.client->loadedVariant(), QStringLiteral("small"));
    // The result names the model the job loaded.
    EXPECT_EQ(std::get<LocalWhisperTranscription>(*job->result).model, QStringLiteral("small"));
    EXPECT_FALSE(rig.defaults.store.boolValue(QStringLiteral("WhisperModelInstalled.small")))
        << "loading for a job does not mark the model installed";
}

TEST(LocalWhisperTranscription, TranscribeTwiceOnlyTheSecondDelivers) {
    LocalWhisperRig rig;
    ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
    // The closed engine gate holds the first job inside its decode.
    rig.lastEngine()->gate.close();
    const auto first = rig.transcribe(rig.wav(1.0, 1.0, 1.0));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rig.lastEngine()->gate.waiting() == 1; }));
    // A second request while the first is held replaces it: the first callback never runs and the
    // second runs once.
    const auto second = rig.transcribe(rig.wav(1.0, 1.0, 1.0));
    rig.lastEngine()->gate.open();
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(rig.settle());
    // Still 0 after settle, so the replaced job is dropped and not delivered late.
    EXPECT_EQ(first->calls, 0);
    EXPECT_EQ(second->calls, 1);
}

TEST(LocalWhisperTranscription, MemoryPressureDuringAJobUnloadsWhenItEnds) {
    LocalWhisperRig rig;
    ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
    rig.lastEngine()->gate.close();
    const auto job = rig.transcribe(rig.wav(1.0, 1.0, 1.0));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rig.lastEngine()->gate.waiting() == 1; }));
    // Pressure during a decode does not interrupt it; the client announces an unload for when the
    // task ends.
    rig.pressure.simulatePressure(MemoryPressureMonitor::Level::warning);
    EXPECT_EQ(rig.client->statusMessage(),
              QStringLiteral("Memory pressure detected; Whisper will unload when the current task finishes."));
    rig.lastEngine()->gate.open();
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(job->calls, 1);
    EXPECT_TRUE(std::holds_alternative<LocalWhisperTranscription>(*job->result));
    // After the job delivers, no variant remains loaded.
    EXPECT_EQ(rig.client->loadedVariant(), std::nullopt);
    EXPECT_EQ(rig.client->statusMessage(), QStringLiteral("Local Whisper was unloaded after the current task to recover memory."));
}

TEST(LocalWhisperTranscription, BadRecordings) {
    LocalWhisperRig rig;
    ASSERT_TRUE(rig.prepare(QStringLiteral("base")));
    // A path with no file behind it gives an AppError carrying a description.
    auto result = run(rig, rig.dir.filePath(QStringLiteral("missing.wav")));
    ASSERT_TRUE(result && std::holds_alternative<AppError>(*result));
    EXPECT_FALSE(std::get<AppError>(*result).description.isEmpty());
    // A WAV with no frames gets as far as emptyTranscript.
    result = run(rig, rig.writeWav({}));
    EXPECT_EQ(errorText(*result), describe(LocalWhisperError::emptyTranscript));
    QFile garbage(rig.dir.filePath(QStringLiteral("garbage.wav")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // 4096 bytes of one repeated value, with no WAV header, give an AppError.
    garbage.write(QByteArray(4096, '\x5a'));
    garbage.close();
    result = run(rig, garbage.fileName());
    EXPECT_TRUE(std::holds_alternative<AppError>(*result));
    EXPECT_EQ(rig.client->loadedVariant(), QStringLiteral("base")) << "a failed job keeps the engine";
    EXPECT_FALSE(rig.client->isPreparing());
}

}  // namespace
