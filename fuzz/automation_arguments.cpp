// Any bytes as the automation actions' outside arguments: NUL-separated command-line words
// (the first the subcommand; all of them as the application's own arguments), and the same
// bytes as a D-Bus call's file name and language list. A file name never reaches into the
// private copy's path.
#include "automation/AutomationArguments.h"

#include <QRegularExpression>
#include <QStringList>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> words = bytes.split('\0');
    const AutomationArguments::CommandLine parsed = AutomationArguments::parseCommandLine(words);
    if (!parsed.problem && parsed.request.action == AutomationRequest::Action::transcribeAudioFile &&
        parsed.filePath.isNull())
        __builtin_trap();
    // A hotkey command is one of the four the application knows.
    static const QStringList hotkeyCommands{QStringLiteral("press"), QStringLiteral("release"), QStringLiteral("toggle"),
                                            QStringLiteral("tap")};
    if (!parsed.problem && parsed.request.action == AutomationRequest::Action::hotkey &&
        !hotkeyCommands.contains(parsed.request.hotkeyCommand))
        __builtin_trap();
    // The application's words: Qt gets only words it was given, never more.
    const AutomationArguments::ApplicationArguments application = AutomationArguments::parseApplicationArguments(words);
    if (application.wordsForQt > words.size()) __builtin_trap();

    const QString text = QString::fromUtf8(bytes);
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{0,16}$"));
    if (!plain.match(AutomationArguments::plainSuffix(text)).hasMatch()) __builtin_trap();
    for (const QString& language : AutomationArguments::splitTargetLanguages(text))
        if (language != language.trimmed()) __builtin_trap();
    return 0;
}
