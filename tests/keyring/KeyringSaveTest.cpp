// A key saved while the keyring asks its user in a window of its own (KWallet's wizard for a
// first wallet, gnome-keyring's password for a new keyring) who answers after the bound a read
// is given: the editor says the store has not answered yet, and then what the store did: saved
// (never "not configured" for a key it saved), or that the user declined, in words without the
// library's code. The wallet is a peer of the test's own, which holds its prompt (`open`) until
// the test answers it; the editors are processes of their own on a Plasma session.
#include "SilentSecretService.h"

#include "credentials/CredentialStore.h"
#include "credentials/LockedCredentialEditorModel.h"
#include "platform/SecretStore.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace {

struct Editor {
    const char* what;
    int handle;  // KWallet's answer to the prompt: a wallet handle, or -1 when the user declined
    QStringList finally;
    QProcess process{};
    QByteArray output{};
    QString busName{};

    // What the editor said (the start's log lines left out).
    QStringList lines() const {
        QStringList said;
        for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            for (const char* kind : {"bus: ", "status: ", "error: ", "mask: "})
                if (line.startsWith(QLatin1String(kind))) said << line;
        return said;
    }
};

TEST(KeyringSave, AStoreThatAnswersAfterTheBoundIsWaitedForAndToldAsItAnswered) {
    SilentSecretService bus;
    ASSERT_TRUE(bus.start());
    ASSERT_TRUE(bus.takeName(QStringLiteral("org.kde.kwalletd5")));
    const QString key = QStringLiteral("sk-abcdefghijklmnop1234");
    Editor editors[] = {
        {"saved", 7, {QStringLiteral("status: ") + LockedCredentialEditorModel::savedText(),
                      QStringLiteral("mask: ") + *CredentialStore::mask(key, APICredentialProvider::openAI)}},
        {"declined", -1, {QStringLiteral("error: ") + SecretStore::declinedText(), QStringLiteral("mask: none")}},
    };
    std::map<QString, std::pair<QDBusMessage, QDBusConnection>> prompts;  // by the editor's bus name, while held
    bool answering = false;
    QStringList written, unexpected;
    bus.answerWith([&](const QDBusMessage& call, const QDBusConnection& connection) {
        const QString member = call.member();
        if (member == QLatin1String("networkWallet")) {
            connection.send(call.createReply(QStringLiteral("kdewallet")));
        } else if (member == QLatin1String("open")) {
            if (!answering) {
                prompts.insert_or_assign(call.service(), std::pair(call, connection));
                return;
            }
            for (const Editor& editor : editors)
                if (editor.busName == call.service()) connection.send(call.createReply(editor.handle));
        } else if (member == QLatin1String("entryType")) {
            connection.send(call.createReply(0));  // nothing there
        } else if (member == QLatin1String("hasEntry") || member == QLatin1String("hasFolder")) {
            connection.send(call.createReply(false));
        } else if (member == QLatin1String("writeEntry") || member == QLatin1String("writePassword")) {
            written << call.service() + QLatin1Char(' ') + call.arguments().value(2).toString();
            connection.send(call.createReply(0));
        } else {
            unexpected << member;
            connection.send(call.createErrorReply(QDBusError::UnknownMethod, member));
        }
    });

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DESKTOP_SESSION", "KDE_FULL_SESSION"}) environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    environment.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
    for (Editor& editor : editors) {
        editor.process.setProcessEnvironment(environment);
        editor.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        editor.process.start(QStringLiteral(VELLICOR_KEYRING_EDITOR_START), {});
    }
    auto readAll = [&] {
        for (Editor& editor : editors) {
            editor.output += editor.process.readAllStandardOutput();
            const QStringList lines = editor.lines();
            if (editor.busName.isEmpty() && !lines.isEmpty() && lines.front().startsWith(QLatin1String("bus: ")))
                editor.busName = lines.front().mid(5);
        }
    };
    auto report = [&] {
        QString text;
        for (const Editor& editor : editors) text += QStringLiteral("\n%1 (%2): %3").arg(QLatin1String(editor.what), editor.busName, editor.lines().join(QStringLiteral(" | ")));
        return text.toStdString() + "\nwritten: " + written.join(u',').toStdString() + "\nunexpected calls: " + unexpected.join(u',').toStdString();
    };
    // Each editor's prompt stays on screen past the bound: the editors say so, and wait on.
    const QString waiting = QStringLiteral("status: ") + CredentialStore::notAnsweredYetText();
    const bool bothWaiting = TestEnvironment::waitUntil(
        [&] {
            readAll();
            return std::all_of(std::begin(editors), std::end(editors),
                               [&](const Editor& editor) { return editor.lines().contains(waiting) && prompts.count(editor.busName); });
        },
        std::chrono::seconds(SecretStore::kAnswerWaitSeconds * 3));
    EXPECT_TRUE(bothWaiting) << "the editors did not say the store had not answered yet:" << report();
    // The user answers each prompt.
    answering = true;
    for (const auto& [name, prompt] : prompts)
        for (const Editor& editor : editors)
            if (editor.busName == name) QDBusConnection(prompt.second).send(prompt.first.createReply(editor.handle));
    const bool answered = TestEnvironment::waitUntil(
        [&] {
            readAll();
            return std::all_of(std::begin(editors), std::end(editors), [](const Editor& editor) {
                return editor.lines().size() >= 2 && editor.lines().mid(editor.lines().size() - 2) == editor.finally;
            });
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(answered) << "the editors did not tell what the store did:" << report();
    for (Editor& editor : editors) {
        SCOPED_TRACE(editor.what);
        // Only the last lines changed after the waiting ones: nothing else was said meanwhile.
        EXPECT_EQ(editor.lines().join(QLatin1Char('\n')).toStdString(),
                  (QStringList{QStringLiteral("bus: ") + editor.busName, waiting, QStringLiteral("mask: none")} + editor.finally)
                      .join(QLatin1Char('\n'))
                      .toStdString());
        editor.process.kill();
        editor.process.waitForFinished();
    }
    EXPECT_EQ(written, QStringList{editors[0].busName + QStringLiteral(" openAI")}) << report();
    bus.answerWith({});
}

}  // namespace
