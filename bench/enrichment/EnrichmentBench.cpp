// One enrichment's own CPU work for a 20 kB transcript: building the request (prompt and
// JSON body) and reading a reply, against the floor of QJsonDocument encoding and then
// decoding the same request bytes alone, measured in the same run.
//
// Target: request plus reply within 2x the floor.
#include "automation/EnrichmentReplies.h"
#include "automation/EnrichmentRequests.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace {

QString transcript() {
    QString text;
    while (text.size() < 20 * 1024) text += QStringLiteral("We agreed to ship the beta on Friday and Maria owns the notes. ");
    return text.left(20 * 1024);
}

// A reply of the size the service sees: about the 1400-token limit of Markdown.
QByteArray geminiReply() {
    QString markdown = QStringLiteral("## Summary\n");
    while (markdown.size() < 6000) markdown += QStringLiteral("- The team agreed to ship the beta on Friday.\n");
    const QJsonObject reply{
        {"candidates", QJsonArray{QJsonObject{{"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", markdown}}}}}}}}},
        {"usageMetadata", QJsonObject{{"promptTokenCount", 5200}, {"candidatesTokenCount", 1400}, {"thoughtsTokenCount", 0}}},
    };
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

const QString& benchTranscript() {
    static const QString text = transcript();
    return text;
}

void BM_RequestAndReply(benchmark::State& state) {
    const QByteArray reply = geminiReply();
    const QList<EnrichmentType> types{EnrichmentType::summary, EnrichmentType::actionItems};
    for (auto _ : state) {
        const QString prompt = EnrichmentRequests::prompt(benchTranscript(), types);
        HttpRequest request = EnrichmentRequests::geminiRequest(prompt, QStringLiteral("AIza-bench"));
        benchmark::DoNotOptimize(request.body.data());
        EnrichmentReplies::Outcome outcome = EnrichmentReplies::parseGeminiBody(reply);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_RequestAndReply);

// The floor: the same request document encoded, and its bytes decoded again.
void BM_JsonFloor(benchmark::State& state) {
    const QString prompt = EnrichmentRequests::prompt(benchTranscript(), {EnrichmentType::summary});
    const QJsonObject body{
        {"contents", QJsonArray{QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", prompt}}}}}}},
        {"generationConfig", QJsonObject{{"maxOutputTokens", 1400}}},
    };
    for (auto _ : state) {
        const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
        const QJsonDocument decoded = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(decoded.isObject());
    }
}
BENCHMARK(BM_JsonFloor);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.cpu_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto work = reporter.seconds.find("BM_RequestAndReply");
    const auto floor = reporter.seconds.find("BM_JsonFloor");
    if (work != reporter.seconds.end() && floor != reporter.seconds.end()) {
        const double ratio = work->second / floor->second;
        std::printf("request + reply %.1f us, JSON floor %.1f us: %.2fx (target <= 2x): %s\n", work->second * 1e6,
                    floor->second * 1e6, ratio, ratio <= 2.0 ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}
