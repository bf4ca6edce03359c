// The support report: its exact text for a small history, its attempt blocks for a long
// one, and that nothing personal from any source reaches it.
#include "credentials/CredentialStore.h"
#include "diagnostics/SupportReport.h"
#include "diagnostics/SupportReportSources.h"
#include "fakes/FakeAudioDevices.h"
#include "fakes/FakeSpeechRecognizer.h"
#include "fakes/MemorySecretStore.h"
#include "history/UsageTracker.h"
#include "settings/AppDefaults.h"
#include "settings/AppInfo.h"
#include "support/ScopedDefaults.h"

#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>
#include <gtest/gtest.h>

namespace {
// Builds a UTC date-time, so report timestamps print with a Z suffix whatever the machine's time
// zone.
QDateTime utc(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Makes the n-th history item, n minutes older than entry(0), lasting 1+n seconds with 10+n words.
// entry(1) therefore gives the golden report's second attempt: 08:59, 2.00 seconds, 11 words. Its
// engine name names another system, and the report must render it as the on-device engine.
HistoryItem entry(int n) {
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.date = utc(2026, 3, 1, 9, 0, 0).addSecs(-60 * n);
    item.duration = 1.0 + n;
    item.wordCount = 10 + n;
    item.text = QStringLiteral("words %1").arg(n);
    item.engine = QStringLiteral("Apple Speech");
    return item;
}

SupportReportInputs fixtureInputs() {
    SupportReportInputs in;
    in.generatedAt = utc(2026, 3, 2, 14, 5, 9);
    in.shortVersion = QStringLiteral("0.1.0");
    in.operatingSystem = QStringLiteral("Debian GNU/Linux 12 (bookworm); kernel Linux 6.1.0");
    in.architecture = QStringLiteral("x86_64");
    in.localeName = QStringLiteral("en_US");
    in.soundServerAnswers = true;
    in.onDeviceModelInstalled = true;
    in.pasteKeyRoute = PasteKeyRoute::xtest;
    in.customMicrophoneSelected = true;
    in.measuredSampleRate = 44100.5;
    in.measuredChannels = 1;
    in.recoverableCount = 2;
    in.recoverableBytes = 176444;
    in.engineId = 9;
    in.autoPaste = true;
    in.copyToClipboard = true;
    in.liveResultMode = 2;
    in.paste.count = 3;
    in.paste.lastDate = utc(2026, 3, 2, 14, 0, 0);
    in.paste.lastCharacterCount = 42;
    in.vocabularyCount = 4;
    in.targetLanguageCount = 1;
    in.openAIKeyConfigured = true;
    in.selectedModelTitle = QStringLiteral("Fast — Base Multilingual");
    in.loadedModel = QStringLiteral("base");
    in.temperature = 0.0f;
    in.temperatureFallbackCount = 5;
    in.compressionRatioThreshold = 2.4f;
    in.logProbabilityThreshold = -1.0f;
    in.firstTokenLogProbabilityThreshold = -1.5f;
    in.noSpeechThreshold = 0.6f;
    in.windowClipTime = 0.0f;
    in.totalDuration = 3725;
    in.totalWords = 23;
    in.totalCost = 0;

    HistoryItem newer = entry(0);
    newer.engine = QStringLiteral("Local Whisper");
    // 2.345 prints with two decimals as 2.35 seconds. The warning text never reaches the report,
    // only "Warning present: Yes".
    newer.duration = 2.345;
    newer.enrichmentState = EnrichmentState::completed;
    TranscriptionDiagnostics d;
    d.processingDuration = 0.5;
    d.audioFileSize = 88244;
    d.sampleRate = 48000;
    d.channelCount = 1;
    d.analyzedAudioDuration = 2.3;
    d.segmentCount = 2;
    d.warning = QStringLiteral("Possible incomplete transcription: a secret warning");
    newer.diagnostics = d;
    // History is passed newest first, which fixes the attempt numbering. The older item has no
    // diagnostics, so its block ends with the not-available line instead of the detail lines.
    in.history = {newer, entry(1)};  // the older one predates diagnostics
    return in;
}
}  // namespace

// Lines are compared one by one over the shorter length, so each differing line is reported with
// its number. The line counts are then compared separately.
TEST(SupportReportTest, GoldenReportOfTwoEntries) {
    const QStringList expected = {
        "THE VELLICOR SUPPORT REPORT",
        "Generated: 2026-03-02T14:05:09Z",
        "",
        "PRIVACY",
        "Excluded by design: transcript text, raw hypotheses, enrichment text, audio, API keys, clipboard "
        "contents, usernames, hostnames, and file paths.",
        "Review this report before sharing it.",
        "",
        "APP AND SYSTEM",
        "App version: 0.1.0 (Unknown)",
        "Operating system: Debian GNU/Linux 12 (bookworm); kernel Linux 6.1.0",
        "Architecture: x86_64",
        "Locale: en_US",
        "",
        "SYSTEM CHECKS AND CAPTURE",
        "Sound server: Answers",
        "PocketSphinx model: Installed",
        "Paste keystroke: Ready: sent through the X server's XTest keyboard",
        "Microphone selection: Custom device",
        "Current capture activity: Idle",
        "Measured sample rate: 44101",
        "Measured channels: 1",
        "Capture error present: No",
        "Audio-engine recoveries this run: 0",
        "Recoverable WAV count: 2",
        "Recoverable WAV bytes: 176444",
        "",
        "PROVIDER AND SETTINGS",
        "Selected provider: Unknown (9)",
        "Dictation mode: Smart",
        "Automatic paste: Yes",
        "Keep result on clipboard: Yes",
        "When Vellicor finishes: Preview + paste",
        "Vellicor paste commands this launch: 3",
        "Last Vellicor paste command: 2026-03-02T14:00:00Z",
        "Last Vellicor paste character count: 42",
        "Plaintext file export: No",
        "Vocabulary entry count: 4",
        "Target-language count: 1",
        "AI enrichment enabled: No",
        "Gemini credential configured: No",
        "Meta credential configured: No",
        "OpenAI credential configured: Yes",
        "",
        "LOCAL WHISPER",
        "Selected model: Fast — Base Multilingual",
        "Selected model installed: No",
        "Loaded model: base",
        "Language: Automatic",
        "Temperature: 0.0",
        "Temperature fallback count: 5",
        "Compression ratio threshold: 2.4",
        "Log probability threshold: -1.0",
        "First-token log probability threshold: -1.5",
        "No-speech threshold: 0.6",
        "Window clip time: 0.0",
        "Voice-activity chunking: No",
        "",
        "NON-CONTENT HISTORY SUMMARY",
        "History entry count: 2",
        "Total recorded duration: 1h 2m 5s",
        "Total word count: 23",
        "Estimated total provider cost: $0.00000",
        "",
        "Recent attempt 1:",
        "  Date: 2026-03-01T09:00:00Z",
        "  Provider: Local Whisper",
        "  Audio duration: 2.35 seconds",
        "  Word count: 10",
        "  Enrichment state: completed",
        "  Processing duration: 0.50 seconds",
        "  Audio bytes: 88244",
        "  Sample rate: 48000",
        "  Channels: 1",
        "  Analyzed duration: 2.30",
        "  Recognized start: Unknown",
        "  Recognized end: Unknown",
        "  Segment count: 2",
        "  Result count: Unknown",
        "  Whisper model: Not applicable",
        "  VAD chunking: Unknown",
        "  Warning present: Yes",
        "",
        "Recent attempt 2:",
        "  Date: 2026-03-01T08:59:00Z",
        "  Provider: On-Device Speech (PocketSphinx)",
        "  Audio duration: 2.00 seconds",
        "  Word count: 11",
        "  Enrichment state: Not requested",
        "  Diagnostics: Not available for this older entry",
    };
    const QString report = makeSupportReport(fixtureInputs());
    // The report always ends with a line feed. chopped(1) drops it, so split yields no trailing
    // empty element to match against.
    ASSERT_TRUE(report.endsWith(QLatin1Char('\n')));
    const QStringList lines = report.chopped(1).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < std::min(lines.size(), expected.size()); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    EXPECT_EQ(lines.size(), expected.size());
}

// Index 61 is the last real line. Without history, no blank line or attempt block follows the cost
// line.
TEST(SupportReportTest, EmptyHistoryEndsWithTheCostLine) {
    SupportReportInputs in = fixtureInputs();
    in.history.clear();
    const QStringList lines = makeSupportReport(in).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 63);  // 62 lines and the empty rest after the final line feed
    EXPECT_EQ(lines[61], QStringLiteral("Estimated total provider cost: $0.00000"));
    EXPECT_EQ(lines[62], QString());
}

// No permission is granted here: each check that fails says so on its own line.
TEST(SupportReportTest, FailedSystemChecksShowAsFailed) {
    SupportReportInputs in = fixtureInputs();
    in.soundServerAnswers = false;
    in.onDeviceModelInstalled = false;
    in.pasteKeyRoute = PasteKeyRoute::none;
    const QStringList lines = makeSupportReport(in).split(QLatin1Char('\n'));
    // Indices 13 to 16 of the split report are the section header and the three check lines. Each
    // failed check states its own failure rather than being left out.
    EXPECT_EQ(lines.mid(13, 4), (QStringList{"SYSTEM CHECKS AND CAPTURE", "Sound server: Does not answer",
                                             "PocketSphinx model: Not installed",
                                             "Paste keystroke: Not available in this session: finished text is "
                                             "saved to History without a paste"}));
}

// Only the ten newest entries get attempt blocks, numbered from 1, while the entry count still
// reports all 25. entry(9), nine minutes before entry(0), is attempt 10. None of these entries
// carry diagnostics, so all ten blocks have the not-available line.
TEST(SupportReportTest, TwentyFiveEntriesGiveTheTenNewest) {
    SupportReportInputs in = fixtureInputs();
    in.history.clear();
    for (int n = 0; n < 25; ++n) in.history << entry(n);
    const QString report = makeSupportReport(in);
    EXPECT_EQ(report.count(QStringLiteral("Recent attempt ")), 10);
    EXPECT_EQ(report.count(QStringLiteral("  Diagnostics: Not available for this older entry")), 10);
    EXPECT_TRUE(report.contains(QStringLiteral("History entry count: 25\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("Recent attempt 1:\n  Date: 2026-03-01T09:00:00Z\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("Recent attempt 10:\n  Date: 2026-03-01T08:51:00Z\n")));
    EXPECT_FALSE(report.contains(QStringLiteral("Recent attempt 11:")));
}

// floatText prints the shortest text that reads back as the same single-precision value. For
// example, 0.1f, stored as 0.100000001..., prints 0.1, and whole values keep one decimal, as in
// "5.0".
TEST(SupportReportTest, FloatsReadBackAsSinglePrecision) {
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0.0"}, {2.4f, "2.4"}, {-1.0f, "-1.0"}, {-1.5f, "-1.5"}, {0.6f, "0.6"}, {0.1f, "0.1"}, {5.0f, "5.0"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(SupportReportFormat::floatText(value), QLatin1String(text));
}

// The report built from the running application's sources, with personal text planted in
// every one of them.
class SupportReportSourcesTest : public ::testing::Test {
protected:
    // The fixture's settings store and secret store replace the shared ones, and the app defaults
    // are registered into that store. makeSupportReport() with no arguments then reads registered
    // defaults rather than the user's settings.
    void SetUp() override {
        Defaults::setStandardForTesting(&defaults.store);
        SecretStore::setSharedForTesting(&secrets);
        registerAppDefaults();
    }
    void TearDown() override { SecretStore::setSharedForTesting(nullptr); }

    ScopedStandardDefaults defaults;
    MemorySecretStore secrets;
    // Tests fill or clear this list to set what the sound-server check sees.
    FakeAudioDevices devices;
};

// Entries with a short version but no build number print as "2.0 (Unknown)". The entries are reset
// with an empty QVariant right after the report is built, before any expectation can fail.
TEST_F(SupportReportSourcesTest, RegisteredWhisperDefaultsAndAbsentVersion) {
    // A build that sets no build number.
    AppInfo::setEntriesForTesting(QVariantMap{{QString::fromLatin1(AppInfo::kShortVersionKey), QStringLiteral("2.0")}});
    const QStringList lines = makeSupportReport().split(QLatin1Char('\n'));
    AppInfo::setEntriesForTesting(QVariant());
    // Indices 47 to 55 are the Whisper tuning lines. With nothing stored they must show the
    // registered defaults, which are the same values used in the golden fixture.
    const QStringList whisper = lines.mid(47, 9);
    EXPECT_EQ(whisper, (QStringList{"Language: Automatic", "Temperature: 0.0", "Temperature fallback count: 5",
                                    "Compression ratio threshold: 2.4", "Log probability threshold: -1.0",
                                    "First-token log probability threshold: -1.5", "No-speech threshold: 0.6",
                                    "Window clip time: 0.0", "Voice-activity chunking: No"}));
    EXPECT_EQ(lines[8], QStringLiteral("App version: 2.0 (Unknown)"));
    // The operating system, kernel and architecture come from QSysInfo on the running machine, in
    // the form "product; kernel type version".
    EXPECT_EQ(lines[9], QStringLiteral("Operating system: ") + QSysInfo::prettyProductName() +
                            QStringLiteral("; kernel ") + QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion());
    EXPECT_EQ(lines[10], QStringLiteral("Architecture: ") + QSysInfo::currentCpuArchitecture());
    EXPECT_EQ(lines[14], QStringLiteral("Sound server: Does not answer"));
    // With no provider stored, the registered default engine is the on-device recognizer.
    EXPECT_EQ(lines[27], QStringLiteral("Selected provider: PocketSphinx Speech Recognizer (Local Offline)"));
    // No paste command has run in this process, so the last paste line reads None.
    EXPECT_EQ(lines[33], QStringLiteral("Last Vellicor paste command: None"));
}

// The sound server and on-device model lines say what this machine has, not a permission.
TEST_F(SupportReportSourcesTest, SystemChecksFollowWhatThisMachineHas) {
    const struct {
        const char* name;
        bool soundServer;
        bool model;
        QStringList lines;
    } rows[] = {
        {"neither", false, false, {"Sound server: Does not answer", "PocketSphinx model: Not installed"}},
        {"both", true, true, {"Sound server: Answers", "PocketSphinx model: Installed"}},
    };
    // Each row clears the fake list and adds one source only when the server should answer. A null
    // recognizer from the factory stands for a missing model for the locale. The factory is reset
    // to an empty function once the report is built.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        devices.list.clear();
        if (row.soundServer) devices.list << AudioSourceInfo{1, QStringLiteral("mic"), QStringLiteral("Mic"), false};
        SpeechRecognizer::setFactoryForTesting([&row](const QLocale&) -> std::shared_ptr<SpeechRecognizer> {
            if (!row.model) return nullptr;
            return std::make_shared<FakeSpeechRecognizer>();
        });
        const QStringList lines = makeSupportReport().split(QLatin1Char('\n'));
        SpeechRecognizer::setFactoryForTesting({});
        EXPECT_EQ(lines.mid(14, 2), row.lines);
    }
}

// A history from before the engine's display name changed still reads as what runs here.
TEST_F(SupportReportSourcesTest, NamesNoOtherSystemForTheOnDeviceEngine) {
    // The two saved entries carry the older engine name. Both attempt blocks must name the
    // on-device engine, and no word for another system may appear anywhere in the report.
    UsageTracker::saveHistory({entry(0), entry(1)});
    const QString report = makeSupportReport();
    EXPECT_EQ(report.count(QStringLiteral("\n  Provider: On-Device Speech (PocketSphinx)\n")), 2);
    const QRegularExpression otherSystem(QStringLiteral(R"(\bApple\b|\bmacOS\b|\bMac\b|Voice Control)"));
    EXPECT_FALSE(otherSystem.match(report).hasMatch()) << otherSystem.match(report).captured().toStdString();
}

// Personal values are planted in credentials, settings and every text field of twelve history
// items: the user name, the host name, the home path, a key-shaped string and a file path built
// from them. None may reach the report, while the counts and Yes/No lines must still reflect the
// planted data.
TEST_F(SupportReportSourcesTest, NoPersonalTextFromAnySource) {
    const QString user = QDir::home().dirName();
    const QString host = QSysInfo::machineHostName();
    const QString home = QDir::homePath();
    const QString key = QStringLiteral("sk-MARKERKEY0123456789abcdef");
    const QString path = home + QStringLiteral("/Documents/MARKERFILE-") + user + QStringLiteral(".wav");
    const QStringList markers = {QStringLiteral("MARKERKEY"), QStringLiteral("MARKERTEXT"), QStringLiteral("MARKERFILE"),
                                 QStringLiteral("MARKERHOST"), key, path, home};

    CredentialStore store;
    CredentialStore::setSharedForTesting(&store);
    // save returns no value when it succeeds, so both credentials must be stored before the report
    // is built.
    ASSERT_FALSE(store.save(key, APICredentialProvider::gemini).has_value());
    ASSERT_FALSE(store.save(key + QStringLiteral("meta"), APICredentialProvider::meta).has_value());

    Defaults& d = defaults.store;
    d.set(QStringLiteral("SelectedMicrophoneID"), path + QStringLiteral("-MARKERHOST-") + host);
    d.set(QStringLiteral("CustomVocabulary"), QStringList{QStringLiteral("MARKERTEXT term"), path});
    d.set(QStringLiteral("SelectedTargetLanguages"), QStringList{QStringLiteral("MARKERTEXT language")});
    d.set(QStringLiteral("WhisperLanguage"), QStringLiteral("de"));
    QList<HistoryItem> history;
    for (int n = 0; n < 12; ++n) {
        HistoryItem item = entry(n);
        item.text = QStringLiteral("MARKERTEXT said by ") + user + QStringLiteral(" on ") + host;
        item.rawText = item.text + QStringLiteral(" raw");
        item.translationText = QStringLiteral("MARKERTEXT translated");
        item.targetLanguages = {QStringLiteral("MARKERTEXT")};
        item.enrichmentText = QStringLiteral("MARKERTEXT summary of ") + path;
        item.enrichmentProvider = QStringLiteral("MARKERTEXT provider");
        item.enrichmentError = QStringLiteral("MARKERTEXT failed for ") + key;
        item.enrichmentState = EnrichmentState::failed;
        TranscriptionDiagnostics diagnostics;
        diagnostics.warning = QStringLiteral("MARKERTEXT warning at ") + path;
        // Only odd-numbered items carry diagnostics, so blocks both with and without diagnostics
        // run over planted text.
        if (n % 2) item.diagnostics = diagnostics;
        history << item;
    }
    UsageTracker::saveHistory(history);

    const QString report = makeSupportReport();
    // The shared credential store is detached before the local `store` goes out of scope at the
    // end of the test.
    CredentialStore::setSharedForTesting(nullptr);
    for (const QString& marker : markers)
        EXPECT_FALSE(report.contains(marker)) << marker.toStdString();
    // A user name of one or two letters could match ordinary report words, so it is searched for
    // only when at least three long, case-insensitively.
    if (user.size() >= 3) {
        EXPECT_FALSE(report.contains(user, Qt::CaseInsensitive)) << user.toStdString();
    }
    // A host name can be as short as a common word; only a distinctive one is looked for.
    if (host.size() >= 6 && !SystemDescription::operatingSystem().contains(host, Qt::CaseInsensitive)) {
        EXPECT_FALSE(report.contains(host, Qt::CaseInsensitive)) << host.toStdString();
    }
    EXPECT_TRUE(report.contains(QStringLiteral("Gemini credential configured: Yes\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("Meta credential configured: Yes\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("Microphone selection: Custom device\n")));
    // Two vocabulary entries give a count of 2 without either entry's text appearing. The Whisper
    // language code set above is printed as it is.
    EXPECT_TRUE(report.contains(QStringLiteral("Vocabulary entry count: 2\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("Language: de\n")));
}
