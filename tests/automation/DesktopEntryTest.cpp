/*
 * Reads the launcher file from the source tree and checks three things: it lists both actions in
 * order, each action section has the expected Name and Exec lines, and each Exec command split on
 * spaces into an argv is accepted by CommandLineActions::isCommand.
 */
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "automation/CommandLineActions.h"

namespace {

// The launcher's two actions run commands the executable understands.
TEST(DesktopEntry, ItsActionsRunTheCommandLineActions) {
    QFile file(QStringLiteral(VELLICOR_SOURCE_DIR "/resources/vellicor.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The newline on each side makes the match cover the whole Actions line, so an extra, missing
    // or reordered action fails it.
    EXPECT_TRUE(text.contains(QStringLiteral("\nActions=StartDictation;GetUsageCost;\n")));
    const struct {
        const char* section;
        const char* name;
        const char* exec;
    } actions[] = {{"StartDictation", "Start Dictation", "vellicor open"},
                   {"GetUsageCost", "Get Usage Cost", "vellicor usage --notify"}};
    for (const auto& action : actions) {
        // The table values are put into the pattern without escaping, so they must hold no
        // regular-expression metacharacters; an Icon line may sit between Name and Exec.
        const QRegularExpression section(QStringLiteral("\\[Desktop Action %1\\]\\nName=%2\\n(?:Icon=[^\\n]*\\n)?Exec=%3\\n")
                                             .arg(QLatin1String(action.section), QLatin1String(action.name),
                                                  QLatin1String(action.exec)));
        EXPECT_TRUE(section.match(text).hasMatch()) << action.section;
        QList<QByteArray> words = QByteArray(action.exec).split(' ');
        std::vector<char*> argv;
        // The argv pointers point into words, which stays alive until isCommand returns; the count
        // is passed separately.
        for (QByteArray& word : words) argv.push_back(word.data());
        EXPECT_TRUE(CommandLineActions::isCommand(int(argv.size()), argv.data())) << action.exec;
    }
}

}  // namespace
