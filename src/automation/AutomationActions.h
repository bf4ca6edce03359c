#pragma once

#include "platform/AppError.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <variant>

// The automation actions that scripts and desktop launchers run through the command line
// or the running application's D-Bus interface. Each action's result is a text, or an
// error whose description is the sentence shown to the user.
namespace AutomationActions {
using Result = std::variant<QString, AppError>;
// Runs on the main thread, exactly once.
using Completion = std::function<void(const Result&)>;

inline constexpr const char* kErrorDomain = "AppIntent";

AppError geminiKeyMissing();
AppError openAIKeyMissing();
AppError noTargetLanguages();

// "Transcribe Audio File": transcribes the file open at `fileDescriptor` (taken over;
// `fileName` gives its extension and the name in messages) with the engine chosen in the
// settings, translates it into the chosen target languages when there are any, records
// the entry in the history and the usage totals, and gives the translation or the
// transcript. Works on a private copy; the file itself is never changed. Main thread.
void transcribeAudioFile(int fileDescriptor, const QString& fileName, Completion completion);
// The same for the file at `path`; an error when it cannot be opened.
void transcribeAudioFile(const QString& path, Completion completion);
// The error of a file that cannot be read or written.
AppError fileError(const QString& fileName, int errorNumber);
// The largest file the action takes, whatever the engine: the most Gemini's file upload
// accepts, which also bounds the private copy in the temporary folder. Only regular files
// are taken, so a device or a pipe cannot fill that folder either.
inline constexpr qint64 kLargestAudioFileBytes = qint64(2) * 1024 * 1024 * 1024;
AppError notARegularFile(const QString& fileName);
AppError fileTooLarge(const QString& fileName);

// "Translate Text with Gemini": the translation of `text` into the comma-separated
// languages; the text itself when the translation fails. Main thread.
void translateText(const QString& text, const QString& targetLanguages, Completion completion);

// "Get Usage and Cost Summary": four lines with the number of history entries and the
// running totals of words, audio seconds and estimated cost. Main thread.
QString usageSummary();
}  // namespace AutomationActions
