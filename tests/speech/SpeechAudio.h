#pragma once

#include "platform/linux/PocketSphinxModel.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// Speech for the recognizer tests, made at test time with espeak-ng and sox, and the JSGF
// grammar under which PocketSphinx recognizes that speech exactly.
namespace SpeechAudio {

inline bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Speaks `text` into a WAV file (espeak-ng writes 22.05 kHz mono).
inline bool speak(const QString& text, const QString& path) {
    return run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
}

// Converts with sox, e.g. {"-r", "8000"} or {"-c", "6"}.
inline bool convert(const QString& from, const QString& to, const QStringList& effects) {
    return run(QStringLiteral("sox"), QStringList{from} + effects + QStringList{to});
}

inline const char* kGrammar =
    "#JSGF V1.0;\n"
    "grammar commands;\n"
    "public <command> = <action> the <thing> [please] | turn (on | off) bluetooth;\n"
    "<action> = open | close | start | stop;\n"
    "<thing> = window | door | recording | browser;\n";

inline PocketSphinxModel grammarModel() {
    PocketSphinxModel model = PocketSphinxModel::forLocale(QLocale(QLocale::English, QLocale::UnitedStates)).value();
    model.grammar = QString::fromLatin1(kGrammar);
    return model;
}

inline PocketSphinxModel generalModel() {
    return PocketSphinxModel::forLocale(QLocale(QLocale::English, QLocale::UnitedStates)).value();
}

}  // namespace SpeechAudio
