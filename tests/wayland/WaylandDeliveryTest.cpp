// The paste on a Wayland session, on the harness's sway: the transcript set on the clipboard
// through the compositor's clipboard control while another application has the focus, the
// keystroke sent through a virtual keyboard of the application's own and chosen by the focused
// window's app id, and the user's clipboard put back afterwards.
#include "WaylandSession.h"

#include "delivery/ClipboardManager.h"
#include "platform/KeySynthesizer.h"
#include "platform/PasteboardFetchLedger.h"
#include "platform/linux/DataControlPasteboard.h"
#include "platform/linux/ForeignToplevelFocusedWindow.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/WaylandConnection.h"
#include "platform/linux/WaylandVirtualKeyboard.h"
#include "support/TestEnvironment.h"
#include "transcription/DeliveryDecision.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

#include <csignal>
#include <wayland-client.h>

using namespace std::chrono_literals;
using Selection = DataControlPasteboard::Selection;

// Readable failure messages for Qt strings and outcomes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(PasteOutcome outcome, std::ostream* out) {
    const char* names[] = {"refused", "taken", "notTaken", "clipboardChanged", "unattributed", "notTakenBeforeNext"};
    const size_t index = size_t(outcome);
    *out << (index < std::size(names) ? names[index] : "another outcome");
}

namespace {

// What another program reads from the clipboard now: wl-paste's types, or an X11 client's
// read of one target through Xwayland.
std::optional<QString> runReader(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(WaylandSession::environment());
    process.start(program, arguments);
    if (!TestEnvironment::waitUntil([&] { return process.state() == QProcess::NotRunning; }) || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::optional<QString> clipboardTypes() { return runReader(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")}); }

// Every type the clipboard offers now with its bytes, as another program reads them; a type
// whose owner gives no bytes (GTK lists image types it then fails to make) is no contents.
std::optional<std::vector<std::pair<QString, QByteArray>>> clipboardContents() {
    const std::optional<QString> types = clipboardTypes();
    if (!types) return std::nullopt;
    std::vector<std::pair<QString, QByteArray>> contents;
    for (const QString& type : types->split(u'\n', Qt::SkipEmptyParts)) {
        // The X11 selection protocol's own, which GTK lists (and does not answer) too.
        if (QStringList{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"), QStringLiteral("TIMESTAMP"),
                        QStringLiteral("SAVE_TARGETS")}
                .contains(type))
            continue;
        QProcess process;
        process.setProcessEnvironment(WaylandSession::environment());
        process.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
        QByteArray bytes;
        if (!TestEnvironment::waitUntil([&] {
                bytes += process.readAllStandardOutput();
                return process.state() == QProcess::NotRunning;
            }))
            return std::nullopt;
        bytes += process.readAllStandardOutput();
        if (!bytes.isEmpty()) contents.emplace_back(type, bytes);
    }
    return contents;
}

using ClipboardContents = std::vector<std::pair<QString, QByteArray>>;

// What differs between two clipboards' contents, for a failure's message; empty when nothing.
// `again` is a second answer of the same owner: GTK 3 leaves a byte of the TIFF it makes unset,
// which differs from one answer to the next, and only there may `seen` differ.
std::string differences(const ClipboardContents& expected, const std::optional<ClipboardContents>& seen,
                        const ClipboardContents& again) {
    if (!seen) return "the clipboard could not be read";
    std::string said;
    const auto find = [](const ClipboardContents& contents, const QString& type) {
        return std::find_if(contents.begin(), contents.end(), [&](const auto& entry) { return entry.first == type; });
    };
    for (const auto& [type, bytes] : expected) {
        const auto found = find(*seen, type);
        const auto second = find(again, type);
        if (found == seen->end()) {
            said += type.toStdString() + " missing; ";
            continue;
        }
        bool same = found->second.size() == bytes.size();
        for (qsizetype i = 0; same && i < bytes.size(); ++i)
            same = found->second.at(i) == bytes.at(i) || (second != again.end() && second->second.size() == bytes.size() &&
                                                          second->second.at(i) != bytes.at(i));
        if (!same)
            said += type.toStdString() + " has " + std::to_string(found->second.size()) + " bytes of " +
                    std::to_string(bytes.size()) + " or others; ";
    }
    if (seen->size() != expected.size()) said += "the types listed are " + std::to_string(seen->size()) + "; ";
    return said;
}

std::optional<QString> readThroughXwayland(const QString& target) {
    return runReader(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                               QStringLiteral("-t"), target, QStringLiteral("-o")});
}

// The descriptors this process holds open.
int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()); }

// Another client that asks for the clipboard many times and never reads an answer
// (vellicor-test-clipboard-reader); it keeps its pipes until it is destroyed.
class UnreadClipboardRequests {
public:
    ~UnreadClipboardRequests() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds)) m_process.kill();
    }
    // True once it knows the clipboard and waits for the word to ask.
    bool start() {
        m_process.setProcessEnvironment(WaylandSession::environment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(TEST_CLIPBOARD_READER_PATH), {QStringLiteral("--ask"), QString::number(kAsks)});
        return waitForLine() == "ready";
    }
    // Asks kAsks times; true once the compositor has passed every request on.
    bool ask() {
        m_process.write("ask\n");
        return waitForLine() == "asked " + QByteArray::number(kAsks);
    }
    static constexpr int kAsks = 100;

private:
    QByteArray waitForLine() {
        TestEnvironment::waitUntil([&] {
            m_output += m_process.readAllStandardOutput();
            return m_output.contains('\n') || m_process.state() == QProcess::NotRunning;
        });
        const qsizetype end = m_output.indexOf('\n');
        const QByteArray line = m_output.left(end);
        m_output.remove(0, end < 0 ? m_output.size() : end + 1);
        return line;
    }
    QProcess m_process;
    QByteArray m_output;
};

// A program that reads every new clipboard, as a clipboard manager does: `wl-paste --watch`,
// which runs a command with each new clipboard's text; here one that prints it.
class EveryClipboardReader {
public:
    ~EveryClipboardReader() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // True once it has read the clipboard there is now, `current`.
    bool start(const QString& current) {
        m_process.setProcessEnvironment(WaylandSession::environment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("wl-paste"),
                        {QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("text/plain"), QStringLiteral("--watch"), QStringLiteral("sh"),
                         QStringLiteral("-c"), QStringLiteral("printf 'read %s\\n' \"$(base64 -w0)\"")});
        return waitForRead(current);
    }
    // Ends it, as a user quitting a clipboard manager does.
    void stop() {
        m_process.kill();
        m_process.waitForFinished();
    }
    QStringList reads() {
        m_output += m_process.readAllStandardOutput();
        QStringList texts;
        for (const QByteArray& line : m_output.split('\n'))
            if (line.startsWith("read ")) texts << QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        return texts;
    }
    bool waitForRead(const QString& text) {
        return TestEnvironment::waitUntil([&] { return reads().contains(text); });
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

class WaylandDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WaylandSession::isRunning()) GTEST_SKIP() << "needs the harness's Wayland session";
        connection = WaylandConnection::open(WaylandSession::waylandDisplay());
        ASSERT_TRUE(connection) << "the compositor does not answer";
        ASSERT_TRUE(keyboard.start());
    }

    // A clipboard manager on the real Wayland backends of `connection`.
    std::unique_ptr<ClipboardManager> manager(WaylandConnection& on) {
        clipboard = std::make_unique<DataControlPasteboard>(on, Selection::clipboard);
        primary = std::make_unique<DataControlPasteboard>(on, Selection::primary);
        keys.reset(createVirtualKeyboardKeySynthesizer(on));
        focus = std::make_unique<ForeignToplevelFocusedWindow>(on);
        return std::make_unique<ClipboardManager>(clipboard.get(), keys.get(), primary.get(), focus.get());
    }

    // A GTK 3 field that takes the paste `lateSeconds` late, the user's copy `copied`, and a
    // program that reads every new clipboard, which has read it; then a dictation starts, and
    // the reader reads the clipboard offered anew.
    struct SlowFieldBesideAReader {
        PasteWindow window;
        ForeignClipboard user;
        EveryClipboardReader reader;
        std::unique_ptr<ClipboardManager> delivery;
    };
    // A field that takes the paste `lateSeconds` late (GTK 3 unless said), and the user's copy
    // `copied` on the clipboard.
    ::testing::AssertionResult startFieldAndCopy(PasteWindow& window, ForeignClipboard& user, const char* lateSeconds,
                                                 const QString& copied, PasteWindow::Kind kind = PasteWindow::Kind::gtk3Field) {
        if (!window.start(kind, keyboard, WaylandSession::waylandDisplay(),
                          {QStringLiteral("--late-paste"), QString::fromLatin1(lateSeconds)}))
            return ::testing::AssertionFailure() << "the field did not start";
        if (!user.start(copied) || !TestEnvironment::waitUntil([&] { return WaylandSession::pasteElsewhere() == copied; }))
            return ::testing::AssertionFailure() << "the user's copy is not on the clipboard";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult startSlowField(SlowFieldBesideAReader& rig, const char* lateSeconds, const QString& copied,
                                              PasteWindow::Kind kind = PasteWindow::Kind::gtk3Field) {
        if (::testing::AssertionResult started = startFieldAndCopy(rig.window, rig.user, lateSeconds, copied, kind); !started)
            return started;
        if (!rig.reader.start(copied)) return ::testing::AssertionFailure() << "the reader did not read the clipboard";
        rig.delivery = manager(*connection);
        rig.delivery->preparePaste();  // as a dictation's start does
        if (!TestEnvironment::waitUntil([&] { return rig.reader.reads().count(copied) >= 2; }))
            return ::testing::AssertionFailure() << "the clipboard offered anew was not read";
        return ::testing::AssertionSuccess();
    }

    // Waits on purpose: a step of the user's that comes this long after the last.
    static void waitPast(std::chrono::milliseconds span) {
        QElapsedTimer since;
        since.start();
        TestEnvironment::waitUntil([&] { return since.elapsed() >= span.count(); }, span + 1s);
    }
    // Longer than the programs that read every new clipboard take to answer a change: a read
    // this late, or a recording this long, is no answer to it.
    static constexpr std::chrono::milliseconds kLaterThanAnAnswer = 2 * PasteboardFetchClock::kAnswerWindow;

    // One dictation as the application makes it: the paste is prepared as the recording starts,
    // the recording lasts a moment, then the transcript goes out. Its outcome, once known.
    static std::shared_ptr<std::optional<PasteOutcome>> startDictation(ClipboardManager& delivery, const QString& text) {
        delivery.preparePaste();
        waitPast(kLaterThanAnAnswer);
        auto outcome = std::make_shared<std::optional<PasteOutcome>>();
        delivery.pasteText(text, /*restorePreviousClipboard=*/true, [outcome](PasteOutcome answered) { *outcome = answered; });
        return outcome;
    }
    // The same, once the paste is settled: its outcome known and the user's clipboard back if it comes back.
    static std::optional<PasteOutcome> dictate(ClipboardManager& delivery, const QString& text) {
        const auto outcome = startDictation(delivery, text);
        TestEnvironment::waitUntil([&] { return outcome->has_value() && !delivery.hasPendingRestore(); }, 60s);
        return *outcome;
    }

    // A sway of the test's own, which the test may stop or end, and the backends on it, which
    // go before the connection they were made on, however the test ends; then the sway ends.
    struct OwnCompositor {
        ~OwnCompositor() {
            if (dropBackends) dropBackends();
            if (sway) {
                ::kill(pid_t(sway->pid), SIGCONT);
                ::kill(pid_t(sway->pid), SIGTERM);
            }
        }
        std::function<void()> dropBackends;
        QTemporaryDir folder;
        std::optional<WaylandSession::Private> sway;
        std::unique_ptr<WaylandConnection> connection;
        std::unique_ptr<ClipboardManager> delivery;
    };
    ::testing::AssertionResult startOwnCompositor(OwnCompositor& own) {
        own.sway = WaylandSession::startPrivate(own.folder.path());
        if (!own.sway) return ::testing::AssertionFailure() << "the compositor did not start";
        own.connection = WaylandConnection::open(own.sway->waylandDisplay);
        if (!own.connection) return ::testing::AssertionFailure() << "the compositor does not answer";
        own.delivery = manager(*own.connection);
        own.dropBackends = [this, &own] {
            own.delivery.reset();
            focus.reset();
            keys.reset();
            primary.reset();
            clipboard.reset();
        };
        keys->prepare();
        if (keys->route() != PasteKeyRoute::virtualKeyboard)  // what the Speech Health page shows
            return ::testing::AssertionFailure() << "no virtual keyboard";
        return ::testing::AssertionSuccess();
    }
    std::unique_ptr<WaylandConnection> connection;
    SessionKeyboard keyboard;
    std::unique_ptr<DataControlPasteboard> clipboard, primary;
    std::unique_ptr<KeySynthesizer> keys;
    std::unique_ptr<ForeignToplevelFocusedWindow> focus;
};

// Foot passes Ctrl+V on to its program (a ^V would reach the file instead of the text): it
// pastes with Ctrl+Shift+V. The native text field pastes with Ctrl+V. Each paste is the first
// key of a new virtual keyboard, so a lost first key would lose the paste.
TEST_F(WaylandDelivery, TheTranscriptLandsInTheFocusedWindowAndTheUsersClipboardComesBack) {
    struct Case {
        PasteWindow::Kind kind;
        const char* name;
    };
    for (const Case& c : {Case{PasteWindow::Kind::foot, "foot"}, Case{PasteWindow::Kind::textField, "text field"}}) {
        SCOPED_TRACE(c.name);
        PasteWindow window;
        ASSERT_TRUE(window.start(c.kind, keyboard));
        ForeignClipboard user;
        ASSERT_TRUE(user.start(QStringLiteral("copied before the dictation")));
        ASSERT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied before the dictation"); }));

        std::unique_ptr<ClipboardManager> delivery = manager(*connection);
        ASSERT_EQ(focus->windowClass().value_or(WindowClass{}).className, window.appId());
        delivery->preparePaste();  // as a dictation's start does
        ASSERT_TRUE(delivery->pasteText(QStringLiteral("Dictated on Wayland."), /*restorePreviousClipboard=*/true));
        EXPECT_TRUE(window.waitFor(QStringLiteral("Dictated on Wayland."))) << window.received().toStdString();
        EXPECT_EQ(window.received(), QStringLiteral("Dictated on Wayland."));
        // Put back once the window has read the paste, while the window still has the focus.
        EXPECT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied before the dictation"); }));
        EXPECT_EQ(WaylandSession::focusedAppId(), window.appId());
        EXPECT_EQ(delivery->auditSnapshot().count, 1);
    }
}

// A window that handles the paste late, as a busy machine's or one still loading does: the GTK 3
// field fetches the clipboard 8 s after the keystroke. It gets the transcript, never the user's
// previous clipboard, and only then is the paste reported as taken and the clipboard put back.
TEST_F(WaylandDelivery, AWindowThatTakesThePasteLateGetsTheTranscript) {
    PasteWindow window;
    ASSERT_TRUE(window.start(PasteWindow::Kind::gtk3Field, keyboard, WaylandSession::waylandDisplay(),
                             {QStringLiteral("--late-paste"), QStringLiteral("8")}));
    ForeignClipboard user;
    ASSERT_TRUE(user.start(QStringLiteral("copied before the dictation")));
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied before the dictation"); }));

    std::unique_ptr<ClipboardManager> delivery = manager(*connection);
    std::optional<PasteOutcome> outcome;
    delivery->preparePaste();  // as a dictation's start does
    delivery->pasteText(QStringLiteral("Dictated while the window was busy."), /*restorePreviousClipboard=*/true,
                        [&](PasteOutcome answered) { outcome = answered; });
    EXPECT_TRUE(window.waitFor(QStringLiteral("Dictated while the window was busy."))) << window.received().toStdString();
    EXPECT_EQ(window.received(), QStringLiteral("Dictated while the window was busy."));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, PasteOutcome::taken);
    EXPECT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied before the dictation"); }));
}

// Beside a program that reads every new clipboard (`wl-paste --watch`, as clipboard managers
// do), whose read of the transcript is no paste: a window that takes the paste 8 s late gets the
// transcript and then the user's clipboard comes back, a GTK 3 or a Qt window or an X11 window
// on Xwayland; one that takes it 27 s late gets the transcript too, which then stays on the
// clipboard, as the notice says.
TEST_F(WaylandDelivery, AReaderOfEveryClipboardIsNotThePastingWindow) {
    using Kind = PasteWindow::Kind;
    struct Row {
        const char* name;
        Kind kind;
        const char* lateSeconds;
        PasteOutcome outcome;
        const char* noticeStart;
        bool previousComesBack;
    };
    const QString text = QStringLiteral("Dictated beside a clipboard manager.");
    const DeliveryDecision decision = DeliveryDecision::decide(true, true, LiveResultMode::finished, false);
    const Row rows[] = {
        {"a GTK 3 window 8 s late", Kind::gtk3Field, "8", PasteOutcome::taken, "Text was sent to the current field", true},
        {"a GTK 3 window 27 s late", Kind::gtk3Field, "27", PasteOutcome::notTaken,
         "No window took the paste within 20 seconds", false},
        {"a Qt window 8 s late", Kind::textField, "8", PasteOutcome::taken, "Text was sent to the current field", true},
        {"an X11 window on Xwayland 8 s late", Kind::xwaylandGtk3Field, "8", PasteOutcome::taken,
         "Text was sent to the current field", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SlowFieldBesideAReader rig;
        ASSERT_TRUE(startSlowField(rig, row.lateSeconds, QStringLiteral("copied before the dictation"), row.kind));
        PasteWindow& window = rig.window;
        EveryClipboardReader& reader = rig.reader;
        ClipboardManager* delivery = rig.delivery.get();
        std::optional<PasteOutcome> outcome;
        delivery->pasteText(text, /*restorePreviousClipboard=*/true, [&](PasteOutcome answered) { outcome = answered; });
        EXPECT_TRUE(reader.waitForRead(text)) << reader.reads().join(u'|').toStdString();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value(); }, 40s));
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return window.received() == text; }, 40s))
            << window.received().toStdString();
        EXPECT_EQ(*outcome, row.outcome);
        EXPECT_TRUE(decision.messageAfter(*outcome).startsWith(QLatin1String(row.noticeStart)))
            << decision.messageAfter(*outcome).toStdString();
        const QString after = row.previousComesBack ? QStringLiteral("copied before the dictation") : text;
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !delivery->hasPendingRestore(); }));
        EXPECT_EQ(WaylandSession::pasteElsewhere(), after);
    }
}

// Two dictations into a window slow to take the paste, beside a program that reads every new
// clipboard: the second waits for the first to be taken, each text arrives once and in turn,
// both are reported as sent, and the user's clipboard comes back.
TEST_F(WaylandDelivery, TwoDictationsIntoASlowWindowEachArrive) {
    SlowFieldBesideAReader rig;
    ASSERT_TRUE(startSlowField(rig, "8", QStringLiteral("copied before the dictations")));
    PasteWindow& window = rig.window;
    ClipboardManager* delivery = rig.delivery.get();
    std::vector<std::optional<PasteOutcome>> outcomes(2);
    // When the first paste was judged, and what the reader and the field had read by then.
    QElapsedTimer sincePaste;
    sincePaste.start();
    QString firstJudged;
    delivery->pasteText(QStringLiteral("First words. "), true, [&](PasteOutcome answered) {
        outcomes[0] = answered;
        firstJudged = QStringLiteral("first judged at %1 ms, the reader having read %2 and the field holding '%3'")
                          .arg(sincePaste.elapsed())
                          .arg(rig.reader.reads().join(u'|'), window.received());
    });
    delivery->pasteText(QStringLiteral("Second words."), true, [&](PasteOutcome answered) { outcomes[1] = answered; });
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return window.received() == QStringLiteral("First words. Second words."); }, 40s))
        << window.received().toStdString() << "; the reader read: " << rig.reader.reads().join(u'|').toStdString()
        << "; " << firstJudged.toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcomes[0] && outcomes[1]; }));
    EXPECT_EQ(*outcomes[0], PasteOutcome::taken);
    EXPECT_EQ(*outcomes[1], PasteOutcome::taken);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !delivery->hasPendingRestore(); }));
    EXPECT_EQ(WaylandSession::pasteElsewhere(), QStringLiteral("copied before the dictations"));
}

// The user's clipboard that came back is read once more, later than the programs that read
// every new clipboard answer a change: by `wl-paste`, or by the user pasting it into the field.
// That read is no such program's. Each later dictation, into a field that takes the paste at
// once or 8 s late, is sent and the user's clipboard comes back.
TEST_F(WaylandDelivery, TheClipboardThatCameBackReadLaterSpoilsNoLaterPaste) {
    struct Row {
        const char* name;
        const char* lateSeconds;
        bool pastedByTheUser;
    };
    const Row rows[] = {
        {"wl-paste, a field at once", "0", false},
        {"wl-paste, a field 8 s late", "8", false},
        {"the user pasting it, a field at once", "0", true},
        {"the user pasting it, a field 8 s late", "8", true},
    };
    const QString copied = QStringLiteral("copied before the dictations");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PasteWindow window;
        ForeignClipboard user;
        ASSERT_TRUE(startFieldAndCopy(window, user, row.lateSeconds, copied));
        std::unique_ptr<ClipboardManager> delivery = manager(*connection);
        QString expected;
        for (const QString& text : {QStringLiteral("First words. "), QStringLiteral("Second words. "), QStringLiteral("Third words. ")}) {
            SCOPED_TRACE(text.toStdString());
            const std::optional<PasteOutcome> outcome = dictate(*delivery, text);
            expected += text;
            EXPECT_TRUE(TestEnvironment::waitUntil([&] { return window.received() == expected; }))
                << window.received().toStdString();
            ASSERT_TRUE(outcome.has_value());
            EXPECT_EQ(*outcome, PasteOutcome::taken);
            waitPast(kLaterThanAnAnswer);
            if (row.pastedByTheUser && expected == text) {
                ASSERT_TRUE(keyboard.send(QStringLiteral("tap Control_L+v")));
                expected += copied;
                EXPECT_TRUE(TestEnvironment::waitUntil([&] { return window.received() == expected; }))
                    << window.received().toStdString();
            }
            EXPECT_EQ(WaylandSession::pasteElsewhere(), copied);
        }
    }
}

// A program that reads every new clipboard (`wl-paste --watch`), started after the first
// dictation or stopped after it, beside a field that takes the paste 8 s late: the field gets
// each transcript, never the user's clipboard. One that started is learned before the next paste,
// which is sent; one that stopped leaves the next paste "could not tell", with the transcript on
// the clipboard (the field's late read may as well have been the program's still due), and the
// one after it is sent again.
TEST_F(WaylandDelivery, AReaderOfEveryClipboardThatStartsOrStopsIsLearnedAgain) {
    const QString copied = QStringLiteral("copied before the dictations");
    const QString first = QStringLiteral("First words. "), second = QStringLiteral("Second words. "),
                  third = QStringLiteral("Third words. ");
    {
        SCOPED_TRACE("a reader started after the first dictation");
        PasteWindow window;
        ForeignClipboard user;
        ASSERT_TRUE(startFieldAndCopy(window, user, "8", copied));
        std::unique_ptr<ClipboardManager> delivery = manager(*connection);
        EXPECT_EQ(dictate(*delivery, first), PasteOutcome::taken);
        waitPast(kLaterThanAnAnswer);
        EveryClipboardReader reader;
        ASSERT_TRUE(reader.start(copied));  // it reads the clipboard there is as it starts
        EXPECT_EQ(dictate(*delivery, second), PasteOutcome::taken) << reader.reads().join(u'|').toStdString();
        EXPECT_EQ(window.received(), first + second);
        EXPECT_TRUE(reader.reads().contains(second));
        EXPECT_EQ(WaylandSession::pasteElsewhere(), copied);
    }
    {
        SCOPED_TRACE("a reader stopped after the first dictation");
        PasteWindow window;
        ForeignClipboard user;
        ASSERT_TRUE(startFieldAndCopy(window, user, "8", copied));
        EveryClipboardReader reader;
        ASSERT_TRUE(reader.start(copied));
        std::unique_ptr<ClipboardManager> delivery = manager(*connection);
        EXPECT_EQ(dictate(*delivery, first), PasteOutcome::taken);
        // It read the user's clipboard that came back, then it is quit.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return reader.reads().count(copied) >= 3; }))
            << reader.reads().join(u'|').toStdString();
        reader.stop();
        const DeliveryDecision decision = DeliveryDecision::decide(true, true, LiveResultMode::finished, false);
        const std::optional<PasteOutcome> outcome = dictate(*delivery, second);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, PasteOutcome::unattributed);
        EXPECT_TRUE(decision.messageAfter(*outcome).startsWith(QLatin1String("Within 20 seconds a program read the text")))
            << decision.messageAfter(*outcome).toStdString();
        EXPECT_EQ(window.received(), first + second);
        EXPECT_EQ(WaylandSession::pasteElsewhere(), second);
        EXPECT_EQ(dictate(*delivery, third), PasteOutcome::taken);
        EXPECT_EQ(window.received(), first + second + third);
        waitPast(kLaterThanAnAnswer);
        EXPECT_EQ(WaylandSession::pasteElsewhere(), second);
    }
}

// xterm on Xwayland pastes the primary selection with Shift+Insert: the transcript goes there
// too, the paste is sent once the terminal read it, at once or 8 s late (a terminal busy that
// long), and the user's clipboard and primary selection both come back.
TEST_F(WaylandDelivery, AShiftInsertPasteIntoXtermIsSentAndBothSelectionsComeBack) {
    struct Row {
        const char* name;
        std::chrono::seconds busy;
    };
    const QString copied = QStringLiteral("copied before the dictation"),
                  highlighted = QStringLiteral("highlighted before the dictation");
    for (const Row& row : {Row{"at once", 0s}, Row{"8 s late", 8s}}) {
        SCOPED_TRACE(row.name);
        PasteWindow window;
        ASSERT_TRUE(window.start(PasteWindow::Kind::xterm, keyboard));
        ForeignClipboard user, selection;
        ASSERT_TRUE(user.start(copied));
        ASSERT_TRUE(selection.startPrimary(highlighted));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] {
            return WaylandSession::pasteElsewhere() == copied && WaylandSession::pastePrimaryElsewhere() == highlighted;
        }));
        std::unique_ptr<ClipboardManager> delivery = manager(*connection);
        ASSERT_EQ(pasteKeystrokeForWindow(focus->windowClass()), PasteKeystroke::shiftInsert)
            << focus->windowClass().value_or(WindowClass{}).className.toStdString();
        // A terminal busy for a while handles the keystroke, and reads, once it goes on.
        struct Busy {
            ~Busy() {
                if (pid) ::kill(pid_t(pid), SIGCONT);
            }
            qint64 pid = 0;
        } busy;
        const QString text = QStringLiteral("Dictated into xterm.");
        delivery->preparePaste();
        waitPast(kLaterThanAnAnswer);
        if (row.busy > 0s) {
            busy.pid = window.processId();
            ::kill(pid_t(busy.pid), SIGSTOP);
        }
        std::optional<PasteOutcome> outcome;
        delivery->pasteText(text, /*restorePreviousClipboard=*/true, [&](PasteOutcome answered) { outcome = answered; });
        if (busy.pid) {
            waitPast(row.busy);
            ::kill(pid_t(std::exchange(busy.pid, 0)), SIGCONT);
        }
        EXPECT_TRUE(window.waitFor(text)) << window.received().toStdString();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value() && !delivery->hasPendingRestore(); }, 40s));
        EXPECT_EQ(*outcome, PasteOutcome::taken);
        EXPECT_EQ(window.received(), text);
        waitPast(kLaterThanAnAnswer);
        EXPECT_EQ(WaylandSession::pasteElsewhere(), copied);
        EXPECT_EQ(WaylandSession::pastePrimaryElsewhere(), highlighted);
    }
}

// The keyboard of the paste has a modifier state of its own: a key the user still holds on
// their keyboard does not turn the paste into another shortcut.
TEST_F(WaylandDelivery, AKeyTheUserHoldsDoesNotChangeThePasteKeystroke) {
    PasteWindow window;
    ASSERT_TRUE(window.start(PasteWindow::Kind::textField, keyboard));
    std::unique_ptr<ClipboardManager> delivery = manager(*connection);
    ASSERT_TRUE(keyboard.send(QStringLiteral("down Alt_L")));
    ASSERT_TRUE(delivery->pasteText(QStringLiteral("Held keys stay out."), false));
    EXPECT_TRUE(window.waitFor(QStringLiteral("Held keys stay out.")));
    ASSERT_TRUE(keyboard.send(QStringLiteral("up Alt_L")));
    // Without a restore the transcript stays on the clipboard for the user.
    EXPECT_EQ(WaylandSession::pasteElsewhere(), QStringLiteral("Held keys stay out."));
}

// Our own contents are served from this process and read back without a pipe; another
// application's change is counted; a clear empties the selection for everybody.
TEST_F(WaylandDelivery, TheClipboardControlCountsChangesAndReadsEveryOwner) {
    DataControlPasteboard board(*connection, Selection::clipboard);
    PasteboardItem item;
    item.representations = {{QStringLiteral("text/plain;charset=utf-8"), QByteArray("ours")},
                            {QStringLiteral("application/x-vellicor-test"), QByteArray("\x01\x02", 2)}};
    ASSERT_TRUE(board.write({item}));
    const qint64 afterWrite = board.changeCount();
    EXPECT_EQ(board.items(), std::vector<PasteboardItem>{item});
    EXPECT_EQ(WaylandSession::pasteElsewhere(), QStringLiteral("ours"));
    EXPECT_GE(board.fetchCount(), 1);
    EXPECT_EQ(board.changeCount(), afterWrite) << "our own write is no change by somebody else";

    ForeignClipboard user;
    ASSERT_TRUE(user.start(QStringLiteral("theirs")));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return board.data(QStringLiteral("text/plain")) == QByteArray("theirs"); }));
    EXPECT_GT(board.changeCount(), afterWrite);

    board.clear();
    EXPECT_TRUE(board.items().empty());
    EXPECT_EQ(WaylandSession::pasteElsewhere(), std::nullopt);
}

// A client that asks for our clipboard again and again with pipes it filled itself, and never
// reads them, holds no more than a few of our descriptors, and those only for a few seconds;
// then the clipboard is read as before.
TEST_F(WaylandDelivery, AReaderThatNeverReadsHoldsFewOfOurDescriptorsAndNotForLong) {
    DataControlPasteboard board(*connection, Selection::clipboard);
    ASSERT_TRUE(board.write({ClipboardManager::textItem(QStringLiteral("ours"))}));
    UnreadClipboardRequests reader;
    ASSERT_TRUE(reader.start());
    const int before = openDescriptors();
    ASSERT_TRUE(reader.ask());
    ASSERT_TRUE(connection->roundtrip());  // every request has reached this process
    int most = openDescriptors();
    RecordProperty("descriptors_held_after_the_requests", most - before);
    const bool released = TestEnvironment::waitUntil([&] {
        most = std::max(most, openDescriptors());
        return openDescriptors() <= before + 2;
    });
    EXPECT_TRUE(released) << openDescriptors() - before << " descriptors still held";
    EXPECT_LE(most - before, DataControlPasteboard::kMostPendingAnswers + 2);
    EXPECT_EQ(WaylandSession::pasteElsewhere(), QStringLiteral("ours"));
}

// The compositor ends while the backends hold its objects: they say so, refuse the paste
// and keep the process alive.
TEST_F(WaylandDelivery, ACompositorThatGoesAwayLeavesThePasteRefusedAndNothingBroken) {
    OwnCompositor compositor;
    ASSERT_TRUE(startOwnCompositor(compositor));
    const std::optional<WaylandSession::Private>& sway = compositor.sway;
    WaylandConnection* own = compositor.connection.get();
    ClipboardManager* delivery = compositor.delivery.get();
    ASSERT_TRUE(clipboard->write({PasteboardItem{{{QStringLiteral("text/plain"), QByteArray("before")}}}}));

    ::kill(pid_t(sway->pid), SIGKILL);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !own->isAlive(); }));
    EXPECT_FALSE(delivery->pasteText(QStringLiteral("Nobody receives this."), true));
    EXPECT_EQ(delivery->auditSnapshot().count, 0);
    EXPECT_EQ(keys->route(), PasteKeyRoute::none);
    EXPECT_FALSE(delivery->copyText(QStringLiteral("Nor this.")));
    EXPECT_FALSE(focus->windowClass());
    EXPECT_TRUE(clipboard->items().empty());
}

// A compositor that answers later than the application waits for an answer (a busy machine)
// has refused nothing: the transcript it takes late stands, the paste is not reported as
// refused, and the clipboard holds the transcript once the compositor goes on.
TEST_F(WaylandDelivery, ACompositorSlowerThanTheWaitForItsAnswerStillTakesTheTranscript) {
    OwnCompositor compositor;
    ASSERT_TRUE(startOwnCompositor(compositor));
    const std::optional<WaylandSession::Private>& sway = compositor.sway;
    WaylandConnection* own = compositor.connection.get();
    ClipboardManager* delivery = compositor.delivery.get();

    const QString text = QStringLiteral("Written while the compositor was busy.");
    std::optional<PasteOutcome> outcome;
    ::kill(pid_t(sway->pid), SIGSTOP);
    delivery->pasteText(text, /*restorePreviousClipboard=*/false, [&](PasteOutcome answered) { outcome = answered; });
    ::kill(pid_t(sway->pid), SIGCONT);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, PasteOutcome::taken);
    EXPECT_TRUE(own->isAlive());
    std::optional<QString> seen;
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return (seen = WaylandSession::pasteElsewhere(sway->waylandDisplay)) == text; }))
        << seen.value_or(QString()).toStdString();
}

// GTK 3 pastes text/plain;charset=utf-8, or without it UTF8_STRING or STRING, but not a
// bare text/plain (which GTK 4 and Qt take), and X11 programs through Xwayland ask for
// UTF8_STRING or STRING: the transcript is offered under each. The user's earlier contents,
// which wl-copy offers under several names, come back under all of them.
TEST_F(WaylandDelivery, TheTranscriptReachesGtk3AndX11ProgramsAndTheUsersTypesComeBack) {
    PasteWindow window;
    ASSERT_TRUE(window.start(PasteWindow::Kind::gtk3Field, keyboard));
    ForeignClipboard user;
    ASSERT_TRUE(user.start(QStringLiteral("copied before the dictation")));
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied before the dictation"); }));
    const std::optional<QString> userTypes = clipboardTypes();
    ASSERT_TRUE(userTypes && userTypes->split(u'\n', Qt::SkipEmptyParts).size() > 1) << userTypes.value_or(QString()).toStdString();

    std::unique_ptr<ClipboardManager> delivery = manager(*connection);
    delivery->preparePaste();  // as a dictation's start does
    ASSERT_TRUE(delivery->pasteText(QStringLiteral("Dictated into GTK."), /*restorePreviousClipboard=*/true));
    EXPECT_TRUE(window.waitFor(QStringLiteral("Dictated into GTK."))) << window.received().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return clipboardTypes() == userTypes; })) << clipboardTypes().value_or(QString()).toStdString();
    EXPECT_EQ(WaylandSession::pasteElsewhere(), QStringLiteral("copied before the dictation"));

    // GTK 3 takes the text without its charset-qualified name, as UTF8_STRING or STRING alone.
    // (A bare text/plain alone it does not paste, as measured with GTK 3.24.)
    int offered = 0;
    for (const QStringList& types : {QStringList{QStringLiteral("text/plain"), QStringLiteral("UTF8_STRING"),
                                                 QStringLiteral("TEXT"), QStringLiteral("STRING")},
                                     QStringList{QStringLiteral("UTF8_STRING")}, QStringList{QStringLiteral("STRING")}}) {
        SCOPED_TRACE(types.join(u' ').toStdString());
        const QString text = QStringLiteral(" offer%1;").arg(++offered);
        PasteboardItem item;
        for (const QString& type : types) item.representations.emplace_back(type, text.toUtf8());
        ASSERT_TRUE(clipboard->write({item}));
        ASSERT_TRUE(keys->postPasteKeyDown(PasteKeystroke::controlV) && keys->postPasteKeyUp());
        EXPECT_TRUE(window.waitFor(text)) << window.received().toStdString();
    }

    ASSERT_TRUE(delivery->pasteText(QStringLiteral("Read by X11."), /*restorePreviousClipboard=*/false));
    EXPECT_TRUE(window.waitFor(QStringLiteral("Read by X11.")));
    // Sway lets X11 programs read the clipboard only while an X11 window has the focus, as
    // when the user pastes into one.
    QProcess x11Window;
    x11Window.setProcessEnvironment(WaylandSession::environment());
    x11Window.start(QStringLiteral("xterm"), {QStringLiteral("-class"), QStringLiteral("VellicorX11")});
    ASSERT_TRUE(WaylandSession::waitForFocus(QStringLiteral("VellicorX11")));
    EXPECT_EQ(readThroughXwayland(QStringLiteral("UTF8_STRING")), QStringLiteral("Read by X11."));
    EXPECT_EQ(readThroughXwayland(QStringLiteral("STRING")), QStringLiteral("Read by X11."));
    x11Window.kill();
    x11Window.waitForFinished();
}

// What the user copied comes back byte for byte around a dictation, and the contents offered
// anew as it starts are the same, offered while the main thread goes on: texts of 5 MiB and
// 50 MiB (wl-copy offers each under five names), an image in three types whose owner pauses
// before each 64 KiB (longer in all than it may stay silent), and a GTK 3 image under each type
// GTK makes of it when asked.
TEST_F(WaylandDelivery, WhatTheUserCopiedComesBackByteForByte) {
    enum class Owner { wlCopy, slowOwner, gtk3 };
    struct Row {
        const char* name;
        Owner owner;
        qint64 size;
    };
    const Row rows[] = {
        {"5 MiB of text", Owner::wlCopy, 5ll << 20},
        {"50 MiB of text", Owner::wlCopy, 50ll << 20},
        {"an image arriving slowly", Owner::slowOwner, 6 * 64 * 1024},
        {"a GTK 3 image", Owner::gtk3, 0},
    };
    const QString text = QStringLiteral("Dictated over a large clipboard.");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The last row's clipboard goes, so that the next copy is seen to have arrived.
        ASSERT_TRUE(runReader(QStringLiteral("wl-copy"), {QStringLiteral("--clear")}));
        ASSERT_TRUE(TestEnvironment::waitUntil([] { return !clipboardTypes(); }));
        ForeignClipboard wlCopy;
        ClipboardOwner slowOwner;
        ImageOwner gtk3;
        if (row.owner == Owner::wlCopy) {
            QByteArray bytes(row.size, 'a');
            for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + (i * 7 + i / 4099) % 26);
            ASSERT_TRUE(wlCopy.startWithBytes(bytes));
            ASSERT_TRUE(TestEnvironment::waitUntil([] { return clipboardTypes().value_or(QString()).contains(u"UTF8_STRING"); }));
        } else if (row.owner == Owner::slowOwner) {
            ASSERT_TRUE(slowOwner.start({QStringLiteral("--named"), QStringLiteral("image/png,image/tiff,image/bmp"),
                                         QStringLiteral("--size"), QString::number(row.size), QStringLiteral("--pause-ms"),
                                         QStringLiteral("600")}));
        } else {
            ASSERT_TRUE(gtk3.start());
        }
        const std::optional<ClipboardContents> copied = clipboardContents();
        ASSERT_TRUE(copied && !copied->empty());
        const std::optional<ClipboardContents> again = clipboardContents();
        ASSERT_TRUE(again);
        PasteWindow window;
        ASSERT_TRUE(window.start(PasteWindow::Kind::textField, keyboard));
        std::unique_ptr<ClipboardManager> delivery = manager(*connection);

        const qint64 beforeStart = clipboard->changeCount();
        delivery->preparePaste();  // as a dictation's start does
        // Read on the event loop: nothing can be offered anew before the start returns to it.
        EXPECT_EQ(clipboard->changeCount(), beforeStart) << "the start held the main thread for the read";
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clipboard->changeCount() != beforeStart; }, 60s))
            << "the contents were not offered anew";
        // As this process offers them: a read by another program now would count as one of the
        // readers of every clipboard.
        const std::vector<PasteboardItem> offered = clipboard->items();
        EXPECT_EQ(differences(*copied, offered.empty() ? ClipboardContents() : offered.front().representations, *again), "")
            << "as offered anew";

        std::optional<PasteOutcome> outcome;
        delivery->pasteText(text, /*restorePreviousClipboard=*/true, [&](PasteOutcome answered) { outcome = answered; });
        EXPECT_TRUE(window.waitFor(text)) << window.received().toStdString();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value() && !delivery->hasPendingRestore(); }));
        EXPECT_EQ(*outcome, PasteOutcome::taken);
        EXPECT_EQ(differences(*copied, clipboardContents(), *again), "") << "after the dictation";
    }
}

// An owner that stops answering one of its types at a dictation's start is not offered anew
// in part, which would make the user's clipboard poorer and teach what the readers of every
// clipboard read from contents the paste then takes for all of it. Unlearned, the paste's read
// cannot be told from theirs: the transcript stays on the clipboard, and the notice says so.
TEST_F(WaylandDelivery, ContentsReadInPartAreNotOfferedAnew) {
    ClipboardOwner owner;
    ASSERT_TRUE(owner.start({QStringLiteral("--named"), QStringLiteral("text/plain;charset=utf-8,image/png"),
                             QStringLiteral("--stall-type"), QStringLiteral("image/png")}));
    PasteWindow window;
    ASSERT_TRUE(window.start(PasteWindow::Kind::textField, keyboard));
    std::unique_ptr<ClipboardManager> delivery = manager(*connection);
    delivery->preparePaste();  // as a dictation's start does
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return owner.reads().contains(QStringLiteral("image/png")); }));

    const QString text = QStringLiteral("Dictated over a clipboard read in part.");
    std::optional<PasteOutcome> outcome;
    delivery->pasteText(text, /*restorePreviousClipboard=*/true, [&](PasteOutcome answered) { outcome = answered; });
    EXPECT_TRUE(window.waitFor(text)) << window.received().toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value() && !delivery->hasPendingRestore(); }, 40s));
    EXPECT_EQ(*outcome, PasteOutcome::unattributed);
    EXPECT_EQ(WaylandSession::pasteElsewhere().value_or(QString()).toStdString(), text.toStdString());
}

// Reading another application's clipboard costs one byte budget for the whole snapshot, and
// ends at the first type not answered: an owner that never answers is asked for one type
// only, and one whose types are large, each its own, yields no more than the budget.
TEST_F(WaylandDelivery, ASnapshotOfAnotherOwnerStopsAtItsFirstStallAndAtItsByteBudget) {
    struct Case {
        const char* name;
        QStringList arguments;
        int mostReads;
    };
    const qint64 sixteenMiB = 16ll * 1024 * 1024;
    for (const Case& c : {Case{"stalls", {QStringLiteral("--types"), QStringLiteral("10"), QStringLiteral("--stall")}, 1},
                          Case{"large", {QStringLiteral("--named"), QStringLiteral("a/1,a/2,a/3,a/4,a/5,a/6,a/7,a/8"), QStringLiteral("--size"), QString::number(sixteenMiB)}, 5}}) {
        SCOPED_TRACE(c.name);
        ClipboardOwner owner;
        ASSERT_TRUE(owner.start(c.arguments));
        DataControlPasteboard board(*connection, Selection::clipboard);
        const std::vector<PasteboardItem> snapshot = board.items();
        qint64 bytes = 0;
        for (const PasteboardItem& item : snapshot)
            for (const auto& [type, data] : item.representations) bytes += data.size();
        EXPECT_LE(bytes, PasteboardReadBudget::kMostBytes);
        EXPECT_LE(owner.reads().size(), c.mostReads) << owner.reads().join(u' ').toStdString();
    }
}

// An offer of 20,000 types is a burst of messages larger than sway holds for one client: the
// application reads it as it comes, and where that still falls behind, the compositor drops
// the connection, which is made again (at growing pauses while that offer stays; every client
// with clipboard control is dropped by it, wl-copy too, until its owner ends). Once it has
// gone, the clipboard, the paste and its restore work again without a restart. (The window
// starts once the long offer is gone: it is a client as well, and would be dropped by it.)
TEST_F(WaylandDelivery, AnOfferOfTwentyThousandTypesLeavesTheClipboardAndThePasteWorking) {
    std::unique_ptr<ClipboardManager> delivery = manager(*connection);
    {
        ClipboardOwner owner;
        // Its owner gets the offer back in the same burst: on a busy machine sway may drop it
        // at every try, and then there is no such offer to test against.
        if (!owner.start({QStringLiteral("--types"), QStringLiteral("20000")}))
            GTEST_SKIP() << "sway dropped the long offer's own owner at every try";
        // The compositor has sent the offer to every clipboard control; ours takes it or is dropped.
        connection->roundtrip();
    }
    ForeignClipboard user;
    ASSERT_TRUE(user.start(QStringLiteral("copied after the long offer")));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        return connection->roundtrip() && clipboard->data(QStringLiteral("text/plain")) == "copied after the long offer";
    }));

    PasteWindow window;
    ASSERT_TRUE(window.start(PasteWindow::Kind::textField, keyboard));
    delivery->preparePaste();  // as a dictation's start does
    ASSERT_TRUE(delivery->pasteText(QStringLiteral("After the long offer."), /*restorePreviousClipboard=*/true));
    EXPECT_TRUE(window.waitFor(QStringLiteral("After the long offer."))) << window.received().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied after the long offer"); }))
        << WaylandSession::pasteElsewhere().value_or(QStringLiteral("(none)")).toStdString();
}

// The compositor drops a client that breaks the protocol: the connection is made again and
// the clipboard, the paste keystroke and the focused window work as before, on their own.
TEST_F(WaylandDelivery, AConnectionTheCompositorDroppedIsMadeAgainAndEveryBackendWorksAgain) {
    PasteWindow window;
    ASSERT_TRUE(window.start(PasteWindow::Kind::foot, keyboard));
    std::unique_ptr<ClipboardManager> delivery = manager(*connection);
    keys->prepare();
    ForeignClipboard user;
    ASSERT_TRUE(user.start(QStringLiteral("copied before the drop")));
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied before the drop"); }));

    // Binding a global the compositor never announced is a protocol error: it ends the client.
    wl_registry* registry = wl_display_get_registry(connection->display());
    wl_proxy_destroy(static_cast<wl_proxy*>(wl_registry_bind(registry, 0x7fffff, &wl_seat_interface, 1)));
    wl_registry_destroy(registry);
    connection->flush();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return connection->generation() == 2 && connection->isAlive(); }));

    EXPECT_EQ(focus->windowClass().value_or(WindowClass{}).className, window.appId());
    delivery->preparePaste();  // as a dictation's start does
    ASSERT_TRUE(delivery->pasteText(QStringLiteral("Pasted after the drop."), /*restorePreviousClipboard=*/true));
    EXPECT_TRUE(window.waitFor(QStringLiteral("Pasted after the drop."))) << window.received().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied before the drop"); }));
}

// A new virtual keyboard types at once: its first key arrives, as the compositor has its
// keymap before it. Each round makes a fresh keyboard, types one letter on it and then a
// digit on the session's keyboard, so a lost letter shows as a digit without its letter.
TEST_F(WaylandDelivery, TheFirstKeyOfEveryNewVirtualKeyboardArrives) {
    PasteWindow window;
    ASSERT_TRUE(window.start(PasteWindow::Kind::foot, keyboard));
    QString expected;
    for (int round = 0; round < 8; ++round) {
        std::unique_ptr<WaylandVirtualKeyboard> fresh = WaylandVirtualKeyboard::create(*connection);
        ASSERT_TRUE(fresh);
        const quint32 letter = 0x61 + quint32(round);  // the key symbols of a, b, c, ...
        ASSERT_TRUE(fresh->press(letter) && fresh->release(letter));
        // Handled before the digit, which comes from another client.
        ASSERT_TRUE(connection->roundtrip());
        ASSERT_TRUE(keyboard.send(QStringLiteral("type %1").arg(round)));
        expected += QChar(char16_t(letter)) + QString::number(round);
        ASSERT_TRUE(window.waitFor(QString::number(round)));
    }
    EXPECT_EQ(window.received(), expected);
}

}  // namespace
