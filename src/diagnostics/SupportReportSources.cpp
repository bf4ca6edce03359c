// Reads the support report's values from the running application and this machine.
#include "diagnostics/SupportReportSources.h"

#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "delivery/ClipboardManager.h"
#include "diagnostics/DiagnosticTexts.h"
#include "engines/local/LocalWhisperClient.h"
#include "engines/local/LocalWhisperDecodingSettings.h"
#include "engines/local/LocalWhisperModelOption.h"
#include "history/UsageTracker.h"
#include "platform/AudioDevices.h"
#include "platform/Defaults.h"
#include "platform/KeySynthesizer.h"
#include "platform/SpeechRecognizer.h"
#include "settings/AppInfo.h"

#include <QLocale>
#include <QSysInfo>

namespace {
// An absent array counts as empty, so a list that was never set reports 0.
qint64 storedCount(const Defaults& store, const QString& key) {
    return store.stringArray(key).value_or(QStringList()).size();
}

// Only whether the stored key is non-empty leaves this function; an empty string counts as not
// configured.
bool hasKey(APICredentialProvider provider) { return !CredentialStore::shared().apiKey(provider).isEmpty(); }
}  // namespace

// Joins the distribution's name to the kernel's type and version with "; kernel " and a space.
QString SystemDescription::operatingSystem() {
    return QSysInfo::prettyProductName() + QStringLiteral("; kernel ") + QSysInfo::kernelType() +
           QLatin1Char(' ') + QSysInfo::kernelVersion();
}

QString SystemDescription::architecture() { return QSysInfo::currentCpuArchitecture(); }

// Reads only in-process state: the settings store, the recorder, the clipboard counters, the local
// model client and the saved history. Fields that depend on other processes keep their defaults
// until readSystemState fills them.
SupportReportInputs SupportReportSources::readApplicationState() {
    SupportReportInputs in;
    const Defaults& store = Defaults::standard();
    in.generatedAt = QDateTime::currentDateTimeUtc();
    // The report says "Unknown" for an entry the build does not set, unlike the window's footer.
    const QVariantMap info = AppInfo::entries();
    // An entry missing from the build info, or stored as anything other than a string, becomes
    // "Unknown".
    const auto entry = [&info](const char* key) {
        const QVariant value = info.value(QString::fromLatin1(key));
        return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("Unknown");
    };
    in.shortVersion = entry(AppInfo::kShortVersionKey);
    in.buildVersion = entry(AppInfo::kBuildKey);
    in.localeName = QLocale().name();

    const AudioRecorder& recorder = AudioRecorder::shared();
    in.pasteKeyRoute = KeySynthesizer::shared().route();
    // A missing id and an empty id both mean the system default. Any other id shows only as
    // "Custom device", never as the id itself.
    in.customMicrophoneSelected = !store.string(QStringLiteral("SelectedMicrophoneID")).value_or(QString()).isEmpty();
    in.captureActivity = rawValue(recorder.activity());
    in.measuredSampleRate = recorder.activeSampleRate();
    // The channel count is widened to qint64 only when the recorder has one. Otherwise the field
    // stays empty and the report prints "Not measured".
    if (recorder.activeChannelCount()) in.measuredChannels = qint64(*recorder.activeChannelCount());
    in.captureErrorPresent = recorder.lastErrorMessage().has_value();
    in.recoveryCount = recorder.recoveryCount();
    in.recoverableCount = recorder.recoverableRecordingCount();
    in.recoverableBytes = recorder.recoverableRecordingBytes();

    // The raw id is kept alongside the title so the report can print the id when the catalogue has
    // no title for it.
    in.engineId = store.integer(QStringLiteral("TranscriptionEngine"));
    in.engineTitle = DiagnosticTexts::engineTitle(in.engineId);
    in.transcriptionMode = store.integer(QStringLiteral("TranscriptionMode"));
    in.autoPaste = store.boolValue(QStringLiteral("AutoPaste"));
    in.copyToClipboard = store.boolValue(QStringLiteral("CopyToClipboard"));
    in.liveResultMode = store.integer(QStringLiteral("LiveResultMode"));
    in.paste = ClipboardManager::shared().auditSnapshot();
    in.exportTranscriptionFiles = store.boolValue(QStringLiteral("ExportTranscriptionFiles"));
    in.vocabularyCount = storedCount(store, QStringLiteral("CustomVocabulary"));
    in.targetLanguageCount = storedCount(store, QStringLiteral("SelectedTargetLanguages"));
    in.enrichmentEnabled = store.boolValue(QStringLiteral("EnrichmentEnabled"));

    // The title and the installed flag both derive from the selected model's name. The loaded
    // model is read separately from the client, so it can differ from the selected one.
    const QString model = LocalWhisperModelOption::selected();
    in.selectedModelTitle = LocalWhisperModelOption::named(model).title;
    in.selectedModelInstalled = store.boolValue(LocalWhisperModelOption::installedKey(model));
    in.loadedModel = LocalWhisperClient::shared().loadedVariant();
    const LocalWhisperDecodingSettings decoding = LocalWhisperDecodingSettings::current();
    in.whisperLanguage = decoding.language;
    in.temperature = decoding.temperature;
    in.temperatureFallbackCount = decoding.temperatureFallbackCount;
    in.compressionRatioThreshold = decoding.compressionRatioThreshold;
    in.logProbabilityThreshold = decoding.logProbabilityThreshold;
    in.firstTokenLogProbabilityThreshold = decoding.firstTokenLogProbabilityThreshold;
    in.noSpeechThreshold = decoding.noSpeechThreshold;
    in.windowClipTime = decoding.windowClipTime;
    in.voiceActivityChunking = decoding.usesVoiceActivityChunking;

    // Duration and cost come from stored running totals, not from summing the loaded entries.
    in.history = UsageTracker::loadHistory();
    in.totalDuration = store.doubleValue(QStringLiteral("TotalAudioDuration"));
    in.totalWords = UsageTracker::totalWordCount();
    in.totalCost = store.doubleValue(QStringLiteral("TotalEstimatedCost"));
    return in;
}

// Asks other processes and the machine, so it may block. It writes only its own fields and leaves
// the values readApplicationState set untouched.
void SupportReportSources::readSystemState(SupportReportInputs& in) {
    in.operatingSystem = SystemDescription::operatingSystem();
    in.architecture = SystemDescription::architecture();
    in.soundServerAnswers = AudioDevices::shared().isServerReachable();
    // A non-null recognizer for the current locale counts as an installed model; a null result
    // means none.
    in.onDeviceModelInstalled = SpeechRecognizer::create(QLocale()) != nullptr;
    // The key itself never leaves these lookups.
    in.geminiKeyConfigured = hasKey(APICredentialProvider::gemini);
    in.metaKeyConfigured = hasKey(APICredentialProvider::meta);
    in.openAIKeyConfigured = hasKey(APICredentialProvider::openAI);
}

// Runs both halves one after the other on the calling thread, the application state first, into
// one inputs value, then formats it.
QString makeSupportReport() {
    SupportReportInputs inputs = SupportReportSources::readApplicationState();
    SupportReportSources::readSystemState(inputs);
    return makeSupportReport(inputs);
}
