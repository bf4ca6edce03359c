#pragma once

#include "platform/AutomationChannel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The arguments the automation actions take from outside: the command line's words and the
// strings of the D-Bus calls. Kept apart so that any input can be fed to them alone.
namespace AutomationArguments {

// The languages of a comma-separated list: empty pieces dropped, the rest trimmed.
QStringList splitTargetLanguages(const QString& text);
// The extension a private copy of `fileName` keeps: a plain one of 1 to 16 letters and
// digits, else none (a name cannot reach into the copy's path).
QString plainSuffix(const QString& fileName);

// A subcommand's words as understood (see CommandLineActions.h).
struct CommandLine {
    AutomationRequest request;
    bool help = false;    // --help among the options: print the help instead
    bool notify = false;  // usage: also show the summary as a desktop notification
    QByteArray filePath;  // transcribe: the name exactly as given
    std::optional<QString> problem;
};
// `words` starts with the subcommand; options come first and "--" ends them.
CommandLine parseCommandLine(const QList<QByteArray>& words);

// The words after the program's name when no action is asked for: Qt's own options (with one
// dash or two, as Qt takes them) and their values, for Qt; a "--" ends them, and nothing may
// follow it. Decided without Qt, which needs a display before it reads its options.
struct ApplicationArguments {
    qsizetype wordsForQt = 0;  // the leading words Qt is given: every word but a final "--"
    std::optional<QString> problem;
};
ApplicationArguments parseApplicationArguments(const QList<QByteArray>& words);

}  // namespace AutomationArguments
