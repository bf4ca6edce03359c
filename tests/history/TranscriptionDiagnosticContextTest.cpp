// What a Local Whisper result adds to a job's diagnostics, and when it warns that the text
// may be incomplete: the thresholds at their edges, the phrase order, and an earlier warning
// cleared by a result that gives none.
#include "app/TranscriptionDiagnosticContext.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

// When several of these phrases apply, they are joined with "; " in this order after the shared
// prefix.
const char* const kLoaded = "Whisper loaded less audio than the file contains";
const char* const kAnalyzed = "Whisper analyzed less audio than was recorded";
const char* const kLate = "the recognized text begins unusually late";
const char* const kEarly = "the recognized text ends unusually early";

// Loaded and analyzed audio are judged only for recordings of 15 s or more. Loaded audio warns
// below 0.95 of the recording (0.95 × 15 = 14.25), and analyzed audio warns below 0.9 (13.5).
// Recognized times are judged only for 15 s or more of analyzed audio, with a margin of 5 s or 20
// % of the analyzed audio, whichever is larger. At 20 s the margin is 5 s, at 30 s it is 6 s, and
// at 60 s it is 12 s. A start beyond the margin is late, and an end before the analyzed length
// minus the margin is early.
TEST(TranscriptionDiagnosticContext, WarningRules) {
    const std::optional<double> none;
    const struct {
        const char* name;
        double recorded, loaded, analyzed;
        std::optional<double> start, end;
        QStringList phrases;
    } cases[] = {
        {"short recordings are never measured against what was loaded", 14.9, 1, 1, none, none, {}},
        {"15 s recorded counts (loaded 14.25 = 0.95 x 15 is enough)", 15, 14.25, 13.5, none, none, {}},
        {"just under 0.95 and 0.9 of 15 s", 15, 14.24, 13.49, none, none, {kLoaded, kAnalyzed}},
        {"20 s recorded, 18 loaded, 17 analyzed", 20, 18, 17, none, none, {kLoaded, kAnalyzed}},
        {"only the analysis fell short", 20, 19.5, 17.9, none, none, {kAnalyzed}},
        {"20 s analyzed: margin 5 s, start at 5.0 is fine", 20, 20, 20, 5.0, 20.0, {}},
        {"20 s analyzed: start at 5.1 is late", 20, 20, 20, 5.1, 20.0, {kLate}},
        {"60 s analyzed: margin 12 s (20 %)", 60, 60, 60, 12.0, 48.0, {}},
        {"60 s analyzed: past 12 s both ways", 60, 60, 60, 12.1, 47.9, {kLate, kEarly}},
        {"30 s analyzed, text ends 1 s before the end", 30, 30, 30, 0.5, 29.0, {}},
        {"30 s analyzed, text ends at 20 s (margin 6 s)", 30, 30, 30, 0.5, 20.0, {kEarly}},
        {"analysis under 15 s never judges the recognized times", 14.9, 14.9, 14.9, 10.0, 1.0, {}},
        {"exactly 15.0 s analyzed is judged: margin 5 s", 15, 15, 15.0, 5.1, 9.9, {kLate, kEarly}},
        {"exactly 15.0 s analyzed, inside the margin", 15, 15, 15.0, 5.0, 10.0, {}},
        {"absent recognized times never warn", 60, 60, 60, none, none, {}},
        {"every phrase, in order", 40, 30, 20, 10.0, 1.0, {kLoaded, kAnalyzed, kLate, kEarly}},
    };
    for (const auto& c : cases) {
        TranscriptionDiagnostics earlier;
        // An earlier warning is planted in every case, so a result without phrases must clear it
        // rather than leave it in place.
        earlier.warning = QStringLiteral("Possible incomplete transcription: from before.");
        TranscriptionDiagnosticContext context(QDateTime::currentDateTimeUtc(), earlier);
        LocalWhisperTranscription result;
        result.originalAudioDuration = c.loaded;
        result.analyzedAudioDuration = c.analyzed;
        result.recognizedStartTime = c.start;
        result.recognizedEndTime = c.end;
        // The recorded length is passed separately from the result, and only it decides the 15 s
        // gate for loaded and analyzed audio.
        context.applyWhisperResult(result, c.recorded);

        // The expected text is the prefix, the phrases joined with "; ", and a final period, or no
        // warning at all.
        const std::optional<QString> expected =
            c.phrases.isEmpty() ? std::nullopt
                                : std::optional(QStringLiteral("Possible incomplete transcription: ") +
                                                c.phrases.join(QStringLiteral("; ")) + QStringLiteral("."));
        EXPECT_EQ(context.values.warning, expected) << c.name << ": " << context.values.warning.value_or("(none)").toStdString();
    }
}

TEST(TranscriptionDiagnosticContext, CopiesWhatWhisperMeasuredAsItIs) {
    TranscriptionDiagnostics initial;
    initial.audioFileSize = 4096;
    initial.sampleRate = 16000;
    TranscriptionDiagnosticContext context(QDateTime::currentDateTimeUtc(), initial);
    LocalWhisperTranscription result;
    // The loaded duration of 10 s is not copied; the expected values below leave it out.
    result.originalAudioDuration = 10;
    result.analyzedAudioDuration = 9.5;
    result.recognizedEndTime = 9.0;
    result.segmentCount = 3;
    result.resultCount = 2;
    result.model = QStringLiteral("base");
    result.usedVoiceActivityChunking = true;
    // The 10 s recording is below 15 s, so no warning is added, and the expected warning stays
    // absent.
    context.applyWhisperResult(result, 10);

    // Values from the initial diagnostics, such as the file size and sample rate, must survive
    // untouched.
    TranscriptionDiagnostics expected = initial;
    expected.analyzedAudioDuration = 9.5;
    expected.recognizedEndTime = 9.0;  // the absent start stays absent
    expected.segmentCount = 3;
    expected.resultCount = 2;
    expected.whisperModel = QStringLiteral("base");
    expected.whisperVoiceActivityChunking = true;
    EXPECT_EQ(context.values, expected);
}

}  // namespace
