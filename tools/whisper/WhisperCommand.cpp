// vellicor-whisper: transcribe one file with a Whisper model from the command line.
//
//   vellicor-whisper [--model FILE | --model-id base|small] [--language CODE] [--translate]
//                    [--threads N] [--vad] [--words] [--no-timestamps] AUDIO_FILE
//
// Without --model the model is taken from the engine's cache and downloaded there once.
#include "engines/local/whisper/WhisperEngine.h"
#include "engines/local/whisper/WhisperLanguages.h"
#include "engines/local/whisper/WhisperModelFetcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <optional>

namespace {
// Upper bound for --threads; the checks accept 0 to this value, where 0 leaves the choice to the
// engine's default of physical cores.
constexpr int kMostThreads = 256;

// Formats seconds as minutes:seconds.milliseconds with zero padding; minutes are not wrapped into
// hours, so 3725 s gives "62:05.000" and 75.4567 s gives "01:15.457".
QString clock(double seconds) {
    // Adding 0.5 before truncating rounds to the nearest millisecond, which holds for non-negative
    // times only.
    const int total = int(seconds * 1000 + 0.5);
    return QStringLiteral("%1:%2.%3")
        .arg(total / 60000, 2, 10, QLatin1Char('0'))
        .arg(total / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 1000, 3, 10, QLatin1Char('0'));
}

// Writes the text as UTF-8 and ends the line, so every call gives one whole line on the chosen
// stream.
void print(FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

// Every argument is checked before anything is loaded or downloaded: a typing error must
// not cost a model download. Returns the message for the first bad one.
std::optional<QString> argumentError(const QCommandLineParser& parser) {
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) return QStringLiteral("Give exactly one audio or video file (see --help).");
    const QFileInfo file(files.first());
    if (!file.isFile() || !file.isReadable())
        return QStringLiteral("Cannot read the audio file %1.").arg(files.first());
    bool isNumber = false;
    // --threads has the default "0", so a value is always there to parse; text that is not a whole
    // number fails here rather than becoming 0.
    const int threads = parser.value(QStringLiteral("threads")).toInt(&isNumber);
    if (!isNumber || threads < 0 || threads > kMostThreads) {
        return QStringLiteral("--threads takes a number from 1 to %1 (0 or nothing: the physical cores), not \"%2\".")
            .arg(kMostThreads)
            .arg(parser.value(QStringLiteral("threads")));
    }
    // The language is checked only when given; without it the engine detects the language.
    if (parser.isSet(QStringLiteral("language")) &&
        !WhisperLanguages::codes().contains(parser.value(QStringLiteral("language")))) {
        return QStringLiteral("Unknown language code \"%1\"; use one of: %2.")
            .arg(parser.value(QStringLiteral("language")), WhisperLanguages::codes().join(QStringLiteral(", ")));
    }
    // An explicit model file takes precedence, so --model-id is checked only when --model is
    // absent and is otherwise ignored.
    if (parser.isSet(QStringLiteral("model"))) {
        const QFileInfo model(parser.value(QStringLiteral("model")));
        if (!model.isFile() || !model.isReadable())
            return QStringLiteral("Cannot read the model file %1.").arg(parser.value(QStringLiteral("model")));
    } else if (!WhisperModelFetcher::source(parser.value(QStringLiteral("model-id")))) {
        return QStringLiteral("There is no Whisper model called \"%1\"; use \"base\" or \"small\".")
            .arg(parser.value(QStringLiteral("model-id")));
    }
    return std::nullopt;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Transcribes one audio or video file with a Whisper model.\n"
                       "Without --model, the model named by --model-id is downloaded once into\n"
                       "%1 (base: about 142 MiB, small: about 466 MiB)\n"
                       "and taken from there afterwards.")
            .arg(WhisperModelFetcher::cacheDirectory()));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("model"), QStringLiteral("Model file in the ggml format; nothing is downloaded."), QStringLiteral("file")},
        {QStringLiteral("model-id"), QStringLiteral("Model to download once and use without --model (base or small)."),
         QStringLiteral("id"), QStringLiteral("base")},
        {QStringLiteral("language"), QStringLiteral("Language code; detected when absent."), QStringLiteral("code")},
        {QStringLiteral("translate"), QStringLiteral("Translate the speech into English.")},
        {QStringLiteral("threads"), QStringLiteral("Threads (default: physical cores)."), QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("vad"), QStringLiteral("Split the audio at pauses before decoding.")},
        {QStringLiteral("words"), QStringLiteral("Print word timings.")},
        {QStringLiteral("no-timestamps"), QStringLiteral("Decode without timestamps.")},
    });
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("Audio or video file."));
    // Handles --help and option errors itself before the custom checks below run.
    parser.process(app);
    if (const std::optional<QString> error = argumentError(parser)) {
        print(stderr, *error);
        // Exit code 2 marks bad arguments; later failures in decoding, loading or transcribing
        // return 1.
        return 2;
    }

    // The audio first: a file that cannot be decoded ends the run before any download.
    auto samples = WhisperEngine::loadAudio(parser.positionalArguments().first());
    if (!samples) {
        print(stderr, samples.error().description);
        return 1;
    }

    WhisperEngineParams params;
    params.modelPath = parser.value(QStringLiteral("model"));
    params.modelId = parser.value(QStringLiteral("model-id"));
    // Already checked by argumentError, so this conversion cannot fail here.
    params.threads = parser.value(QStringLiteral("threads")).toInt();
    int lastPercent = -1;
    // Reports only when the whole percentage changes, and the carriage return rewrites one line in
    // place; a fraction of 0.425 shows as 42.
    params.progress = [&](double fraction) {
        const int percent = int(fraction * 100);
        // The assignment inside the call records the percentage just printed, so the same value is
        // not printed again.
        if (percent != lastPercent) std::fprintf(stderr, "\rpreparing the model: %3d %%", lastPercent = percent);
    };
    QElapsedTimer timer;
    timer.start();
    // The timer spans the whole creation, including any download, so the reported load time can
    // include network time.
    auto engine = WhisperEngine::create(params);
    // lastPercent stays at -1 when progress was never reported, so no empty line is printed.
    if (lastPercent >= 0) std::fputc('\n', stderr);  // ends the progress line, if one was written
    if (!engine) {
        print(stderr, engine.error().description);
        return 1;
    }
    print(stderr, QStringLiteral("model %1 loaded in %2 s").arg((*engine)->modelPath()).arg(timer.elapsed() / 1000.0, 0, 'f', 2));

    WhisperDecodingOptions options;
    if (parser.isSet(QStringLiteral("language"))) options.language = parser.value(QStringLiteral("language"));
    if (parser.isSet(QStringLiteral("translate"))) options.task = WhisperDecodingOptions::Task::translate;
    if (parser.isSet(QStringLiteral("vad"))) options.chunking = WhisperDecodingOptions::Chunking::voiceActivity;
    options.wordTimestamps = parser.isSet(QStringLiteral("words"));
    options.withoutTimestamps = parser.isSet(QStringLiteral("no-timestamps"));

    // Restarted so that the second timing covers transcription alone.
    timer.restart();
    auto results = (*engine)->transcribe(*samples, options);
    if (!results) {
        print(stderr, results.error().description);
        return 1;
    }
    // Segments of every result are printed in order on stdout, while all status lines go to
    // stderr, so the transcript can be redirected on its own.
    for (const WhisperResult& result : *results) {
        for (const WhisperSegment& segment : result.segments) {
            print(stdout, QStringLiteral("[%1 --> %2] %3").arg(clock(segment.start), clock(segment.end), segment.text.trimmed()));
            // Word timings are printed only for segments that carry them.
            if (!segment.words) continue;
            for (const WhisperWordTiming& word : *segment.words) {
                print(stdout, QStringLiteral("    %1-%2 %3 (%4)")
                                  .arg(clock(word.start), clock(word.end), word.word.trimmed())
                                  .arg(word.probability, 0, 'f', 2));
            }
        }
    }
    // The duration is the sample count divided by the engine's sample rate.
    const double audioSeconds = double(samples->size()) / WhisperEngine::kSampleRate;
    print(stderr, QStringLiteral("%1 s of audio in %2 s; language %3")
                      .arg(audioSeconds, 0, 'f', 2)
                      .arg(timer.elapsed() / 1000.0, 0, 'f', 2)
                      .arg(results->empty() ? QStringLiteral("-") : results->front().language));
    return 0;
}
