/*
 * Builds a LocalWhisperClient over a ScriptedFactory whose engines each start with a single "
 * Hello world." answer, unless `failure` names the requested model id, whose error is then
 * returned. Status changes and log lines starting with "LocalWhisper: " are collected as they
 * arrive. Tests start work through prepare or transcribe, then call idle and settle before reading
 * results, engines or the collected lines. The destructor opens every gate before resetting the
 * client, so calls held at a closed gate are released first.
 */
#pragma once

#include "ScriptedWhisperEngine.h"

#include "engines/local/LocalWhisperClient.h"
#include "engines/local/LocalWhisperModelOption.h"
#include "platform/Log.h"
#include "platform/MemoryPressureMonitor.h"
#include "settings/AppDefaults.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>
#include <cmath>
#include <random>
#include <sndfile.h>

// A client on a scripted engine factory, the defaults registered as at launch, a memory
// pressure source the test fires, and the client's log lines and status lines collected.
struct LocalWhisperRig {
    LocalWhisperRig() {
        registerAppDefaults();
        // The factory and lastEngine both touch `engines`, so each push and each read happens
        // under enginesMutex.
        factory.make = [this](const QString& modelId) -> WhisperExpected<std::shared_ptr<LocalWhisperEngine>> {
            if (failure && failure->first == modelId) return failure->second;
            auto engine = std::make_shared<ScriptedWhisperEngine>();
            engine->answers.push_back({ScriptedWhisperEngine::result(QStringLiteral(" Hello world."))});
            std::lock_guard lock(enginesMutex);
            engines.push_back(engine);
            return std::shared_ptr<LocalWhisperEngine>(engine);
        };
        client = std::make_unique<LocalWhisperClient>(factory.factory(), &pressure);
        QObject::connect(client.get(), &LocalWhisperClient::statusMessageChanged, client.get(),
                         [this] { statuses << client->statusMessage(); });
        Log::setSinkForTesting([this](const QString& line) {
            if (line.startsWith(QLatin1String("LocalWhisper: "))) logLines << line;
        });
    }
    ~LocalWhisperRig() {
        for (auto& engine : engines) engine->gate.open();
        factory.gate.open();
        // The client goes before the sink is cleared, so lines it logs while being destroyed still
        // reach logLines.
        client.reset();
        Log::setSinkForTesting({});
    }

    std::shared_ptr<ScriptedWhisperEngine> lastEngine() {
        std::lock_guard lock(enginesMutex);
        return engines.empty() ? nullptr : engines.back();
    }
    bool idle() { return TestEnvironment::waitUntil([&] { return !client->hasActiveTask(); }, std::chrono::seconds(60)); }
    // Waits until the model thread is idle and what it handed back to the main thread has run:
    // a completion still on its way, due or not, has come by then.
    bool settle() {
        return TestEnvironment::waitUntil([&] { return client->isModelThreadIdle(); }) && TestEnvironment::waitForPostedWork();
    }
    bool prepare(const QString& id) {
        client->prepareModel(id);
        // True only when the client ends up holding the variant LocalWhisperModelOption::named
        // gives for this name.
        return idle() && client->loadedVariant() == LocalWhisperModelOption::named(id).id;
    }

    // A mono 16 kHz WAV: `quiet` seconds of faint hiss, `loud` seconds of a loud tone, `after`
    // seconds of hiss again.
    QString wav(double quiet, double loud = 0.0, double after = 0.0, float hiss = 0.001f) {
        // A fixed seed, reset on each call, makes equal arguments give equal samples.
        std::mt19937 random(7);
        std::normal_distribution<float> normal(0.0f, hiss);
        std::vector<float> samples;
        auto add = [&](double seconds, bool tone) {
            // Durations round to whole samples at 16000 per second: 3.5 s gives 56000.
            const size_t n = size_t(std::lround(seconds * 16000));
            for (size_t i = 0; i < n; ++i) {
                // The tone is a 220 Hz sine at amplitude 0.3 whose phase restarts with each part;
                // a hiss of zero skips the distribution and writes exact zeros.
                samples.push_back(tone ? 0.3f * float(std::sin(2 * M_PI * 220 * double(i) / 16000)) : (hiss > 0 ? normal(random) : 0.0f));
            }
        };
        add(quiet, false);
        add(loud, true);
        add(after, false);
        return writeWav(samples);
    }
    // 16-bit samples unless asked otherwise (floating point keeps levels exact).
    QString writeWav(const std::vector<float>& samples, int encoding = SF_FORMAT_PCM_16) {
        // The counter gives each call its own file name in the temporary directory.
        const QString path = dir.filePath(QStringLiteral("r%1.wav").arg(++files));
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | encoding;
        SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
        if (!file) return {};
        // An empty vector still yields a WAV file, one with no frames.
        sf_write_float(file, samples.data(), sf_count_t(samples.size()));
        sf_close(file);
        return path;
    }

    // The callback holds this by shared_ptr, so it stays alive however long delivery takes; calls
    // stays 0 for a job that never delivers.
    struct Outcome {
        int calls = 0;
        std::optional<LocalWhisperClient::Result> result;
    };
    std::shared_ptr<Outcome> transcribe(const QString& path, bool protection = true, bool speechObserved = false,
                                        const QStringList& vocabulary = {}, bool includeSounds = false, bool translate = false) {
        auto outcome = std::make_shared<Outcome>();
        // The client takes the flags in a different order from this method: translate, vocabulary
        // and includeSounds come before protection and speechObserved.
        client->transcribe(path, translate, vocabulary, includeSounds, protection, speechObserved,
                           [outcome](const LocalWhisperClient::Result& result) {
                               ++outcome->calls;
                               outcome->result = result;
                           });
        return outcome;
    }

    ScopedStandardDefaults defaults;
    QTemporaryDir dir;
    int files = 0;
    MemoryPressureMonitor pressure;
    ScriptedFactory factory;
    std::optional<std::pair<QString, WhisperError>> failure;  // the model id whose creation fails
    std::mutex enginesMutex;
    std::vector<std::shared_ptr<ScriptedWhisperEngine>> engines;
    std::unique_ptr<LocalWhisperClient> client;
    QStringList statuses;
    QStringList logLines;
};

inline QString errorText(const LocalWhisperClient::Result& result) {
    // Either error alternative becomes its text and a transcription becomes a placeholder, so
    // assertion messages stay readable whatever came back.
    if (const auto* error = std::get_if<LocalWhisperError>(&result)) return describe(*error);
    if (const auto* error = std::get_if<AppError>(&result)) return error->description;
    return QStringLiteral("(a transcription)");
}
