// The vellicor executable's automation commands: on their own (no application running)
// and answered by a running copy over the session bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

#include "credentials/CredentialStore.h"
#include "history/HistoryItem.h"
#include "hotkeys/HotkeyOwnership.h"
#include "platform/AutomationChannel.h"
#include "platform/Defaults.h"
#include "platform/InstanceRegistry.h"
#include "support/TestEnvironment.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using namespace std::chrono_literals;

// Every test starts this one binary, whose directory is fixed when the test is compiled.
const QString kExecutable = QStringLiteral(VELLICOR_BINARY_DIR "/vellicor");
// A recorded speech file from the pocketsphinx test data; each test that transcribes it skips when
// the file is absent.
const QString kSpeech = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
// The commands print this message followed by a newline, so each expectation appends "\n" to it.
const QString kGeminiMissing = QStringLiteral("Gemini API Key is missing. Configure it in The Vellicor.");

// The result of one finished command; exitCode stays -1 unless the process exited normally, so a
// crash can never match an expected 0, 1 or 2.
struct Outcome {
    int exitCode = -1;
    // Standard output and standard error, read and decoded as UTF-8 once the process has ended.
    QString out, err;
};

// A private home, settings and bus identity shared by the commands and the application.
class CommandLine : public ::testing::Test {
protected:
    // Skips the test when there is no session bus. Builds the environment that every child process
    // gets: a home and TMPDIR inside the temporary directory, its own instance id, and the
    // offscreen platform. Removes any stored keys before the test runs.
    void SetUp() override {
        if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the harness's session bus";
        ASSERT_TRUE(home.isValid());
        // Counts the tests run in this process, so each test gets a bus identity of its own. With
        // pid 4242, the third test uses "com.brambleway.murmelo.cli-4242-3", which is also unique
        // across test binaries run side by side.
        static int counter = 0;
        identifier = QStringLiteral("com.brambleway.murmelo.cli-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        environment = QProcessEnvironment::systemEnvironment();
        TestEnvironment::pointHomeAt(environment, home.path());
        // Any temporary file a command makes lands in the test's home, where the transcription
        // test checks that nothing is left behind.
        environment.insert(QStringLiteral("TMPDIR"), home.path());
        environment.insert(QStringLiteral("VELLICOR_INSTANCE_ID"), identifier);
        // Lets a started application run without a display; the tests about displays remove this
        // variable on purpose.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Both provider keys are deleted first, so a key that an earlier test saved cannot turn an
        // expected missing-key error into a different one.
        removeKeys();
    }
    // Sends SIGTERM first so the application can shut down by itself, and kills it only if it has
    // not ended within the patience time; the second wait collects the killed process. Keys saved
    // during the test are removed again afterwards.
    void TearDown() override {
        if (application.state() != QProcess::NotRunning) {
            ::kill(pid_t(application.processId()), SIGTERM);
            if (!application.waitForFinished(TestEnvironment::kPatienceMilliseconds)) application.kill();
            application.waitForFinished(TestEnvironment::kPatienceMilliseconds);
        }
        removeKeys();
    }
    // Runs in the test process itself, against the same store that the tests fill through
    // CredentialStore() and that the commands then read.
    static void removeKeys() {
        CredentialStore store;
        store.deleteKey(APICredentialProvider::gemini);
        store.deleteKey(APICredentialProvider::openAI);
    }
    // The settings file inside the temporary home, shared by the commands and the application;
    // tests seed settings in it and read the history back from it.
    QString settingsPath() const {
        return home.path() + QStringLiteral("/.config/Murmelo/") + QLatin1String(Defaults::kStandardDomain) +
               QStringLiteral(".json");
    }
    // Runs one command to completion in the test environment and returns its exit code and both
    // outputs. It allows two minutes because a transcription can be slow. A timeout is reported as
    // a failure, and the process is then killed.
    Outcome vellicor(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(kExecutable, arguments);
        EXPECT_TRUE(process.waitForStarted(TestEnvironment::kPatienceMilliseconds));
        const bool finished = process.waitForFinished(120000);
        EXPECT_TRUE(finished) << arguments.join(' ').toStdString();
        if (!finished) process.kill();
        // The exit code counts only after a normal exit; a crash is reported as -1.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }
    // Starts the long-running copy in the member application, which TearDown stops later. Returns
    // true once AutomationClient reports an application running for this identifier within 30
    // seconds. It does not wait for the process to end.
    bool startApplication(const QStringList& arguments = {}) {
        application.setProcessEnvironment(environment);
        application.start(kExecutable, arguments);
        return TestEnvironment::waitUntil([&] { return AutomationClient::isApplicationRunning(identifier); }, 30s);
    }
    // TranscriptionHistory is stored as a string that holds an encoded array; a missing or
    // undecodable value gives an empty list, so a test sees zero entries and no error.
    QList<HistoryItem> history() const {
        Defaults settings(settingsPath());
        return HistoryItem::decodeArray(settings.object(QStringLiteral("TranscriptionHistory")).toString().toUtf8())
            .value_or(QList<HistoryItem>());
    }

    // Deleted together with the fixture; it holds the child processes' home, their configuration
    // and their TMPDIR.
    QTemporaryDir home;
    // The instance id passed to every child; the bus name of the automation service is this id
    // followed by ".Automation".
    QString identifier;
    QProcessEnvironment environment;
    // The long-running copy started by startApplication; TearDown ends it if it still runs.
    QProcess application;
};

// With empty settings, usage prints zero totals.
TEST_F(CommandLine, WithoutTheApplicationEachCommandAnswersItself) {
    Outcome usage = vellicor({"usage"});
    EXPECT_EQ(usage.exitCode, 0) << usage.err.toStdString();
    EXPECT_EQ(usage.out, "Total Transcriptions: 0\nTotal Words: 0\nTotal Duration: 0s\nEstimated Cost: $0.0000\n");
    EXPECT_EQ(usage.err, "");

    // Commands that are well formed but fail at their work exit with 1, print an exact message and
    // leave standard output empty. The target ", ," gets past the language check and reaches the
    // missing key.
    const struct {
        QStringList arguments;
        int exitCode;
        QString error;
    } cases[] = {
        {{"translate", "--to", ", ,", "Hallo"}, 1, kGeminiMissing + "\n"},
        {{"translate", "Hallo"}, 1, kGeminiMissing + "\n"},
        {{"transcribe", "no such file.wav"}, 1, "no such file.wav: No such file or directory\n"},
        {{"transcribe", home.path()}, 1, QFileInfo(home.path()).fileName() + ": Is a directory\n"},
        {{"hotkey", "press"}, 1, "The Vellicor is not running, so no dictation can start.\n"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = vellicor(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.err, c.error) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.out, "");
    }
    // Misuses: a missing or extra argument, --to without text, a word after usage, an unknown
    // option, a hotkey command that is missing or unknown, or two hotkey commands. Each one is
    // refused with exit code 2, the "vellicor: " prefix and the usage text.
    for (const QStringList& arguments : QList<QStringList>{{"transcribe"}, {"transcribe", "a", "b"}, {"translate", "--to", "French"},
                                                          {"usage", "extra"}, {"transcribe", "--bogus", "x.wav"},
                                                          {"hotkey"}, {"hotkey", "jump"}, {"hotkey", "press", "release"}}) {
        const Outcome outcome = vellicor(arguments);
        EXPECT_EQ(outcome.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(outcome.err.startsWith("vellicor: ")) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("usage: vellicor transcribe FILE"));
    }
}

// With TranscriptionEngine set to 1 and no application running, the command transcribes the file
// itself and records the entry.
TEST_F(CommandLine, WithoutTheApplicationATranscriptionIsRecordedUnderTheLock) {
    if (!QFile::exists(kSpeech)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    {
        // The braces end the Defaults object before any command starts.
        Defaults settings(settingsPath());
        settings.set(QStringLiteral("TranscriptionEngine"), 1);
    }
    // A name no shell would pass unquoted, given after "--" since it starts with a dash.
    const QString odd = home.path() + QStringLiteral("/-n 'odd' \"name\"\nhere.wav");
    // The copy gives the odd name a real file; later checks show that the file is untouched and
    // that it is the only file in the home.
    ASSERT_TRUE(QFile::copy(kSpeech, odd));
    // "--" ends the options, so the name that starts with "-n" is taken as the file.
    const Outcome outcome = vellicor({"transcribe", "--", odd});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.endsWith('\n'));
    // More than ten characters once trimmed means that some speech was recognised.
    EXPECT_GT(outcome.out.trimmed().size(), 10);
    // No application is running, so the command itself must have written exactly one history
    // entry.
    const QList<HistoryItem> items = history();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().engine, "Apple Speech");
    EXPECT_EQ(items.first().text + "\n", outcome.out);
    EXPECT_TRUE(QFile::exists(odd)) << "the file itself is never changed";
    // TMPDIR points at this directory, so a temporary copy that was not removed would show up in
    // this list.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList{QFileInfo(odd).fileName()}) << "no copy left behind";

    const Outcome usage = vellicor({"usage"});
    EXPECT_TRUE(usage.out.startsWith("Total Transcriptions: 1\n")) << usage.out.toStdString();

    // With a key, an engine's own error is passed on unchanged (here: nobody listens).
    CredentialStore().save(QStringLiteral("AIzaCliKey-1"), APICredentialProvider::gemini);
    {
        // Engine 0 with a saved key makes the command try the engine over the network instead of
        // stopping at a missing key.
        Defaults settings(settingsPath());
        settings.set(QStringLiteral("TranscriptionEngine"), 0);
    }
    // Changes only the commands run after this line, sending the engine's requests to port 1 on
    // the loopback address.
    environment.insert(QStringLiteral("VELLICOR_TEST_API_BASE"), QStringLiteral("127.0.0.1:1"));
    const Outcome refused = vellicor({"transcribe", odd});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_FALSE(refused.err.trimmed().isEmpty());
    // The saved key must never appear in the error text.
    EXPECT_FALSE(refused.err.contains("AIzaCliKey-1"));
    EXPECT_EQ(history().size(), 1) << "nothing recorded on a failure";
    // ",,," splits into no names at all, which is refused before any request.
    const Outcome noLanguages = vellicor({"translate", "--to", ",,,", "Hallo"});
    EXPECT_EQ(noLanguages.exitCode, 1);
    EXPECT_EQ(noLanguages.err, "No target languages specified.\n");
    // A name of only spaces is still a name: the translation is tried, fails, and the text comes back.
    const Outcome blankName = vellicor({"translate", "--to", ", ,", "Hallo"});
    // The failed translation still exits with 0 and prints the original text back.
    EXPECT_EQ(blankName.exitCode, 0);
    EXPECT_EQ(blankName.out, "Hallo\n");
}

// Another process holds the lock, so a command that would write refuses. A command that only reads
// still works.
TEST_F(CommandLine, ACommandNeverWritesWhileAnotherProcessHoldsTheLock) {
    // Another process, an application still starting, owns the lock but offers no actions yet:
    // it has registered its copy on the bus, as an application does before taking the lock.
    std::unique_ptr<InstanceRegistry> registry = InstanceRegistry::create();
    // The registration uses this test's own process, so a command sees a registered copy but no
    // automation service that answers.
    ASSERT_TRUE(registry->registerSelf(identifier, InstanceRegistry::currentProcess()));
    // The lock is taken while XDG_DATA_HOME holds the children's value, so it is the same lock the
    // commands look for; the test's own value is put back right after.
    const QByteArray ownData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", environment.value(QStringLiteral("XDG_DATA_HOME")).toUtf8());
    HotkeyOwnership other;
    const bool held = other.acquire();
    // Restored before the assertion, so a failed acquire does not leave this process's environment
    // changed.
    qputenv("XDG_DATA_HOME", ownData);
    ASSERT_TRUE(held);
    const Outcome outcome = vellicor({"translate", "--to", "French", "Hallo"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, "The Vellicor is running but does not answer. Try again.\n");
    EXPECT_EQ(vellicor({"usage"}).exitCode, 0) << "reading needs no lock";
    // Once the lock is released, the same command reaches the missing-key error, which shows that
    // the earlier refusal came from the lock.
    other.release();
    EXPECT_EQ(vellicor({"translate", "--to", "French", "Hallo"}).err, kGeminiMissing + "\n");
}

// Two commands with no application running: the first works under the lock (its request
// hangs at a peer that never answers), the second cannot take the lock and says why.
TEST_F(CommandLine, ASecondCommandWhileAnotherWorksWithoutTheApplicationSaysSo) {
    // The server listens but never accepts or answers, so the first command's request hangs while
    // that command holds the lock.
    QTcpServer silentPeer;
    ASSERT_TRUE(silentPeer.listen(QHostAddress::LocalHost));
    // With a key saved, the first translation gets as far as sending its request.
    CredentialStore().save(QStringLiteral("AIzaCliKey-2"), APICredentialProvider::gemini);
    environment.insert(QStringLiteral("VELLICOR_TEST_API_BASE"),
                       QStringLiteral("127.0.0.1:%1").arg(silentPeer.serverPort()));
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(kExecutable, {"translate", "--to", "French", "Hallo"});
    // A pending connection means the first command has taken the lock and is waiting in its
    // request.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return silentPeer.hasPendingConnections(); }, 30s))
        << "the first command's request arrives";

    // An empty file is enough here, because the command is refused before it reads anything.
    const QString file = home.path() + QStringLiteral("/speech.wav");
    QFile recording(file);  // never read: the command gives up before any work
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    recording.close();
    // Both a transcription and a translation get the same refusal: exit code 1, the exact message
    // and no standard output.
    for (const QStringList& arguments : QList<QStringList>{{"transcribe", file}, {"translate", "--to", "German", "Hallo"}}) {
        const Outcome second = vellicor(arguments);
        EXPECT_EQ(second.exitCode, 1) << arguments.join(' ').toStdString();
        EXPECT_EQ(second.err, "Another vellicor command is working while The Vellicor is not running. Try again when "
                              "it has finished.\n")
            << arguments.join(' ').toStdString();
        EXPECT_EQ(second.out, "");
    }
    // The peer never answers, so the first command is killed instead of being left to wait.
    first.kill();
    first.waitForFinished(TestEnvironment::kPatienceMilliseconds);
}

// The engine is set before the application starts, so the running copy reads that setting.
TEST_F(CommandLine, TheRunningApplicationAnswersOverTheSessionBus) {
    if (!QFile::exists(kSpeech)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    if (!TestEnvironment::hasService("DISPLAY")) GTEST_SKIP() << "the application needs the harness's display";
    {
        Defaults settings(settingsPath());
        settings.set(QStringLiteral("TranscriptionEngine"), 1);
    }
    // On failure, the application's standard output is shown to help find the cause.
    ASSERT_TRUE(startApplication()) << application.readAllStandardOutput().toStdString();

    const QString file = home.path() + QStringLiteral("/take one.wav");
    ASSERT_TRUE(QFile::copy(kSpeech, file));
    // The application is running, so the command asks it over the bus; the transcription and the
    // history entry are the application's.
    const Outcome outcome = vellicor({"transcribe", file});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_GT(outcome.out.trimmed().size(), 10);
    const Outcome usage = vellicor({"usage"});
    EXPECT_TRUE(usage.out.startsWith("Total Transcriptions: 1\n")) << usage.out.toStdString();
    // The application has no key either, so the forwarded translation gives the same missing-key
    // message.
    const Outcome translate = vellicor({"translate", "--to", "French", "Hallo"});
    EXPECT_EQ(translate.exitCode, 1);
    EXPECT_EQ(translate.err, kGeminiMissing + "\n");
    // With a copy already running, open exits with 0 and prints nothing.
    const Outcome open = vellicor({"open"});
    EXPECT_EQ(open.exitCode, 0) << open.err.toStdString();
    EXPECT_EQ(open.out, "");

    // The application wrote the entry; the command only asked.
    const QList<HistoryItem> items = history();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().text + "\n", outcome.out);
}

// Tools that build their proxies from introspection (gdbus, busctl, Python) find every
// method of a freshly started copy, the one that takes a file descriptor included.
TEST_F(CommandLine, AFreshApplicationIntrospectsEveryMethod) {
    // Sends Introspect to the automation name and path; the first argument of the reply is the XML
    // description.
    if (!TestEnvironment::hasService("DISPLAY")) GTEST_SKIP() << "the application needs the harness's display";
    ASSERT_TRUE(startApplication()) << application.readAllStandardOutput().toStdString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        identifier + QStringLiteral(".Automation"), QStringLiteral("/com/brambleway/murmelo/Automation"),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QString xml = reply.arguments().value(0).toString();
    // Each method must appear as its own method element in the XML.
    for (const char* method : {"TranscribeAudioFile", "TranslateText", "GetUsageAndCostSummary", "StartRecording", "Hotkey"})
        EXPECT_TRUE(xml.contains(QStringLiteral("<method name=\"%1\">").arg(QLatin1String(method)))) << method;
    // An input argument of D-Bus type "h", a Unix file descriptor, must be listed; the help text
    // shows this type for TranscribeAudioFile.
    EXPECT_TRUE(xml.contains(QStringLiteral("type=\"h\" direction=\"in\""))) << xml.toStdString();
}

TEST_F(CommandLine, OpenStartsTheApplicationWhenItDoesNotRun) {
    if (!TestEnvironment::hasService("DISPLAY")) GTEST_SKIP() << "the application needs the harness's display";
    // Both swaps run vellicor() with DISPLAY and QT_QPA_PLATFORM removed; the second swap restores
    // environment, and noDisplay then holds the stripped copy again.
    QProcessEnvironment noDisplay = environment;
    noDisplay.remove(QStringLiteral("DISPLAY"));
    noDisplay.remove(QStringLiteral("QT_QPA_PLATFORM"));
    std::swap(environment, noDisplay);
    const Outcome refused = vellicor({"open"});
    std::swap(environment, noDisplay);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.startsWith("vellicor: no X display")) << refused.err.toStdString();

    // With the display available, open starts an application that keeps running after the command
    // has exited.
    EXPECT_EQ(vellicor({"open"}).exitCode, 0);
    // Ended by the process id the bus reports for its automation name, asked until the bus
    // knows an owner for that very name.
    const QString automationName = identifier + QStringLiteral(".Automation");
    // Only a pid above 1 is taken as an answer; busError keeps the last error from the bus for the
    // failure message.
    uint pid = 0;
    QString busError;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        const QDBusReply<uint> reply = QDBusConnection::sessionBus().interface()->servicePid(automationName);
        if (!reply.isValid()) busError = reply.error().message();
        pid = reply.isValid() ? reply.value() : 0;
        return pid > 1;
    }, 30s)) << busError.toStdString();
    // The command's output pipe is closed by now: the application must not write into it.
    for (int stream : {0, 1, 2})
        EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(stream)), QStringLiteral("/dev/null"))
            << "standard stream " << stream;
    ::kill(pid_t(pid), SIGTERM);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !AutomationClient::isApplicationRunning(identifier); }, 30s));
}

// Hand-edited totals far beyond any real count reach the end of the 64-bit range and stay
// there, on the command line and in the running application's D-Bus answer alike; a text
// that is no finite number counts as none.
TEST_F(CommandLine, HugeStoredTotalsNeverPrintAsNegativeNumbers) {
    // The largest signed 64-bit value, as text.
    const QString largest = QStringLiteral("9223372036854775807");
    // Each case is a JSON fragment for the settings file and the summary expected for it, without
    // a trailing newline. 1e19 is above the 64-bit maximum of about 9.22e18, so the word count and
    // the duration print as that maximum, while the cost keeps its value with four decimals.
    const struct {
        const char* totals;
        QString summary;
    } cases[] = {
        {R"("TotalAudioDuration": 1e19, "TotalWordCount": 1e19, "TotalEstimatedCost": 1e19)",
         "Total Transcriptions: 0\nTotal Words: " + largest + "\nTotal Duration: " + largest +
             "s\nEstimated Cost: $10000000000000000000.0000"},
        {R"("TotalAudioDuration": 1e300, "TotalWordCount": 1e300, "TotalEstimatedCost": 0.5)",
         "Total Transcriptions: 0\nTotal Words: " + largest + "\nTotal Duration: " + largest +
             "s\nEstimated Cost: $0.5000"},
        {R"("TotalAudioDuration": "nan", "TotalWordCount": 9223372036854775807, "TotalEstimatedCost": "inf")",
         "Total Transcriptions: 0\nTotal Words: " + largest + "\nTotal Duration: 0s\nEstimated Cost: $0.0000"},
    };
    // The application half of each case runs only when a display is available.
    const bool withApplication = TestEnvironment::hasService("DISPLAY");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.totals);
        // The settings file is replaced as a whole, so the transcription count is always 0 and
        // only these totals are set.
        ASSERT_TRUE(TestEnvironment::writeFile(settingsPath(), QByteArray("{") + c.totals + "}"));

        const Outcome usage = vellicor({"usage"});
        EXPECT_EQ(usage.exitCode, 0) << usage.err.toStdString();
        EXPECT_EQ(usage.out, c.summary + "\n");

        if (!withApplication) continue;  // the application needs the harness's display
        // A fresh copy is started for each case, so it reads the file just written, and it is
        // stopped at the end of the iteration before the next case starts one.
        ASSERT_TRUE(startApplication()) << application.readAllStandardError().toStdString();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            identifier + QStringLiteral(".Automation"), QStringLiteral("/com/brambleway/murmelo/Automation"),
            QStringLiteral("com.brambleway.murmelo.Automation"), QStringLiteral("GetUsageAndCostSummary")));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The D-Bus answer is the same summary as the command line prints, without the trailing
        // newline.
        EXPECT_EQ(reply.arguments().value(0).toString(), c.summary);
        ::kill(pid_t(application.processId()), SIGTERM);
        ASSERT_TRUE(application.waitForFinished(TestEnvironment::kPatienceMilliseconds));
    }
    // The test is marked as skipped only after the command-line checks have run, because the
    // application's answers were not checked.
    if (!withApplication) GTEST_SKIP() << "the running application's answer needs the harness's display";
}

// Help and the version are printed without starting anything; a word or option nobody
// understands is refused with the usage. Qt's own options still reach Qt.
TEST_F(CommandLine, HelpVersionAndUnknownArgumentsAnswerWithoutStartingTheApplication) {
    // Every form of help prints the usage on standard output, exits with 0 and writes nothing to
    // standard error.
    for (const QStringList& arguments : QList<QStringList>{{"--help"}, {"-h"}, {"transcribe", "--help"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Outcome help = vellicor(arguments);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_TRUE(help.out.startsWith("usage: vellicor transcribe FILE\n")) << help.out.toStdString();
        // The help text must name each command, the interface, the object path and the method
        // signatures.
        for (const char* part : {"translate --to LANGUAGES TEXT", "usage [--notify]", "--version",
                                 "com.brambleway.murmelo.Automation", "/com/brambleway/murmelo/Automation",
                                 "TranscribeAudioFile(h file, s name)", "StartRecording()", "hotkey press|release|toggle",
                                 "Hotkey(s command, x monotonic nanoseconds)"})
            EXPECT_TRUE(help.out.contains(QLatin1String(part))) << part;
    }
    const Outcome version = vellicor({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version text comes from a macro defined when the test is compiled.
    EXPECT_EQ(version.out, "vellicor " VELLICOR_VERSION "\n");
    // None of these commands started an application.
    EXPECT_FALSE(AutomationClient::isApplicationRunning(identifier));

    // A misuse is decided before anything looks for a display: the same answer without one
    // and on the harness's X display (no Qt platform chosen, so Qt would use X11).
    const struct {
        QStringList arguments;
        const char* error;
    } refused[] = {
        {{"banana"}, "vellicor: unknown action banana\n"},
        {{"--bogus"}, "vellicor: unknown option --bogus\n"},
        {{"-bogus", "-reverse"}, "vellicor: unknown option -bogus\n"},
        {{"-reverse", "--bogus"}, "vellicor: unknown option --bogus\n"},
        {{"--", "bogus"}, "vellicor: unknown action bogus\n"},
        {{"--", "--help"}, "vellicor: unknown action --help\n"},
        {{"-reverse", "--", "bogus"}, "vellicor: unexpected argument bogus\n"},
        {{"-platform", "offscreen", "extra"}, "vellicor: unexpected argument extra\n"},
        {{"-"}, "vellicor: unexpected argument -\n"},
        {{"-style"}, "vellicor: option -style needs a value\n"},
    };
    QProcessEnvironment noDisplay = environment;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) noDisplay.remove(QLatin1String(name));
    QProcessEnvironment xDisplay = environment;
    xDisplay.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The case without a display always runs; the X display case is added only when DISPLAY is
    // available.
    QList<std::pair<const char*, QProcessEnvironment>> settings{{"without a display", noDisplay}};
    const bool withDisplay = TestEnvironment::hasService("DISPLAY");
    if (withDisplay) settings.append({"on the X display", xDisplay});
    // vellicor() reads the member environment, so it is saved here and restored after the loops.
    const QProcessEnvironment own = environment;
    for (const auto& [name, setting] : settings) {
        environment = setting;
        for (const auto& c : refused) {
            SCOPED_TRACE(std::string(name) + ": " + c.arguments.join(' ').toStdString());
            const Outcome outcome = vellicor(c.arguments);
            EXPECT_EQ(outcome.exitCode, 2);
            EXPECT_EQ(outcome.out, "");
            EXPECT_TRUE(outcome.err.startsWith(QLatin1String(c.error))) << outcome.err.toStdString();
            EXPECT_TRUE(outcome.err.contains("usage: vellicor transcribe FILE"));
        }
        // After "--" an action is still an action.
        const Outcome usage = vellicor({"--", "usage"});
        // "--" followed by usage is still the usage action, so it succeeds in both environments.
        EXPECT_EQ(usage.exitCode, 0) << name;
        EXPECT_TRUE(usage.out.startsWith("Total Transcriptions: 0\n")) << name;
    }
    environment = own;
    EXPECT_FALSE(AutomationClient::isApplicationRunning(identifier));

    // Without a display, Qt's own options (and a final "--") pass the check and meet the
    // missing display.
    environment = noDisplay;
    // No arguments, a Qt option, or Qt options followed by a final "--" all pass the argument
    // check, so the application starts and stops with the missing-display error and exit code 1.
    for (const QStringList& arguments : QList<QStringList>{{}, {"-reverse"}, {"--style=fusion", "-name", "x", "--"}}) {
        const Outcome outcome = vellicor(arguments);
        EXPECT_EQ(outcome.exitCode, 1) << arguments.join(' ').toStdString();
        EXPECT_TRUE(outcome.err.startsWith("vellicor: no X display")) << outcome.err.toStdString();
    }
    environment = own;

    // Qt's options are Qt's: with one, the application starts as before.
    ASSERT_TRUE(startApplication({"-platform", "offscreen", "-reverse"}))
        << application.readAllStandardError().toStdString();
    // Marked as skipped after all the other checks have run, because the refusals on the X display
    // were not checked.
    if (!withDisplay) GTEST_SKIP() << "the refusals on the X display need the harness's display";
}

}  // namespace
