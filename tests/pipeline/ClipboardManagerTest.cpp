#include "ClipboardTools.h"
#include "delivery/ClipboardManager.h"
#include "fakes/FakePasteboard.h"
#include "fakes/FixedFocusedWindow.h"
#include "fakes/ScriptedKeySynthesizer.h"
#include "platform/linux/XTestKeySynthesizer.h"
#include "support/TestEnvironment.h"
#include "transcription/DeliveryDecision.h"

#include <QRegularExpression>
#include <tuple>
#include <gtest/gtest.h>
// Xlib's key symbols last: its macros clash with other headers.
#include <X11/keysym.h>

using namespace std::chrono_literals;
using ClipboardTools::readClipboard;

namespace {

const QString kText = QStringLiteral("text/plain");
const QString kMarker = QString::fromLatin1(ClipboardManager::transcriptMarkerType);

class ClipboardManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestEnvironment::hasService("DISPLAY")) GTEST_SKIP() << "needs the test X server";
    }
    // The restore is due 2 s after a paste and waits at most a few seconds more.
    static bool waitForRestoreToSettle(const ClipboardManager& manager) {
        return TestEnvironment::waitUntil([&] { return !manager.hasPendingRestore(); });
    }
};

TEST_F(ClipboardManagerTest, PastesIntoTheFocusedFieldAndBringsThePreviousClipboardBack) {
    ClipboardTools::ForeignOwner user;
    ASSERT_TRUE(user.start("what the user had copied"));
    ClipboardTools::PasteTarget target;
    ASSERT_TRUE(target.start());
    ClipboardManager manager;

    const QString text = QStringLiteral("Grüße aus Köln 👋🏽");
    ASSERT_TRUE(manager.pasteText(text, /*restorePreviousClipboard=*/true));
    QString seen;
    EXPECT_TRUE(target.waitForText(text, &seen)) << seen.toStdString();

    ASSERT_TRUE(waitForRestoreToSettle(manager));
    EXPECT_EQ(readClipboard(), QByteArray("what the user had copied"));
    const PasteCommandAuditSnapshot audit = manager.auditSnapshot();
    EXPECT_EQ(audit.count, 1);
    EXPECT_EQ(audit.lastCharacterCount, 16);  // the waving hand with its skin tone is one
    EXPECT_TRUE(audit.lastDate.has_value());
}

// A key still held from the dictation hotkey must not turn Ctrl+V into Ctrl+Shift+V or
// Ctrl+Alt+V, which a text field does not take as a paste.
TEST_F(ClipboardManagerTest, KeysTheUserStillHoldsDoNotChangeThePasteShortcut) {
    for (unsigned long keysym : {XK_Shift_L, XK_Alt_L, XK_Super_L}) {
        SCOPED_TRACE(keysym);
        ClipboardTools::PasteTarget target;
        ASSERT_TRUE(target.start());
        ClipboardManager manager;
        ClipboardTools::HeldKey held(keysym);
        ASSERT_TRUE(held.isDown());

        ASSERT_TRUE(manager.pasteText(QStringLiteral("held keys stay out"), false));
        QString seen;
        EXPECT_TRUE(target.waitForText(QStringLiteral("held keys stay out"), &seen)) << seen.toStdString();
        EXPECT_TRUE(held.isDown()) << "the user's key is pressed again after the paste";
    }
}

// A program that reads the clipboard while no application's window has the keyboard focus
// cannot be told apart from one that reads every new clipboard: its read does not bring the
// previous clipboard back, and the paste is reported as read by an unknown reader.
TEST_F(ClipboardManagerTest, AReadNoFocusedWindowCanHaveMadeLeavesTheTranscript) {
    ClipboardTools::ForeignOwner user;
    ASSERT_TRUE(user.start("earlier"));
    ClipboardTools::ClearFocus noWindow;
    ScriptedKeySynthesizer keys;  // nobody answers the keystroke: no fetch happens by itself
    ClipboardManager quiet(nullptr, &keys);
    quiet.setFetchWaitSecondsForTesting(3);

    std::optional<PasteOutcome> outcome;
    quiet.pasteText(QStringLiteral("transcript"), true, [&](PasteOutcome answered) { outcome = answered; });
    EXPECT_EQ(readClipboard(), QByteArray("transcript"));  // another program reads it
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, PasteOutcome::unattributed);
    EXPECT_FALSE(quiet.hasPendingRestore());
    EXPECT_EQ(readClipboard(), QByteArray("transcript"));
}

// A window that handles the paste late, as a busy machine's or one still loading does: the GTK 3
// field fetches the clipboard 8 s after the keystroke. It gets the transcript, never the user's
// previous clipboard, and only then is the paste reported as taken and the clipboard put back.
TEST_F(ClipboardManagerTest, AWindowThatTakesThePasteLateGetsTheTranscript) {
    ClipboardTools::ForeignOwner user;
    ASSERT_TRUE(user.start("copied before the dictation"));
    ClipboardTools::PasteTarget late;
    ASSERT_TRUE(late.start(ClipboardTools::PasteTarget::Toolkit::gtk3, {QStringLiteral("--late-paste"), QStringLiteral("8")}));
    ClipboardManager manager;

    const QString text = QStringLiteral("Dictated while the window was busy.");
    std::optional<PasteOutcome> outcome;
    manager.pasteText(text, /*restorePreviousClipboard=*/true, [&](PasteOutcome answered) { outcome = answered; });
    QString seen;
    EXPECT_TRUE(late.waitForText(text, &seen)) << seen.toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, PasteOutcome::taken);
    ASSERT_TRUE(waitForRestoreToSettle(manager));
    EXPECT_EQ(readClipboard(), QByteArray("copied before the dictation"));
}

// What became of a paste whose previous clipboard is to come back, reported once, and only once
// it is known: taken once a window fetched the text; not taken when none did within the wait,
// and then the transcript stays, as a window that pastes later must not get the previous
// clipboard in its place; the clipboard changed when somebody wrote it before any fetch.
// Afterwards a window fetches whatever is there.
TEST_F(ClipboardManagerTest, APasteIsReportedAsTakenOnlyOnceAWindowFetchedIt) {
    enum class Then { windowFetches, nothing, userCopies, nextPaste, readJustBeforeTheBound, onlyAnUnknownReader };
    struct Row {
        const char* name;
        Then then;
        PasteOutcome outcome;
        QByteArray clipboardAfter;
    };
    const Row rows[] = {
        {"a window fetches the text", Then::windowFetches, PasteOutcome::taken, "earlier"},
        {"no window fetches it", Then::nothing, PasteOutcome::notTaken, "transcript"},
        {"the user copies before any fetch", Then::userCopies, PasteOutcome::clipboardChanged, "the user's copy"},
        {"the next paste comes before any fetch", Then::nextPaste, PasteOutcome::notTakenBeforeNext, "earlier"},
        // Made before the bound, its request still on its way when the bound comes.
        {"a window reads just before the bound", Then::readJustBeforeTheBound, PasteOutcome::taken, "earlier"},
        {"only a reader that may be a clipboard manager's", Then::onlyAnUnknownReader, PasteOutcome::unattributed,
         "transcript"},
    };
    const auto textItem = [](const QByteArray& text) { return PasteboardItem{{{kText, text}}}; };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePasteboard clipboard;
        clipboard.contents = {textItem("earlier")};
        ScriptedKeySynthesizer keys;
        FixedFocusedWindow focus;
        ClipboardManager manager(&clipboard, &keys, nullptr, &focus);
        manager.setFetchWaitSecondsForTesting(1);

        std::optional<PasteOutcome> outcome;
        manager.pasteText(QStringLiteral("transcript"), true, [&](PasteOutcome answered) {
            EXPECT_FALSE(outcome.has_value()) << "reported twice";
            outcome = answered;
        });
        EXPECT_FALSE(outcome.has_value()) << "reported before any window fetched the text";
        switch (row.then) {
        case Then::windowFetches: clipboard.fetchNow(); break;
        case Then::nothing: break;
        case Then::userCopies: ASSERT_TRUE(clipboard.write({textItem("the user's copy")})); break;
        case Then::nextPaste: ASSERT_TRUE(manager.pasteText(QStringLiteral("second"), true)); break;
        case Then::readJustBeforeTheBound: clipboard.unheardRead = true; break;
        case Then::onlyAnUnknownReader: clipboard.fetchNow(/*attributable=*/false); break;
        }
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, row.outcome);

        // The next paste waited for this one and goes out now.
        if (row.then == Then::nextPaste) {
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clipboard.data(kText) == QByteArray("second"); }));
        }
        clipboard.fetchNow();
        ASSERT_TRUE(waitForRestoreToSettle(manager));
        EXPECT_EQ(clipboard.data(kText), row.clipboardAfter);
    }
}

// The wait for the window counts from the desktop's taking the keystroke, which some desktops
// answer later: a window that fetches after the paste call's bound, but within the bound of the
// answer, took the paste.
TEST_F(ClipboardManagerTest, TheWaitForTheWindowCountsFromTheKeystrokesAnswer) {
    FakePasteboard clipboard;
    clipboard.contents = {PasteboardItem{{{kText, "earlier"}}}};
    ScriptedKeySynthesizer keys;
    keys.answersLater = true;
    FixedFocusedWindow focus;
    ClipboardManager manager(&clipboard, &keys, nullptr, &focus);
    manager.setFetchWaitSecondsForTesting(1);

    std::optional<PasteOutcome> outcome;
    manager.pasteText(QStringLiteral("transcript"), true, [&](PasteOutcome answered) { outcome = answered; });
    ASSERT_TRUE(TestEnvironment::waitPast(1500ms));  // past the bound, counted from the paste call
    ASSERT_EQ(keys.unanswered.size(), 1u);
    keys.unanswered.front()(true);
    clipboard.fetchNow();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, PasteOutcome::taken);
    ASSERT_TRUE(waitForRestoreToSettle(manager));
    EXPECT_EQ(clipboard.data(kText), QByteArray("earlier"));
}

// A refused write puts back only what that paste replaced: the earlier paste's text, which its
// terminal has not pasted yet, stays in both selections, and the selection the refused paste
// never wrote is left alone.
TEST_F(ClipboardManagerTest, ARefusedWritePutsBackOnlyWhatItReplaced) {
    FakePasteboard clipboard;
    clipboard.contents = {PasteboardItem{{{kText, "copied"}}}};
    FakePasteboard primary;
    primary.contents = {PasteboardItem{{{kText, "highlighted"}}}};
    ScriptedKeySynthesizer keys;
    FixedFocusedWindow focus;
    focus.focused = WindowClass{QStringLiteral("xterm"), QStringLiteral("XTerm")};
    ClipboardManager manager(&clipboard, &keys, &primary, &focus);

    std::vector<std::optional<PasteOutcome>> outcomes(2);
    manager.pasteText(QStringLiteral("first"), true, [&](PasteOutcome answered) { outcomes[0] = answered; });
    clipboard.fetchNow();  // a reader took the clipboard's copy; the terminal's Shift+Insert is still due
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcomes[0].has_value(); }));
    clipboard.writesToRefuse = 1;
    manager.pasteText(QStringLiteral("second"), true, [&](PasteOutcome answered) { outcomes[1] = answered; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcomes[1].has_value(); }));
    EXPECT_EQ(*outcomes[1], PasteOutcome::refused);
    EXPECT_EQ(clipboard.data(kText), QByteArray("first"));
    EXPECT_EQ(primary.data(kText), QByteArray("first"));
    EXPECT_TRUE(manager.hasPendingRestore());
}

// Programs that read every new clipboard (a clipboard manager, GNOME's compositor) read the
// transcript as soon as it is there: their read is not the paste. A window that takes the paste
// late gets the transcript; the user's clipboard comes back once that window took it, or, when
// none did within the bound, the transcript stays; another program's copy after the window's
// read stays too. The notice says which.
TEST_F(ClipboardManagerTest, AReaderOfEveryClipboardIsNotThePastingWindow) {
    using Toolkit = ClipboardTools::PasteTarget::Toolkit;
    struct Row {
        const char* name;
        Toolkit toolkit;
        const char* lateSeconds;
        bool copiedAfterTheFetch;
        PasteOutcome outcome;
        const char* noticeStart;
        QByteArray clipboardAfter;
    };
    const QString text = QStringLiteral("Dictated beside a clipboard manager.");
    const Row rows[] = {
        {"the field pastes 8 s late", Toolkit::gtk3, "8", false, PasteOutcome::taken,
         "Text was sent to the current field", "copied before the dictation"},
        {"the field pastes 27 s late", Toolkit::gtk3, "27", false, PasteOutcome::notTaken,
         "No window took the paste within 20 seconds", text.toUtf8()},
        {"a Qt field pastes 8 s late", Toolkit::qt, "8", false, PasteOutcome::taken,
         "Text was sent to the current field", "copied before the dictation"},
        {"another program copies after the field's read", Toolkit::gtk3, nullptr, true, PasteOutcome::taken,
         "Text was sent to the current field", "copied after the paste"},
    };
    const DeliveryDecision decision = DeliveryDecision::decide(true, true, LiveResultMode::finished, false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClipboardTools::ForeignOwner user;
        ASSERT_TRUE(user.start("copied before the dictation"));
        ClipboardTools::ClipboardWatcher watcher;
        ASSERT_TRUE(watcher.start());
        ClipboardTools::PasteTarget field;
        QStringList options;
        if (row.lateSeconds) options << QStringLiteral("--late-paste") << QString::fromLatin1(row.lateSeconds);
        ASSERT_TRUE(field.start(row.toolkit, options));
        ClipboardManager manager;

        std::optional<PasteOutcome> outcome;
        manager.pasteText(text, /*restorePreviousClipboard=*/true, [&](PasteOutcome answered) { outcome = answered; });
        EXPECT_TRUE(watcher.waitForRead(text)) << watcher.reads().join(u'|').toStdString();
        QString seen;
        if (row.copiedAfterTheFetch) {
            EXPECT_TRUE(field.waitForText(text, &seen)) << seen.toStdString();
            ClipboardTools::ForeignOwner other;
            ASSERT_TRUE(other.start("copied after the paste"));
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value(); }));
            ASSERT_TRUE(waitForRestoreToSettle(manager));
            EXPECT_EQ(readClipboard(), row.clipboardAfter);
        } else {
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value(); }, 40s));
            EXPECT_TRUE(field.waitForText(text, &seen, 40s)) << seen.toStdString();
            ASSERT_TRUE(waitForRestoreToSettle(manager));
            EXPECT_EQ(readClipboard(), row.clipboardAfter);
        }
        EXPECT_EQ(*outcome, row.outcome);
        EXPECT_TRUE(decision.messageAfter(*outcome).startsWith(QLatin1String(row.noticeStart)))
            << decision.messageAfter(*outcome).toStdString();
    }
}

// A second dictation while the first paste still waits for its slow window: each paste's text
// reaches the window in turn, neither is reported otherwise, and the user's clipboard comes back.
TEST_F(ClipboardManagerTest, TwoDictationsIntoASlowWindowEachArrive) {
    ClipboardTools::ForeignOwner user;
    ASSERT_TRUE(user.start("copied before the dictations"));
    ClipboardTools::ClipboardWatcher watcher;
    ASSERT_TRUE(watcher.start());
    ClipboardTools::PasteTarget field;
    ASSERT_TRUE(field.start(ClipboardTools::PasteTarget::Toolkit::gtk3, {QStringLiteral("--late-paste"), QStringLiteral("8")}));
    ClipboardManager manager;

    std::vector<std::optional<PasteOutcome>> outcomes(2);
    manager.pasteText(QStringLiteral("First words. "), true, [&](PasteOutcome answered) { outcomes[0] = answered; });
    manager.pasteText(QStringLiteral("Second words."), true, [&](PasteOutcome answered) { outcomes[1] = answered; });
    QString seen;
    EXPECT_TRUE(field.waitForText(QStringLiteral("First words. Second words."), &seen, 40s)) << seen.toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcomes[0] && outcomes[1]; }));
    EXPECT_EQ(*outcomes[0], PasteOutcome::taken);
    EXPECT_EQ(*outcomes[1], PasteOutcome::taken);
    ASSERT_TRUE(waitForRestoreToSettle(manager));
    EXPECT_EQ(readClipboard(), QByteArray("copied before the dictations"));
    EXPECT_EQ(manager.auditSnapshot().count, 2);
}

// What the user copied comes back byte for byte around a dictation, and the paste says it was
// preserved: a small image, texts of 5 MiB and 50 MiB (read in many parts), and a GTK 3 image
// of a few MB under each type GTK makes of it when asked.
TEST_F(ClipboardManagerTest, AnImageOnTheClipboardComesBackIntact) {
    struct Row {
        const char* name;
        QByteArray bytes;  // copied with xclip as `type`; none: the GTK 3 image
        QString type;
    };
    const auto text = [](qint64 size) {
        QByteArray bytes(size, 'a');
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + (i * 7 + i / 4099) % 26);
        return bytes;
    };
    const Row rows[] = {
        {"a small PNG", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-not-a-real-picture", 29), QStringLiteral("image/png")},
        {"5 MiB of text", text(5ll << 20), QStringLiteral("UTF8_STRING")},
        {"50 MiB of text", text(50ll << 20), QStringLiteral("UTF8_STRING")},
        {"a GTK 3 image", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClipboardTools::ForeignOwner xclip;
        ClipboardTools::ImageOwner gtk;
        // Each type as the owner gave it, and a second answer of the owner's: GTK 3 leaves a
        // byte of the TIFF it makes unset, which differs from one answer to the next; only
        // there may what comes back differ.
        std::vector<std::tuple<QString, QByteArray, QByteArray>> copied;
        if (row.type.isEmpty()) {
            ASSERT_TRUE(gtk.start());
            for (int answer = 0; answer < 2; ++answer) {
                for (const QString& type : ClipboardTools::ImageOwner::typesMade()) {
                    const std::optional<QByteArray> bytes = readClipboard(type);
                    ASSERT_TRUE(bytes && !bytes->isEmpty()) << type.toStdString();
                    if (answer == 0) {
                        copied.emplace_back(type, *bytes, QByteArray());
                        continue;
                    }
                    for (auto& [copiedType, first, second] : copied)
                        if (copiedType == type) second = *bytes;
                }
            }
        } else {
            ASSERT_TRUE(xclip.start(row.bytes, row.type));
            copied.emplace_back(row.type, row.bytes, row.bytes);
        }
        ClipboardTools::PasteTarget target;
        ASSERT_TRUE(target.start());
        ClipboardManager manager;
        std::optional<PasteOutcome> outcome;
        manager.pasteText(QStringLiteral("transcript"), true, [&](PasteOutcome answered) { outcome = answered; });
        EXPECT_TRUE(target.waitForText(QStringLiteral("transcript")));
        ASSERT_TRUE(waitForRestoreToSettle(manager));
        EXPECT_EQ(outcome, PasteOutcome::taken);
        for (const auto& [type, bytes, again] : copied) {
            const std::optional<QByteArray> back = readClipboard(type);
            ASSERT_TRUE(back && back->size() == bytes.size())
                << type.toStdString() << ": " << (back ? back->size() : -1) << " bytes of " << bytes.size();
            qsizetype differing = 0;
            for (qsizetype i = 0; i < bytes.size(); ++i)
                if (back->at(i) != bytes.at(i) && again.at(i) == bytes.at(i)) ++differing;
            EXPECT_EQ(differing, 0) << type.toStdString();
        }
    }
}

TEST_F(ClipboardManagerTest, ARestoreOverAnEmptyClipboardLeavesItEmpty) {
    Pasteboard::general().clear();
    ClipboardTools::PasteTarget target;
    ASSERT_TRUE(target.start());
    ClipboardManager manager;
    ASSERT_TRUE(manager.pasteText(QStringLiteral("transcript"), true));
    EXPECT_TRUE(target.waitForText(QStringLiteral("transcript")));
    ASSERT_TRUE(waitForRestoreToSettle(manager));
    EXPECT_EQ(readClipboard(), std::nullopt);
    EXPECT_TRUE(Pasteboard::general().items().empty());
}

TEST_F(ClipboardManagerTest, ACopyByTheUserDuringTheRestoreWindowStays) {
    ClipboardTools::ForeignOwner before;
    ASSERT_TRUE(before.start("earlier"));
    ClipboardManager manager;
    ASSERT_TRUE(manager.pasteText(QStringLiteral("transcript"), true));
    EXPECT_EQ(readClipboard(), QByteArray("transcript"));
    ClipboardTools::ForeignOwner userCopy;
    ASSERT_TRUE(userCopy.start("copied meanwhile"));
    ASSERT_TRUE(waitForRestoreToSettle(manager));
    EXPECT_EQ(readClipboard(), QByteArray("copied meanwhile"));
}

TEST_F(ClipboardManagerTest, APasteWithoutRestoreLeavesTheTextAndItsMarker) {
    ClipboardManager manager;
    ASSERT_TRUE(manager.pasteText(QStringLiteral("kept"), false));
    EXPECT_FALSE(manager.hasPendingRestore());
    EXPECT_EQ(readClipboard(), QByteArray("kept"));
    const std::optional<QByteArray> marker = readClipboard(kMarker);
    ASSERT_TRUE(marker.has_value());
    static const QRegularExpression kUpperUuid(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
    EXPECT_TRUE(kUpperUuid.match(QString::fromLatin1(*marker)).hasMatch()) << marker->constData();
}

// The second paste's snapshot would be the first transcript; the user's own clipboard
// is the one that has to come back.
TEST_F(ClipboardManagerTest, ASecondPasteInsideTheRestoreWindowBringsBackTheUsersClipboard) {
    ClipboardTools::ForeignOwner user;
    ASSERT_TRUE(user.start("the user's own"));
    ClipboardTools::PasteTarget target;
    ASSERT_TRUE(target.start());
    ClipboardManager manager;
    ASSERT_TRUE(manager.pasteText(QStringLiteral("first"), true));
    ASSERT_TRUE(manager.pasteText(QStringLiteral("second"), true));
    QString seen;
    EXPECT_TRUE(target.waitForText(QStringLiteral("firstsecond"), &seen)) << seen.toStdString();
    ASSERT_TRUE(waitForRestoreToSettle(manager));
    EXPECT_EQ(readClipboard(), QByteArray("the user's own"));
    EXPECT_EQ(manager.auditSnapshot().count, 2);
}

// A terminal that pastes the primary selection, and another window right after, inside the
// restore delay: each selection comes back as the user had it, whichever paste wrote it last.
TEST_F(ClipboardManagerTest, EverySelectionComesBackWhenAnotherPasteFollowsWithinTheDelay) {
    struct Row {
        const char* name;
        const char* first;
        QStringList firstOptions;
        const char* second;
        QStringList secondOptions;
        bool firstPastesPrimary;
    };
    const Row rows[] = {
        {"xterm (primary), then stterm (clipboard)", "xterm", {QStringLiteral("-u8")}, "stterm", {}, true},
        {"stterm (clipboard), then xterm (primary)", "stterm", {}, "xterm", {QStringLiteral("-u8")}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClipboardTools::ForeignOwner copied;
        ASSERT_TRUE(copied.start("what the user had copied"));
        ClipboardTools::ForeignOwner highlighted;
        ASSERT_TRUE(highlighted.start("what the user had highlighted", {}, ClipboardTools::Selection::primary));
        ClipboardTools::TerminalTarget second;
        ASSERT_TRUE(second.start(QString::fromLatin1(row.second), row.secondOptions));
        ClipboardTools::TerminalTarget first;
        ASSERT_TRUE(first.start(QString::fromLatin1(row.first), row.firstOptions));
        ClipboardManager manager;

        ASSERT_TRUE(manager.pasteText(QStringLiteral("first words"), true));
        QByteArray seen;
        // A clipboard paste has to be fetched before the next paste replaces the clipboard; a
        // primary one is not, and then the event loop does not run until both pastes went out,
        // so no restore can come between however slow the machine.
        if (!row.firstPastesPrimary) {
            EXPECT_TRUE(first.waitForBytes("first words", &seen)) << seen.toStdString();
        }
        ASSERT_TRUE(second.focus());
        ASSERT_TRUE(manager.pasteText(QStringLiteral("second words"), true));
        EXPECT_TRUE(first.waitForBytes("first words", &seen)) << seen.toStdString();
        EXPECT_TRUE(second.waitForBytes("second words", &seen)) << seen.toStdString();

        ASSERT_TRUE(waitForRestoreToSettle(manager));
        EXPECT_EQ(readClipboard(), QByteArray("what the user had copied"));
        EXPECT_EQ(readClipboard({}, ClipboardTools::Selection::primary), QByteArray("what the user had highlighted"));
        EXPECT_EQ(manager.auditSnapshot().count, 2);
    }
}

// Two pastes whose keystrokes the desktop answers later: a refused one takes back its own count
// and gives its clipboard back at once; a taken one stays counted whatever the other's answer.
TEST_F(ClipboardManagerTest, EachRefusedPasteTakesBackItsOwnCount) {
    struct Row {
        const char* name;
        bool firstTaken;
        bool secondTaken;
        bool secondAnsweredFirst;
        qint64 count;
        qint64 lastCharacterCount;
        QByteArray clipboardNow;
        bool restorePending;
    };
    // "one" (3 characters), then "second" (6), after an earlier paste "zero" (4), all settled.
    const Row rows[] = {
        {"both refused, in order", false, false, false, 1, 4, "copied", false},
        {"both refused, the second answered first", false, false, true, 1, 4, "copied", false},
        {"the first taken, the second refused", true, false, false, 2, 3, "copied", false},
        {"the first refused, the second taken", false, true, false, 2, 6, "second", true},
        {"both taken, the second answered first", true, true, true, 3, 6, "second", true},
    };
    PasteboardItem copied;
    copied.representations = {{kText, "copied"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePasteboard clipboard;
        ScriptedKeySynthesizer keys;
        FixedFocusedWindow focus;
        ClipboardManager manager(&clipboard, &keys, nullptr, &focus);
        ASSERT_TRUE(manager.pasteText(QStringLiteral("zero"), false));
        const std::optional<QDateTime> zeroDate = manager.auditSnapshot().lastDate;
        ASSERT_TRUE(clipboard.write({copied}));

        keys.answersLater = true;
        std::vector<std::optional<bool>> sent(2);
        manager.pasteText(QStringLiteral("one"), true, [&](PasteOutcome outcome) { sent[0] = outcome != PasteOutcome::refused; });
        clipboard.fetchNow();  // its window read it: the next paste waits only a moment for it
        manager.pasteText(QStringLiteral("second"), true, [&](PasteOutcome outcome) { sent[1] = outcome != PasteOutcome::refused; });
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keys.unanswered.size() == 2u; }));
        EXPECT_EQ(manager.auditSnapshot().count, 3) << "counted while unanswered";
        clipboard.fetchNow();  // the window that got the keystrokes fetched the text
        const bool verdicts[] = {row.firstTaken, row.secondTaken};
        for (int i : row.secondAnsweredFirst ? std::vector<int>{1, 0} : std::vector<int>{0, 1})
            keys.unanswered[size_t(i)](verdicts[i]);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sent[0] && sent[1]; }));
        EXPECT_EQ(sent[0], row.firstTaken);
        EXPECT_EQ(sent[1], row.secondTaken);

        const PasteCommandAuditSnapshot audit = manager.auditSnapshot();
        EXPECT_EQ(audit.count, row.count);
        EXPECT_EQ(audit.lastCharacterCount, row.lastCharacterCount);
        if (row.lastCharacterCount == 4) {
            EXPECT_EQ(audit.lastDate, zeroDate);
        }
        EXPECT_EQ(clipboard.data(kText), row.clipboardNow);
        EXPECT_EQ(manager.hasPendingRestore(), row.restorePending);
    }
}

// A keystroke that cannot be sent puts the user's clipboard back at once and counts nothing.
TEST_F(ClipboardManagerTest, AKeystrokeThatCannotBeSentRestoresAtOnce) {
    struct Row {
        const char* name;
        bool downSucceeds;
        bool upSucceeds;
        bool restore;
        QByteArray clipboardAfter;
    };
    const Row rows[] = {
        {"key-down fails, restore asked", false, true, true, "earlier"},
        {"key-up fails, restore asked", true, false, true, "earlier"},
        {"key-down fails, no restore", false, true, false, "transcript"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClipboardTools::ForeignOwner user;
        ASSERT_TRUE(user.start("earlier"));
        ScriptedKeySynthesizer keys;
        keys.downSucceeds = row.downSucceeds;
        keys.upSucceeds = row.upSucceeds;
        ClipboardManager manager(nullptr, &keys);
        EXPECT_FALSE(manager.pasteText(QStringLiteral("transcript"), row.restore));
        EXPECT_EQ(manager.auditSnapshot().count, 0);
        EXPECT_FALSE(manager.hasPendingRestore());
        EXPECT_EQ(readClipboard(), row.clipboardAfter);
    }
}

TEST_F(ClipboardManagerTest, NoWayToReachAWindowMeansNoPaste) {
    struct Row {
        const char* name;
        QByteArray display;
        const char* sessionType;
    };
    const Row rows[] = {
        {"no X server at the display", ":4242", nullptr},
        {"a Wayland session", {}, "wayland"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray previousSession = qgetenv("XDG_SESSION_TYPE");
        if (row.sessionType) qputenv("XDG_SESSION_TYPE", row.sessionType);
        XTestKeySynthesizer keys(row.display);
        ClipboardTools::ForeignOwner user;
        ASSERT_TRUE(user.start("earlier"));
        ClipboardManager manager(nullptr, &keys);
        EXPECT_FALSE(manager.pasteText(QStringLiteral("transcript"), true));
        qputenv("XDG_SESSION_TYPE", previousSession);
        EXPECT_EQ(manager.auditSnapshot().count, 0);
        EXPECT_EQ(readClipboard(), QByteArray("earlier"));
    }
}

TEST_F(ClipboardManagerTest, ARefusedWriteGivesTheSnapshotBackAndSendsNothing) {
    FakePasteboard board;
    PasteboardItem earlier;
    earlier.representations = {{kText, "earlier"}, {QStringLiteral("text/html"), "<b>earlier</b>"}};
    board.contents = {earlier};
    board.writesToRefuse = 1;  // the transcript's write only
    ScriptedKeySynthesizer keys;
    ClipboardManager manager(&board, &keys);

    EXPECT_FALSE(manager.pasteText(QStringLiteral("transcript"), true));
    EXPECT_EQ(keys.downs, 0);
    EXPECT_EQ(manager.auditSnapshot().count, 0);
    ASSERT_EQ(board.contents.size(), 1u);
    EXPECT_EQ(board.contents.front(), earlier);
}

TEST_F(ClipboardManagerTest, CopyReportsAcceptanceAndAddsNoMarkerOrCount) {
    ClipboardManager manager;
    EXPECT_TRUE(manager.copyText(QStringLiteral("copied only")));
    EXPECT_EQ(readClipboard(), QByteArray("copied only"));
    const std::optional<QByteArray> marker = readClipboard(kMarker);
    EXPECT_TRUE(!marker || marker->isEmpty());
    EXPECT_EQ(manager.auditSnapshot().count, 0);

    FakePasteboard refusing;
    refusing.writesToRefuse = 1;
    ClipboardManager refused(&refusing, nullptr);
    EXPECT_FALSE(refused.copyText(QStringLiteral("copied only")));
}

// Terminals hand Ctrl+V to the program they run as a control character: the text has to
// arrive through the terminal's own paste keystroke. xterm pastes the primary selection,
// so that selection comes back afterwards too.
TEST_F(ClipboardManagerTest, TerminalsGetTheTextThroughTheirOwnPasteKeystroke) {
    struct Row {
        const char* program;
        QStringList options;
    };
    const Row rows[] = {
        {"xterm", {QStringLiteral("-u8")}},  // Shift+Insert, from the primary selection
        {"stterm", {}},                      // Ctrl+Shift+V, from the clipboard
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        ClipboardTools::ForeignOwner copied;
        ASSERT_TRUE(copied.start("what the user had copied"));
        ClipboardTools::ForeignOwner highlighted;
        ASSERT_TRUE(highlighted.start("what the user had highlighted", {}, ClipboardTools::Selection::primary));
        ClipboardTools::TerminalTarget terminal;
        ASSERT_TRUE(terminal.start(QString::fromLatin1(row.program), row.options)) << "is the package installed?";
        ClipboardManager manager;

        const QString text = QStringLiteral("git commit -m 'Grüße aus Köln'");
        ASSERT_TRUE(manager.pasteText(text, /*restorePreviousClipboard=*/true));
        QByteArray seen;
        EXPECT_TRUE(terminal.waitForBytes(text.toUtf8(), &seen)) << seen.toHex(' ').toStdString();

        ASSERT_TRUE(waitForRestoreToSettle(manager));
        EXPECT_EQ(readClipboard(), QByteArray("what the user had copied"));
        EXPECT_EQ(readClipboard({}, ClipboardTools::Selection::primary), QByteArray("what the user had highlighted"));
        EXPECT_EQ(manager.auditSnapshot().count, 1);
    }
}

// Which keystroke goes out, and whether the primary selection is written and brought back.
TEST_F(ClipboardManagerTest, ThePrimarySelectionServesOnlyKeystrokesThatPasteIt) {
    struct Row {
        const char* name;
        std::optional<WindowClass> focused;
        PasteKeystroke keystroke;
        bool writesPrimary;
    };
    const Row rows[] = {
        {"no focused window", std::nullopt, PasteKeystroke::controlV, false},
        {"a text editor", WindowClass{QStringLiteral("gedit"), QStringLiteral("Gedit")}, PasteKeystroke::controlV, false},
        {"a terminal", WindowClass{QStringLiteral("kitty"), QStringLiteral("kitty")}, PasteKeystroke::controlShiftV,
         false},
        {"xterm", WindowClass{QStringLiteral("xterm"), QStringLiteral("XTerm")}, PasteKeystroke::shiftInsert, true},
    };
    PasteboardItem highlighted;
    highlighted.representations = {{kText, "highlighted"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePasteboard clipboard;
        FakePasteboard primary;
        primary.contents = {highlighted};
        ScriptedKeySynthesizer keys;
        FixedFocusedWindow focus;
        focus.focused = row.focused;
        ClipboardManager manager(&clipboard, &keys, &primary, &focus);

        ASSERT_TRUE(manager.pasteText(QStringLiteral("transcript"), true));
        EXPECT_EQ(keys.lastKeystroke, row.keystroke);
        EXPECT_EQ(clipboard.data(kText), QByteArray("transcript"));
        EXPECT_EQ(primary.data(kText), QByteArray(row.writesPrimary ? "transcript" : "highlighted"));
        clipboard.fetchNow(); primary.fetchNow();  // the focused window fetched its paste
        ASSERT_TRUE(waitForRestoreToSettle(manager));
        EXPECT_EQ(clipboard.contents, std::vector<PasteboardItem>{});
        ASSERT_EQ(primary.contents.size(), 1u);
        EXPECT_EQ(primary.contents.front(), highlighted);
    }
}

// A terminal that pastes the primary selection gets no keystroke when that selection refuses
// the text: the paste fails, nothing is counted, and both selections hold what they held.
TEST_F(ClipboardManagerTest, ARefusedPrimarySelectionFailsThePaste) {
    PasteboardItem copied;
    copied.representations = {{kText, "copied"}};
    PasteboardItem highlighted;
    highlighted.representations = {{kText, "highlighted"}};
    FakePasteboard clipboard;
    clipboard.contents = {copied};
    FakePasteboard primary;
    primary.contents = {highlighted};
    primary.writesToRefuse = 1;  // the transcript's write only
    ScriptedKeySynthesizer keys;
    FixedFocusedWindow focus;
    focus.focused = WindowClass{QStringLiteral("xterm"), QStringLiteral("XTerm")};
    ClipboardManager manager(&clipboard, &keys, &primary, &focus);

    EXPECT_FALSE(manager.pasteText(QStringLiteral("transcript"), true));
    EXPECT_EQ(keys.downs, 0);
    EXPECT_EQ(manager.auditSnapshot().count, 0);
    EXPECT_FALSE(manager.hasPendingRestore());
    EXPECT_EQ(clipboard.contents, std::vector<PasteboardItem>{copied});
    EXPECT_EQ(primary.contents, std::vector<PasteboardItem>{highlighted});
}

// Highlighting text between the paste and the restore makes a new primary selection: it
// stays, while the clipboard, untouched, comes back.
TEST_F(ClipboardManagerTest, TextHighlightedDuringTheRestoreWindowStaysSelected) {
    FakePasteboard clipboard;
    PasteboardItem copied;
    copied.representations = {{kText, "copied"}};
    clipboard.contents = {copied};
    FakePasteboard primary;
    ScriptedKeySynthesizer keys;
    FixedFocusedWindow focus;
    focus.focused = WindowClass{QStringLiteral("urxvt"), QStringLiteral("URxvt")};
    ClipboardManager manager(&clipboard, &keys, &primary, &focus);

    ASSERT_TRUE(manager.pasteText(QStringLiteral("transcript"), true));
    PasteboardItem highlightedMeanwhile;
    highlightedMeanwhile.representations = {{kText, "highlighted meanwhile"}};
    ASSERT_TRUE(primary.write({highlightedMeanwhile}));
    clipboard.fetchNow();
    ASSERT_TRUE(waitForRestoreToSettle(manager));
    EXPECT_EQ(clipboard.contents, std::vector<PasteboardItem>{copied});
    EXPECT_EQ(primary.contents, std::vector<PasteboardItem>{highlightedMeanwhile});
}

TEST(ClipboardManagerCharacters, CountsUserPerceivedCharacters) {
    const struct {
        QString text;
        qint64 expected;
    } rows[] = {
        {QStringLiteral("abc"), 3},
        {QStringLiteral("e\u0301"), 1},                                       // letter + combining accent
        {QStringLiteral("👩‍👩‍👧"), 1},                                          // joined emoji
        {QStringLiteral("🇩🇪!"), 2},                                           // flag + mark
        {QString(), 0},
    };
    for (const auto& row : rows) EXPECT_EQ(ClipboardManager::userPerceivedLength(row.text), row.expected) << row.text.toStdString();
}

}  // namespace
