// The client's model lifecycle: every entry point in every state, the idle and memory
// pressure releases, failures that keep the last good engine, and the two faults the
// task guard must not have (a lost deferred release, a transcription left hanging).
#include "LocalWhisperRig.h"

#include "engines/local/whisper/WhisperModelFetcher.h"
#include "platform/Defaults.h"
#include "support/ScopedDefaultLocale.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Status lines are compared verbatim, so a change in the client's wording, dashes or ellipsis
// characters must be mirrored here.
const QString kBaseReady = QStringLiteral("Fast \u2014 Base Multilingual is ready for offline transcription.");
const QString kSmallDownloading = QStringLiteral("Downloading and preparing More Accurate \u2014 Small Multilingual\u2026");
const QString kCancelled = QStringLiteral("Whisper model preparation cancelled.");
const QString kDeferredRelease = QStringLiteral("Whisper memory will be released when the current task finishes.");
const QString kDeferredPressure = QStringLiteral("Memory pressure detected; Whisper will unload when the current task finishes.");
const QString kPressureRelease = QStringLiteral("Local Whisper was unloaded because the system reported memory pressure.");
const QString kAfterTask = QStringLiteral("Local Whisper was unloaded after the current task to recover memory.");
const QString kTranscribing = QStringLiteral("Transcribing privately on this computer\u2026");
const QString kReason = QStringLiteral("Local Whisper memory was released manually.");

// The states a cell starts from; each is reached by really driving the client, with gates holding
// the work in place.
enum class State { unloadedIdle, loadedIdle, preparing, transcribing };
// The five ways into the client that the matrix drives.
enum class Entry { prepare, transcribe, cancel, release, pressure };

// Readable labels for SCOPED_TRACE, so a failing assertion names its cell.
const char* name(State s) {
    switch (s) {
    case State::unloadedIdle: return "unloaded-idle";
    case State::loadedIdle: return "loaded-idle";
    case State::preparing: return "preparing";
    case State::transcribing: return "transcribing";
    }
    // Reached only for a value outside the enumerators; it keeps every path returning.
    return "";
}
const char* name(Entry e) {
    switch (e) {
    case Entry::prepare: return "prepareModel";
    case Entry::transcribe: return "transcribe";
    case Entry::cancel: return "cancelPreparation";
    case Entry::release: return "releaseModel";
    case Entry::pressure: return "memory pressure";
    }
    return "";
}

// One expected row: what the client reports right after the entry call, and again once every gate
// has opened and every task has ended.
struct Cell {
    Entry entry;
    State state;
    QString statusNow;                  // right after the call; empty: as before the call
    // isPreparing() right after the call.
    bool preparingNow;
    // loadedVariant() right after the call; nullopt means nothing is loaded.
    std::optional<QString> loadedNow;
    // releasesWhenIdle() right after the call, meaning a release is waiting for the running task
    // to end.
    bool deferredNow;
    // isIdleReleaseScheduled() right after the call.
    bool idleTimerNow;
    int runningCompletions;             // calls of the running task's completion, ever
    std::optional<QString> loadedAtEnd; // once every task has ended
    QString statusAtEnd;                // empty: not checked
};

// Model ids: the matrix preloads kBase and asks for kSmall, so every preparation in it changes the
// model.
const QString kBase = QStringLiteral("base");
const QString kSmall = QStringLiteral("small");

// Preparations here ask for "small" while "base" is loaded (and selected).
const Cell kMatrix[] = {
    {Entry::prepare, State::unloadedIdle, kSmallDownloading, true, std::nullopt, false, false, 0, kSmall, {}},
    {Entry::prepare, State::loadedIdle, kSmallDownloading, true, kBase, false, false, 0, kSmall, {}},
    {Entry::prepare, State::preparing, kSmallDownloading, true, kBase, false, false, 0, kSmall, {}},
    // A superseded transcription still ends once, with the cancelled error.
    {Entry::prepare, State::transcribing, kSmallDownloading, true, kBase, false, false, 1, kSmall, {}},

    {Entry::transcribe, State::unloadedIdle, {}, false, std::nullopt, false, false, 0, kBase,
     QStringLiteral("Local Whisper transcription complete.")},
    {Entry::transcribe, State::loadedIdle, {}, false, kBase, false, false, 0, kBase,
     QStringLiteral("Local Whisper transcription complete.")},
    {Entry::transcribe, State::preparing, kCancelled, false, kBase, false, false, 0, kBase,
     QStringLiteral("Local Whisper transcription complete.")},
    {Entry::transcribe, State::transcribing, kTranscribing, false, kBase, false, false, 0, kBase,
     QStringLiteral("Local Whisper transcription complete.")},

    {Entry::cancel, State::unloadedIdle, {}, false, std::nullopt, false, false, 0, std::nullopt, {}},
    {Entry::cancel, State::loadedIdle, {}, false, kBase, false, true, 0, kBase, {}},
    {Entry::cancel, State::preparing, kCancelled, false, kBase, false, true, 0, kBase, kCancelled},
    {Entry::cancel, State::transcribing, kTranscribing, false, kBase, false, true, 0, kBase, kTranscribing},

    {Entry::release, State::unloadedIdle, kReason, false, std::nullopt, false, false, 0, std::nullopt, kReason},
    {Entry::release, State::loadedIdle, kReason, false, std::nullopt, false, false, 0, std::nullopt, kReason},
    {Entry::release, State::preparing, kDeferredRelease, true, kBase, true, false, 1, std::nullopt, kAfterTask},
    {Entry::release, State::transcribing, kDeferredRelease, false, kBase, true, false, 1, std::nullopt, kAfterTask},

    {Entry::pressure, State::unloadedIdle, {}, false, std::nullopt, false, false, 0, std::nullopt, {}},
    {Entry::pressure, State::loadedIdle, kPressureRelease, false, std::nullopt, false, false, 0, std::nullopt, kPressureRelease},
    {Entry::pressure, State::preparing, kDeferredPressure, true, kBase, true, false, 1, std::nullopt, kAfterTask},
    {Entry::pressure, State::transcribing, kDeferredPressure, false, kBase, true, false, 1, std::nullopt, kAfterTask},
};

TEST(LocalWhisperLifecycle, EveryEntryPointInEveryState) {
    for (const Cell& cell : kMatrix) {
        SCOPED_TRACE(std::string(name(cell.entry)) + " while " + name(cell.state));
        // A fresh rig for each cell keeps the client, engines and stored defaults from leaking
        // between rows.
        LocalWhisperRig rig;
        const QString recording = rig.wav(1.0);
        int runningCompletions = 0;
        std::optional<LocalWhisperClient::Result> runningResult;
        std::optional<LocalWhisperClient::PrepareOutcome> runningPreparation;

        // Every state but unloaded-idle starts with base loaded, which is why kBase is the loaded
        // variant in those rows.
        if (cell.state != State::unloadedIdle) {
            ASSERT_TRUE(rig.prepare(kBase));
        }
        if (cell.state == State::preparing) {
            // Closing the factory gate parks the small preparation inside the engine factory;
            // waiting for exactly one waiter makes sure the client is really preparing before the
            // entry call.
            rig.factory.gate.close();
            rig.client->prepareModel(kSmall, [&](const LocalWhisperClient::PrepareOutcome& outcome) {
                ++runningCompletions;
                runningPreparation = outcome;
            });
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rig.factory.gate.waiting() == 1; }));
        }
        if (cell.state == State::transcribing) {
            // In the same way, the engine's gate holds the transcription inside the engine; the
            // callback counts how often that held task ends.
            rig.lastEngine()->gate.close();
            rig.client->transcribe(recording, false, {}, false, false, false, [&](const LocalWhisperClient::Result& result) {
                ++runningCompletions;
                runningResult = result;
            });
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rig.lastEngine()->gate.waiting() == 1; }));
        }
        // Taken before the call, because an empty statusNow means the call must leave the status
        // as it was.
        const QString statusBefore = rig.client->statusMessage();

        std::shared_ptr<LocalWhisperRig::Outcome> transcription;
        switch (cell.entry) {
        case Entry::prepare: rig.client->prepareModel(kSmall); break;
        case Entry::transcribe: transcription = rig.transcribe(recording, false); break;
        case Entry::cancel: rig.client->cancelPreparation(); break;
        case Entry::release: rig.client->releaseModel(kReason); break;
        // Warning level only; critical pressure is exercised in a separate test below.
        case Entry::pressure: rig.pressure.simulatePressure(MemoryPressureMonitor::Level::warning); break;
        }

        // These checks run before any gate opens, so they see the client with the held task still
        // in flight.
        EXPECT_EQ(rig.client->statusMessage(), cell.statusNow.isEmpty() ? statusBefore : cell.statusNow);
        EXPECT_EQ(rig.client->isPreparing(), cell.preparingNow);
        EXPECT_EQ(rig.client->loadedVariant(), cell.loadedNow);
        EXPECT_EQ(rig.client->releasesWhenIdle(), cell.deferredNow);
        EXPECT_EQ(rig.client->isIdleReleaseScheduled(), cell.idleTimerNow);

        // Let every gate through and every task end.
        rig.factory.gate.open();
        for (auto& engine : rig.engines) engine->gate.open();
        // Both waits must succeed before the end-of-run checks mean anything.
        ASSERT_TRUE(rig.idle());
        ASSERT_TRUE(rig.settle());
        EXPECT_EQ(runningCompletions, cell.runningCompletions);
        // Only the row where prepare supersedes a held transcription qualifies: that transcription
        // must have ended once, with the cancelled error.
        if (cell.runningCompletions == 1 && cell.entry == Entry::prepare) {
            ASSERT_TRUE(runningResult.has_value());
            EXPECT_EQ(errorText(*runningResult), describe(LocalWhisperError::cancelled));
        }
        // A transcription started as the entry call must finish exactly once with the engine's
        // text, whatever state it met.
        if (transcription) {
            EXPECT_EQ(transcription->calls, 1);
            ASSERT_TRUE(transcription->result.has_value());
            EXPECT_EQ(std::get<LocalWhisperTranscription>(*transcription->result).text, QStringLiteral("Hello world."));
        }
        EXPECT_EQ(rig.client->loadedVariant(), cell.loadedAtEnd);
        EXPECT_FALSE(rig.client->isPreparing());
        EXPECT_FALSE(rig.client->releasesWhenIdle());
        // Once everything has settled, the idle release is scheduled exactly when a model stays
        // loaded.
        EXPECT_EQ(rig.client->isIdleReleaseScheduled(), cell.loadedAtEnd.has_value());
        if (!cell.statusAtEnd.isEmpty()) {
            EXPECT_EQ(rig.client->statusMessage(), cell.statusAtEnd);
        }
        if (cell.entry == Entry::prepare) {
            // A successful small preparation records its installed marker in the stored defaults.
            EXPECT_TRUE(rig.defaults.store.boolValue(QStringLiteral("WhisperModelInstalled.small")));
        }
    }
}

// An unrecognised id, "tiny", is served as base: the status names Base, and the factory is asked
// for base alone.
TEST(LocalWhisperLifecycle, PreparationStatusInstalledMarkerAndUnknownIds) {
    LocalWhisperRig rig;
    rig.client->prepareModel(QStringLiteral("tiny"));
    EXPECT_TRUE(rig.client->isPreparing());
    EXPECT_EQ(rig.client->statusMessage(), QStringLiteral("Downloading and preparing Fast \u2014 Base Multilingual\u2026"));
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.client->loadedVariant(), kBase);
    EXPECT_EQ(rig.client->statusMessage(), kBaseReady);
    // statuses keeps every status line the rig saw, so the intermediate progress line can be
    // checked after the fact.
    EXPECT_TRUE(rig.statuses.contains(QStringLiteral("Downloading and preparing Fast \u2014 Base Multilingual\u2026 50 %")))
        << "the fetch progress shows in the status";
    EXPECT_EQ(rig.factory.requested, QStringList{kBase});
    // Only the model that was prepared gets a marker.
    EXPECT_TRUE(rig.defaults.store.boolValue(QStringLiteral("WhisperModelInstalled.base")));
    EXPECT_FALSE(rig.defaults.store.boolValue(QStringLiteral("WhisperModelInstalled.small")));

    // The same model again: a new engine replaces the old one.
    const auto first = rig.lastEngine();
    std::optional<LocalWhisperClient::PrepareOutcome> outcome;
    rig.client->prepareModel(kBase, [&](const auto& o) { outcome = o; });
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*outcome));
    // Preparing the loaded model again still builds and installs a new engine, and the client
    // drops its hold on the old one.
    EXPECT_NE(rig.lastEngine(), first);
    EXPECT_EQ(first.use_count(), 2) << "only the test and the rig's list still hold the replaced engine";
}

// The first preparation is superseded while it is parked in the factory.
TEST(LocalWhisperLifecycle, PreparationSupersededByAnotherOnlyTheNewerOneLoads) {
    LocalWhisperRig rig;
    rig.factory.gate.close();
    int firstCalls = 0;
    rig.client->prepareModel(kSmall, [&](const auto&) { ++firstCalls; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rig.factory.gate.waiting() == 1; }));
    rig.client->prepareModel(kBase);
    // The superseding call first reports the cancellation and then its own download line, in that
    // order.
    EXPECT_EQ(rig.statuses.mid(rig.statuses.size() - 2),
              (QStringList{kCancelled, QStringLiteral("Downloading and preparing Fast \u2014 Base Multilingual\u2026")}));
    rig.factory.gate.open();
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(rig.settle());
    // A superseded preparation's completion is never called, unlike a superseded transcription,
    // which ends once with an error.
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(rig.client->loadedVariant(), kBase);
}

TEST(LocalWhisperLifecycle, FailedPreparationKeepsTheEarlierEngineAndNamesTheCacheFolder) {
    LocalWhisperRig rig;
    ASSERT_TRUE(rig.prepare(kBase));
    const auto engine = rig.lastEngine();
    // With this failure set, the rig's factory fails the given id with the given error.
    rig.failure = {kSmall, WhisperError{WhisperError::Code::downloadFailed,
                                        QStringLiteral("The Whisper model ggml-small.bin could not be downloaded: Host not found")}};
    std::optional<LocalWhisperClient::PrepareOutcome> outcome;
    rig.client->prepareModel(kSmall, [&](const auto& o) { outcome = o; });
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(std::holds_alternative<AppError>(*outcome));
    const QString status = rig.client->statusMessage();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Could not prepare Whisper: The Whisper model ggml-small.bin could not be downloaded")))
        << status.toStdString();
    // The failure status carries the fetcher's cache directory and the file name, so the model can
    // be installed by hand.
    EXPECT_TRUE(status.contains(WhisperModelFetcher::cacheDirectory())) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("Host not found. To install the model yourself, copy ggml-small.bin")))
        << status.toStdString();
    // The outcome's description is the status with its fixed prefix removed.
    EXPECT_EQ(std::get<AppError>(*outcome).description, status.mid(QStringLiteral("Could not prepare Whisper: ").size()));
    EXPECT_TRUE(rig.client->preparationFailed());
    EXPECT_FALSE(rig.client->isPreparing());
    // The failed small preparation leaves base loaded and marks nothing installed.
    EXPECT_EQ(rig.client->loadedVariant(), kBase);
    EXPECT_FALSE(rig.defaults.store.boolValue(QStringLiteral("WhisperModelInstalled.small")));

    // The earlier engine still transcribes.
    const auto outcomeOfJob = rig.transcribe(rig.wav(1.0), false);
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(outcomeOfJob->result.has_value());
    EXPECT_TRUE(std::holds_alternative<LocalWhisperTranscription>(*outcomeOfJob->result));
    // The job ran on the engine that was loaded before the failure.
    EXPECT_EQ(engine->calls.size(), 1u);

    // A later success clears the failure flag.
    rig.failure.reset();
    ASSERT_TRUE(rig.prepare(kSmall));
    EXPECT_FALSE(rig.client->preparationFailed());
}

TEST(LocalWhisperLifecycle, IdleReleaseFiresAfterTheIntervalAndANewTaskCancelsIt) {
    LocalWhisperRig rig;
    // A short interval lets the idle release fire within the test.
    rig.client->setIdleReleaseInterval(80ms);
    ASSERT_TRUE(rig.prepare(kBase));
    EXPECT_TRUE(rig.client->isIdleReleaseScheduled());
    rig.transcribe(rig.wav(1.0), false);
    // Starting a task cancels the idle timer; the timer is scheduled again only once the task has
    // ended.
    EXPECT_FALSE(rig.client->isIdleReleaseScheduled()) << "a running task is never released under it";
    ASSERT_TRUE(rig.idle());
    EXPECT_TRUE(rig.client->isIdleReleaseScheduled());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rig.client->loadedVariant(); }));
    // The wording is fixed and does not depend on the interval set above.
    EXPECT_EQ(rig.client->statusMessage(), QStringLiteral("Local Whisper was unloaded after ten idle minutes to save memory."));
    EXPECT_TRUE(rig.defaults.store.boolValue(QStringLiteral("WhisperModelInstalled.base"))) << "unloading keeps the marker";
    // With no interval set, the default is ten minutes.
    EXPECT_EQ(rig.client->kIdleReleaseInterval, 600s);
}

TEST(LocalWhisperLifecycle, CancellingATaskWithADeferredReleaseUnloadsAtOnce) {
    LocalWhisperRig rig;
    ASSERT_TRUE(rig.prepare(kBase));
    rig.lastEngine()->gate.close();
    const auto job = rig.transcribe(rig.wav(1.0), false);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rig.lastEngine()->gate.waiting() == 1; }));
    // Critical pressure during a held transcription cannot unload at once, so the release is
    // deferred.
    rig.pressure.simulatePressure(MemoryPressureMonitor::Level::critical);
    EXPECT_TRUE(rig.client->releasesWhenIdle());

    // cancelPreparation also ends the running transcription, and the deferred release must run
    // now, not wait for a completion that never comes.
    rig.client->cancelPreparation();
    EXPECT_FALSE(rig.client->loadedVariant().has_value()) << "the deferred release is not lost with the task";
    EXPECT_EQ(rig.client->statusMessage(), kAfterTask);
    EXPECT_FALSE(rig.client->releasesWhenIdle());
    EXPECT_FALSE(rig.client->isIdleReleaseScheduled());
    ASSERT_TRUE(rig.settle());
    // settle lets posted work run, so a late completion would show up here.
    EXPECT_EQ(job->calls, 0) << "a cancelled transcription never completes";
}

TEST(LocalWhisperLifecycle, PressureDuringAReplacingPreparationUnloadsTheNewEngineWhenItEnds) {
    LocalWhisperRig rig;
    ASSERT_TRUE(rig.prepare(kBase));
    rig.factory.gate.close();
    rig.client->prepareModel(kSmall);
    // Base is loaded while small is being prepared, so the pressure defers its release.
    rig.pressure.simulatePressure(MemoryPressureMonitor::Level::warning);
    EXPECT_EQ(rig.client->statusMessage(), kDeferredPressure);
    rig.factory.gate.open();
    ASSERT_TRUE(rig.idle());
    // The newly prepared small engine is unloaded as soon as its preparation ends, yet its
    // installed marker stays.
    EXPECT_EQ(rig.client->loadedVariant(), std::nullopt);
    EXPECT_EQ(rig.client->statusMessage(), kAfterTask);
    EXPECT_TRUE(rig.defaults.store.boolValue(QStringLiteral("WhisperModelInstalled.small")));
}

// With nothing loaded yet, pressure during a first preparation neither changes the status nor
// defers a release.
TEST(LocalWhisperLifecycle, PressureDuringAFirstPreparationChangesNothing) {
    LocalWhisperRig rig;
    rig.factory.gate.close();
    rig.client->prepareModel(kBase);
    const QString status = rig.client->statusMessage();
    rig.pressure.simulatePressure(MemoryPressureMonitor::Level::critical);
    EXPECT_EQ(rig.client->statusMessage(), status);
    EXPECT_FALSE(rig.client->releasesWhenIdle());
    rig.factory.gate.open();
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.client->loadedVariant(), kBase);
}

// Each language is named in the current locale's language; a code it has no name for is
// shown upper-cased.
TEST(LocalWhisperLifecycle, LanguageChoices) {
    // An empty code list yields no choices.
    EXPECT_TRUE(LocalWhisperClient::languageChoices({}).isEmpty());
    const struct {
        QLocale locale;
        QStringList names;  // of de, en, haw, qq
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), {"German", "English", "Hawaiian", "QQ"}},
        {QLocale(QLocale::German, QLocale::Germany), {"Deutsch", "Englisch", "Hawaiisch", "QQ"}},
        {QLocale(QLocale::French, QLocale::France), {"allemand", "anglais", "hawa\u00EFen", "QQ"}},
        {QLocale::c(), {"German", "English", "Hawaiian", "QQ"}},
    };
    const QStringList codes{"de", "en", "haw", "qq"};
    for (const auto& c : cases) {
        // Each case runs under its own default locale, and the expected names depend on it.
        const ScopedDefaultLocale locale(c.locale);
        // A second "de" is appended, and the result must still have one row per distinct code, in
        // first-seen order.
        const auto choices = LocalWhisperClient::languageChoices(QStringList(codes) << QStringLiteral("de"));
        ASSERT_EQ(choices.size(), codes.size()) << "one row per code";
        for (qsizetype i = 0; i < codes.size(); ++i)
            EXPECT_EQ(choices[i], qMakePair(codes[i], c.names[i] + " (" + codes[i] + ")")) << c.locale.name().toStdString();
    }
}

}  // namespace
