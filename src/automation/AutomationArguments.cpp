/*
 * Turns input from outside into checked requests, with no dependence on application state, so any
 * input can be fed to these functions alone. They split a language list, pick a copy's file
 * extension, parse a subcommand's words into a CommandLine, and check the words the application
 * would pass to Qt. Each parser stops at the first problem and reports it as text.
 */
#include "automation/AutomationArguments.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace AutomationArguments {

// "de,,fr , es" gives de, fr and es: the doubled comma leaves an empty piece, which is dropped.
QStringList splitTargetLanguages(const QString& text) {
    QStringList languages;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) languages.append(piece.trimmed());
    return languages;
}

QString plainSuffix(const QString& fileName) {
    // The pattern is anchored and the suffix is taken after the last dot. "clip.m4a" keeps "m4a",
    // "a.tar.gz" keeps "gz", and "a.mp3 x" keeps nothing.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    const QString suffix = QFileInfo(fileName).suffix();
    return plain.match(suffix).hasMatch() ? suffix : QString();
}

CommandLine parseCommandLine(const QList<QByteArray>& words) {
    CommandLine parsed;
    // An empty word list gives an empty command, which falls to the startRecording branch below.
    const QByteArray command = words.value(0);
    QList<QByteArray> operands;
    std::optional<QString> languages;
    bool optionsEnded = false;
    // The first of help and an unknown option wins. Once "--" has been seen, every later word is
    // an operand, even one starting with a dash.
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QByteArray& argument = words[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            parsed.help = true;
            return parsed;
        } else if (!optionsEnded && command == "translate" && argument == "--to" && i + 1 < words.size()) {
            languages = QString::fromUtf8(words[++i]);
        } else if (!optionsEnded && command == "translate" && argument.startsWith("--to=")) {
            languages = QString::fromUtf8(argument.mid(5));
        } else if (!optionsEnded && command == "usage" && argument == "--notify") {
            parsed.notify = true;
        } else if (!optionsEnded && argument.startsWith('-') && argument.size() > 1) {
            parsed.problem = QStringLiteral("unknown option %1").arg(QString::fromUtf8(argument));
            return parsed;
        } else {
            operands.append(argument);
        }
    }
    AutomationRequest& request = parsed.request;
    if (command == "transcribe") {
        request.action = AutomationRequest::Action::transcribeAudioFile;
        // The path stays as raw bytes, exactly as given.
        if (operands.size() != 1) parsed.problem = QStringLiteral("transcribe takes one file");
        else parsed.filePath = operands.constFirst();
    } else if (command == "translate") {
        request.action = AutomationRequest::Action::translateText;
        if (operands.size() != 1) parsed.problem = QStringLiteral("translate takes one text");
        else request.text = QString::fromUtf8(operands.constFirst());
        // Without --to the languages are empty, and translateText then answers with
        // noTargetLanguages.
        request.targetLanguages = languages.value_or(QString());
    } else if (command == "hotkey") {
        request.action = AutomationRequest::Action::hotkey;
        static const QList<QByteArray> commands{"press", "release", "toggle", "tap"};
        if (operands.size() != 1 || !commands.contains(operands.constFirst()))
            parsed.problem = QStringLiteral("hotkey takes press, release, toggle or tap");
        else request.hotkeyCommand = QString::fromLatin1(operands.constFirst());
    } else {
        // Any other subcommand word, and no word at all, is taken as startRecording.
        request.action = command == "usage" ? AutomationRequest::Action::usageSummary
                                            : AutomationRequest::Action::startRecording;
        if (!operands.isEmpty()) parsed.problem = QStringLiteral("%1 takes no operands").arg(QString::fromUtf8(command));
    }
    return parsed;
}

namespace {
// The options Qt 6 takes out of the arguments on X11 (QCoreApplication, QGuiApplication,
// QApplication and the xcb platform), without their leading dash.
bool isQtOptionWithValue(const QByteArray& name) {
    // The names carry no dashes, because the leading one or two dashes are stripped before the
    // lookup.
    static const QList<QByteArray> names{"platform", "platformpluginpath", "platformtheme", "plugin",
                                         "qwindowgeometry", "geometry",    "qwindowtitle",  "title",
                                         "qwindowicon",     "icon",        "session",       "style",
                                         "stylesheet",      "display",     "name",          "visual",
                                         "qmljsdebugger"};
    return names.contains(name);
}
bool isQtFlag(const QByteArray& name) {
    static const QList<QByteArray> names{"reverse", "testability", "nograb", "dograb", "widgetcount", "qdevel", "qdebug"};
    return names.contains(name);
}
// Only these three take their value in the same word, after "=".
bool isQtOptionWithAttachedValue(const QByteArray& name) {
    return name.startsWith("style=") || name.startsWith("stylesheet=") || name.startsWith("qmljsdebugger=");
}
}  // namespace

// A problem return leaves wordsForQt at 0. For example, "-platform xcb --" skips the value and
// stops at the "--", which gives 2, while "-- x" reports x as unexpected.
ApplicationArguments parseApplicationArguments(const QList<QByteArray>& words) {
    ApplicationArguments parsed;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QByteArray& word = words[i];
        if (word == "--") {
            // The application takes no operands: "--" may only close the options.
            if (i + 1 < words.size())
                parsed.problem = QStringLiteral("unexpected argument %1").arg(QString::fromUtf8(words[i + 1]));
            parsed.wordsForQt = i;
            return parsed;
        }
        // The application takes no operands, so any word that is not an option is refused, and
        // that includes a lone "-".
        if (!word.startsWith('-') || word == "-") {
            parsed.problem = QStringLiteral("unexpected argument %1").arg(QString::fromUtf8(word));
            return parsed;
        }
        // One or two dashes are stripped, so "---x" becomes "-x" and is reported as unknown.
        const QByteArray name = word.mid(word.startsWith("--") ? 2 : 1);
        // A flag, or an option whose value is attached, uses up just its own word.
        if (isQtFlag(name) || isQtOptionWithAttachedValue(name)) continue;
        if (!isQtOptionWithValue(name)) {
            parsed.problem = QStringLiteral("unknown option %1").arg(QString::fromUtf8(word));
            return parsed;
        }
        // An option that takes a value but stands last is refused, rather than letting Qt read
        // past the end.
        if (i + 1 == words.size()) {
            parsed.problem = QStringLiteral("option %1 needs a value").arg(QString::fromUtf8(word));
            return parsed;
        }
        ++i;  // the option's value
    }
    // With no "--", every word goes to Qt.
    parsed.wordsForQt = words.size();
    return parsed;
}

}  // namespace AutomationArguments
