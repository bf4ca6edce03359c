// vellicor-whisper: transcribe one file with a Whisper model from the command line.
//
//   vellicor-whisper [--model FILE | --model-id base|small] [--language CODE] [--translate]
//                    [--threads N] [--vad] [--words] [--no-timestamps] AUDIO_FILE
//
// Without --model the model is taken from the engine's cache and downloaded there once.
#include "engines/local/whisper/WhisperEngine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {
QString clock(double seconds) {
    const int total = int(seconds * 1000 + 0.5);
    return QStringLiteral("%1:%2.%3")
        .arg(total / 60000, 2, 10, QLatin1Char('0'))
        .arg(total / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 1000, 3, 10, QLatin1Char('0'));
}

void print(FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Transcribes one audio or video file with a Whisper model."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("model"), QStringLiteral("Model file in the ggml format."), QStringLiteral("file")},
        {QStringLiteral("model-id"), QStringLiteral("Cached model to use (base or small)."), QStringLiteral("id"), QStringLiteral("base")},
        {QStringLiteral("language"), QStringLiteral("Language code; detected when absent."), QStringLiteral("code")},
        {QStringLiteral("translate"), QStringLiteral("Translate the speech into English.")},
        {QStringLiteral("threads"), QStringLiteral("Threads (default: physical cores)."), QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("vad"), QStringLiteral("Split the audio at pauses before decoding.")},
        {QStringLiteral("words"), QStringLiteral("Print word timings.")},
        {QStringLiteral("no-timestamps"), QStringLiteral("Decode without timestamps.")},
    });
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("Audio or video file."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1) parser.showHelp(2);

    WhisperEngineParams params;
    params.modelPath = parser.value(QStringLiteral("model"));
    params.modelId = parser.value(QStringLiteral("model-id"));
    params.threads = parser.value(QStringLiteral("threads")).toInt();
    int lastPercent = -1;
    params.progress = [&](double fraction) {
        const int percent = int(fraction * 100);
        if (percent != lastPercent) std::fprintf(stderr, "\rpreparing the model: %3d %%", lastPercent = percent);
    };
    QElapsedTimer timer;
    timer.start();
    auto engine = WhisperEngine::create(params);
    std::fputc('\n', stderr);
    if (!engine) {
        print(stderr, engine.error().description);
        return 1;
    }
    print(stderr, QStringLiteral("model %1 loaded in %2 s").arg((*engine)->modelPath()).arg(timer.elapsed() / 1000.0, 0, 'f', 2));

    auto samples = WhisperEngine::loadAudio(parser.positionalArguments().first());
    if (!samples) {
        print(stderr, samples.error().description);
        return 1;
    }
    WhisperDecodingOptions options;
    if (parser.isSet(QStringLiteral("language"))) options.language = parser.value(QStringLiteral("language"));
    if (parser.isSet(QStringLiteral("translate"))) options.task = WhisperDecodingOptions::Task::translate;
    if (parser.isSet(QStringLiteral("vad"))) options.chunking = WhisperDecodingOptions::Chunking::voiceActivity;
    options.wordTimestamps = parser.isSet(QStringLiteral("words"));
    options.withoutTimestamps = parser.isSet(QStringLiteral("no-timestamps"));

    timer.restart();
    auto results = (*engine)->transcribe(*samples, options);
    if (!results) {
        print(stderr, results.error().description);
        return 1;
    }
    for (const WhisperResult& result : *results) {
        for (const WhisperSegment& segment : result.segments) {
            print(stdout, QStringLiteral("[%1 --> %2] %3").arg(clock(segment.start), clock(segment.end), segment.text.trimmed()));
            if (!segment.words) continue;
            for (const WhisperWordTiming& word : *segment.words) {
                print(stdout, QStringLiteral("    %1-%2 %3 (%4)")
                                  .arg(clock(word.start), clock(word.end), word.word.trimmed())
                                  .arg(word.probability, 0, 'f', 2));
            }
        }
    }
    const double audioSeconds = double(samples->size()) / WhisperEngine::kSampleRate;
    print(stderr, QStringLiteral("%1 s of audio in %2 s; language %3")
                      .arg(audioSeconds, 0, 'f', 2)
                      .arg(timer.elapsed() / 1000.0, 0, 'f', 2)
                      .arg(results->empty() ? QStringLiteral("-") : results->front().language));
    return 0;
}
