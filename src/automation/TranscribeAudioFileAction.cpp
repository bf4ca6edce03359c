// "Transcribe Audio File": beside the dictation pipeline, never through it. The action
// makes its own engine clients, so it neither cancels a dictation's request in flight
// nor is cancelled by one, and it records its own history entry on the main thread.
#include "automation/AutomationActions.h"

#include "automation/AutomationArguments.h"
#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "engines/cloud/GeminiClient.h"
#include "engines/cloud/OpenAIClient.h"
#include "engines/local/OfflineSpeechRecognizer.h"
#include "history/HistoryItem.h"
#include "history/UsageTracker.h"
#include "platform/Defaults.h"
#include "platform/FreedMemory.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "transcription/TranscriptionProvider.h"
#include "transcription/UsageQuantities.h"
#include "transcription/WordCounter.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>
#include <memory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// One run: its inputs, read off the main thread, and its private clients.
struct Run {
    AutomationActions::Completion completion;
    QString copyPath;
    int engine = 0;
    bool isSmart = false;
    QStringList targetLanguages;
    QStringList customVocabulary;
    QString geminiKey;
    QString openAIKey;
    // Why the engine's key could not be read, when the keyring failed or did not answer.
    std::optional<QString> unreadableKey;
    double duration = 0;
    std::shared_ptr<GeminiClient> gemini;
    std::shared_ptr<OpenAIClient> openAI;
    bool finished = false;
};

void deleteCopy(const Run& run) {
    if (!run.copyPath.isEmpty()) ::unlink(QFile::encodeName(run.copyPath).constData());
}

// Ends the run once: the copy goes, then the completion; the clients are released after
// their own callback has returned, and what the run's decoding and replies held goes back, as
// at the end of a dictation.
void finish(const std::shared_ptr<Run>& run, const AutomationActions::Result& result) {
    if (run->finished) return;
    run->finished = true;
    deleteCopy(*run);
    run->completion(result);
    MainQueue::async([run] {
        run->gemini.reset();
        run->openAI.reset();
        FreedMemory::returnToSystem();
    });
}

// The copy keeps the file's own extension, so its format is named truly; a name without
// a plain extension gets none.
QString copyPathFor(const QString& source) {
    const QString suffix = AutomationArguments::plainSuffix(source);
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return Paths::temporary() + QLatin1Char('/') + name + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

// Whether `input` is a regular file small enough to copy; a directory reads as its own error.
std::optional<AppError> refusal(int input, const QString& source) {
    struct stat info {};
    if (::fstat(input, &info) != 0) return AutomationActions::fileError(source, errno);
    if (S_ISDIR(info.st_mode)) return AutomationActions::fileError(source, EISDIR);
    if (!S_ISREG(info.st_mode)) return AutomationActions::notARegularFile(source);
    if (info.st_size > AutomationActions::kLargestAudioFileBytes) return AutomationActions::fileTooLarge(source);
    return std::nullopt;
}

// Copies the open file `input` (closed here) to a new file only this user can read,
// created exclusively, and never more than the largest file the action takes, even when
// the file grows meanwhile. The copy is removed again when anything fails.
std::optional<AppError> copyFile(int input, const QString& source, const QString& copy) {
    using AutomationActions::fileError;
    if (std::optional<AppError> refused = refusal(input, source)) {
        ::close(input);
        return refused;
    }
    const int output = ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (output < 0) {
        const int number = errno;
        ::close(input);
        return fileError(copy, number);
    }
    std::optional<AppError> failure;
    std::vector<char> buffer(1 << 20);
    qint64 copied = 0;
    while (!failure) {
        const ssize_t count = ::read(input, buffer.data(), buffer.size());
        if (count == 0) break;
        if (count < 0) {
            if (errno != EINTR) failure = fileError(source, errno);
            continue;
        }
        copied += count;
        if (copied > AutomationActions::kLargestAudioFileBytes) {
            failure = AutomationActions::fileTooLarge(source);
            break;
        }
        for (ssize_t done = 0; done < count && !failure;) {
            const ssize_t written = ::write(output, buffer.data() + done, size_t(count - done));
            if (written < 0 && errno != EINTR) failure = fileError(copy, errno);
            else if (written > 0) done += written;
        }
    }
    ::close(input);
    if (::close(output) != 0 && !failure) failure = fileError(copy, errno);
    if (failure) ::unlink(QFile::encodeName(copy).constData());
    return failure;
}

AppError engineError(const char* domain, int kind, const QString& description, const AppError& systemError,
                     bool isSystem) {
    if (isSystem) return systemError;
    return {QLatin1String(domain), kind, description};
}

void recordTranscription(const std::shared_ptr<Run>& run, const QString& transcript,
                         const std::optional<QString>& translation, const QStringList& targetLanguages,
                         const QString& engineName) {
    const QString result = translation.value_or(transcript);
    const qint64 words = countWords(transcript);
    const TranscriptionProvider provider =
        TranscriptionProvider::fromEngineName(engineName).value_or(TranscriptionProvider::gemini);
    const double cost = provider.estimatedCost(AudioSeconds(run->duration), WordCount(words));

    Defaults& store = Defaults::standard();
    store.set(QStringLiteral("LastAudioDuration"), run->duration);
    store.set(QStringLiteral("LastWordCount"), words);
    store.set(QStringLiteral("LastEstimatedCost"), cost);
    store.set(QStringLiteral("TotalAudioDuration"), store.doubleValue(QStringLiteral("TotalAudioDuration")) + run->duration);
    store.set(QStringLiteral("TotalWordCount"), saturatingAdd(UsageTracker::totalWordCount(), words));
    store.set(QStringLiteral("TotalEstimatedCost"), store.doubleValue(QStringLiteral("TotalEstimatedCost")) + cost);
    UsageTracker::recordUsage(provider, AudioSeconds(run->duration), WordCount(words), UsDollars(cost));

    HistoryItem item;
    item.id = QUuid::createUuid();
    item.date = QDateTime::currentDateTime();
    item.duration = run->duration;
    item.wordCount = words;
    item.text = transcript;
    item.translationText = translation;
    item.targetLanguages = targetLanguages;
    item.estimatedCost = cost;
    item.engine = engineName;
    QList<HistoryItem> history = UsageTracker::loadHistory();
    history.prepend(item);
    if (history.size() > UsageTracker::kHistoryLimit) history.resize(UsageTracker::kHistoryLimit);
    UsageTracker::saveHistory(history);
    NotificationCenter::defaultCenter().post(QLatin1String(UsageTracker::kUsageStatsUpdated));
    UsageTracker::exportTranscriptionFiles(transcript, translation, targetLanguages);
    finish(run, result);
}

// The Gemini and OpenAI paths continue here with the trimmed transcript.
void translateAndRecord(const std::shared_ptr<Run>& run, const QString& text, const QString& engineName) {
    const QString transcript = text.trimmed();
    if (run->targetLanguages.isEmpty() || run->geminiKey.isEmpty()) {
        recordTranscription(run, transcript, std::nullopt, {}, engineName);
        return;
    }
    if (!run->gemini) run->gemini = std::make_shared<GeminiClient>();
    run->gemini->translate(transcript, run->targetLanguages, run->geminiKey, 0,
                           [run, transcript, engineName](const std::optional<QString>& translation) {
                               MainQueue::runOnMain([run, transcript, translation, engineName] {
                                   recordTranscription(run, transcript, translation, run->targetLanguages, engineName);
                               });
                           });
}

void runEngine(const std::shared_ptr<Run>& run) {
    const QUrl copy = QUrl::fromLocalFile(run->copyPath);
    if (run->unreadableKey) {
        finish(run, AppError{QLatin1String(AutomationActions::kErrorDomain), 1, *run->unreadableKey});
        return;
    }
    if (run->engine == 3 || run->engine == 5) {
        if (run->openAIKey.trimmed().isEmpty()) {
            finish(run, AutomationActions::openAIKeyMissing());
            return;
        }
        run->openAI = std::make_shared<OpenAIClient>();
        run->openAI->transcribe(copy, run->openAIKey, run->isSmart, run->customVocabulary,
                                [run](const OpenAIClient::Result& result) {
                                    MainQueue::runOnMain([run, result] {
                                        if (!result.isSuccess()) {
                                            const OpenAITranscriptionError& error = result.error();
                                            finish(run, engineError("OpenAIClient", int(error.kind), error.errorDescription(),
                                                                    error.systemError,
                                                                    error.kind == OpenAITranscriptionError::Kind::system));
                                            return;
                                        }
                                        translateAndRecord(run, result.text(), QStringLiteral("OpenAI API"));
                                    });
                                });
        return;
    }
    if (run->engine == 1) {
        OfflineSpeechRecognizer::recognize(
            run->copyPath, [run](const std::optional<OfflineSpeechTranscript>& transcript, const std::optional<AppError>& error) {
                if (!transcript) {
                    finish(run, error.value_or(OfflineSpeechRecognizer::error(1)));
                    return;
                }
                recordTranscription(run, transcript->text.trimmed(), std::nullopt, {}, QStringLiteral("Apple Speech"));
            });
        return;
    }
    if (run->geminiKey.isEmpty()) {
        finish(run, AutomationActions::geminiKeyMissing());
        return;
    }
    run->gemini = std::make_shared<GeminiClient>();
    run->gemini->transcribe(copy, run->geminiKey, run->isSmart, [run](const GeminiClient::Result& result) {
        MainQueue::runOnMain([run, result] {
            if (!result.isSuccess()) {
                const GeminiError& error = result.error();
                finish(run, engineError("GeminiClient", int(error.kind), error.errorDescription(), error.systemError,
                                        error.kind == GeminiError::Kind::system));
                return;
            }
            translateAndRecord(run, result.text(), QStringLiteral("Gemini API"));
        });
    });
}
}  // namespace

AppError AutomationActions::fileError(const QString& fileName, int errorNumber) {
    return {QStringLiteral("POSIX"), errorNumber,
            QStringLiteral("%1: %2").arg(QFileInfo(fileName).fileName(), QString::fromLocal8Bit(std::strerror(errorNumber)))};
}

AppError AutomationActions::notARegularFile(const QString& fileName) {
    return {QLatin1String(kErrorDomain), 3,
            QStringLiteral("%1: Not a regular file. Choose an audio or video file.").arg(QFileInfo(fileName).fileName())};
}

AppError AutomationActions::fileTooLarge(const QString& fileName) {
    return {QLatin1String(kErrorDomain), 4,
            QStringLiteral("%1: The file is larger than 2 GB, the most this action takes (the limit of Gemini's "
                           "file upload).")
                .arg(QFileInfo(fileName).fileName())};
}

void AutomationActions::transcribeAudioFile(const QString& path, Completion completion) {
    // Not blocking: opening a named pipe would otherwise wait for a writer; it is refused
    // before anything is read.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        const AppError error = fileError(path, errno);
        MainQueue::async([completion, error] { completion(error); });
        return;
    }
    transcribeAudioFile(descriptor, QFileInfo(path).fileName(), std::move(completion));
}

void AutomationActions::transcribeAudioFile(int fileDescriptor, const QString& fileName, Completion completion) {
    auto run = std::make_shared<Run>();
    run->completion = std::move(completion);
    // The copy, the keyring and the settings are read off the main thread.
    MainQueue::runInBackground([run, fileDescriptor, fileName] {
        const QString copy = copyPathFor(fileName);
        if (const std::optional<AppError> failure = copyFile(fileDescriptor, fileName, copy)) {
            MainQueue::async([run, failure] { finish(run, *failure); });
            return;
        }
        run->copyPath = copy;
        // The settings the user set in the preferences window.
        Defaults& store = Defaults::standard();
        run->engine = int(store.integer(QStringLiteral("TranscriptionEngine")));
        // Keys of an older version move to the keyring first (only when there are any).
        if (CredentialStore::hasLegacyKeys()) CredentialStore::shared().migrateLegacyKeys();
        run->isSmart = store.integer(QStringLiteral("TranscriptionMode")) == 0;
        run->targetLanguages = store.stringArray(QStringLiteral("SelectedTargetLanguages")).value_or(QStringList());
        run->duration = AudioRecorder::audioFileDuration(QUrl::fromLocalFile(copy));
        // Only the keys the run needs: the keyring may ask the user for each of them. The
        // on-device engine needs none; Gemini transcribes every other engine here, and
        // translates an OpenAI transcript.
        const bool usesOpenAI = run->engine == 3 || run->engine == 5;
        const bool usesGemini = run->engine != 1 && (!usesOpenAI || !run->targetLanguages.isEmpty());
        if (usesOpenAI)
            run->customVocabulary = store.stringArray(QStringLiteral("CustomVocabulary")).value_or(QStringList());
        QList<APICredentialProvider> keys;
        if (usesOpenAI) keys << APICredentialProvider::openAI;
        if (usesGemini) keys << APICredentialProvider::gemini;
        MainQueue::async([run, keys, usesOpenAI] {
            if (keys.isEmpty()) {
                runEngine(run);
                return;
            }
            // Read together, in one bound, on the keyring's own threads.
            CredentialStore::shared().requestKeys(keys, [run, usesOpenAI](const CredentialStore::KeyReadings& readings) {
                for (const auto& [provider, reading] : readings) {
                    (provider == APICredentialProvider::openAI ? run->openAIKey : run->geminiKey) = reading.key;
                    // Gemini's key only translates an OpenAI transcript: its failure leaves the text as it is.
                    const bool needed = provider == APICredentialProvider::openAI || !usesOpenAI;
                    if (reading.problem && needed && !run->unreadableKey)
                        run->unreadableKey = CredentialStore::unreadableKeyMessage(provider, *reading.problem);
                }
                runEngine(run);
            });
        });
    });
}
