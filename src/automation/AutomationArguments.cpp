#include "automation/AutomationArguments.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace AutomationArguments {

QStringList splitTargetLanguages(const QString& text) {
    QStringList languages;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) languages.append(piece.trimmed());
    return languages;
}

QString plainSuffix(const QString& fileName) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    const QString suffix = QFileInfo(fileName).suffix();
    return plain.match(suffix).hasMatch() ? suffix : QString();
}

CommandLine parseCommandLine(const QList<QByteArray>& words) {
    CommandLine parsed;
    const QByteArray command = words.value(0);
    QList<QByteArray> operands;
    std::optional<QString> languages;
    bool optionsEnded = false;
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
        if (operands.size() != 1) parsed.problem = QStringLiteral("transcribe takes one file");
        else parsed.filePath = operands.constFirst();
    } else if (command == "translate") {
        request.action = AutomationRequest::Action::translateText;
        if (operands.size() != 1) parsed.problem = QStringLiteral("translate takes one text");
        else request.text = QString::fromUtf8(operands.constFirst());
        request.targetLanguages = languages.value_or(QString());
    } else {
        request.action = command == "usage" ? AutomationRequest::Action::usageSummary
                                            : AutomationRequest::Action::startRecording;
        if (!operands.isEmpty()) parsed.problem = QStringLiteral("%1 takes no operands").arg(QString::fromUtf8(command));
    }
    return parsed;
}

}  // namespace AutomationArguments
