// The snapshot of another X11 client's selections before a paste, on the real X server: what
// it reads, and what it may cost the main thread.
#include "ClipboardTools.h"
#include "delivery/ClipboardManager.h"
#include "fakes/FixedFocusedWindow.h"
#include "fakes/ScriptedKeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "support/TestEnvironment.h"
#include "transcription/DeliveryDecision.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <optional>

namespace {

using ClipboardTools::Selection;

// The targets asked of an owner so far, in order.
std::string asked(ClipboardTools::SelectionOwner& owner) { return owner.reads().join(u' ').toStdString(); }

class ClipboardSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestEnvironment::hasService("DISPLAY")) GTEST_SKIP() << "needs the test X server";
    }
    // QClipboard would wait up to 5 s for one type; a snapshot of an owner that stops
    // answering may take the budget's idle time and some room for a busy machine, no more.
    static constexpr qint64 kLongestSnapshotMs = PasteboardReadBudget::kIdleTimeoutMs + 2000;
};

// The types before the one its owner never answers are kept; that one holds the read until
// the budget runs out, no longer, and no type after it is asked for.
TEST_F(ClipboardSnapshot, AnOwnerThatNeverAnswersOneTypeCostsNoMoreThanTheBudget) {
    const QString first = QStringLiteral("application/x-vellicor-first");
    const QString stalls = QStringLiteral("application/x-vellicor-stalls");
    ClipboardTools::SelectionOwner owner;
    ASSERT_TRUE(owner.start({QStringLiteral("UTF8_STRING"), first, stalls, QStringLiteral("application/x-vellicor-after")},
                            stalls));

    QElapsedTimer timer;
    timer.start();
    const std::vector<PasteboardItem> snapshot = Pasteboard::general().items();
    const qint64 took = timer.elapsed();

    PasteboardItem answered;
    answered.representations = {{QStringLiteral("text/plain"), "UTF8_STRING data"}, {first, (first + " data").toUtf8()}};
    EXPECT_EQ(snapshot, std::vector<PasteboardItem>{answered});
    EXPECT_LT(took, kLongestSnapshotMs);
    // Another client's request, answered after every one the snapshot made.
    EXPECT_TRUE(ClipboardTools::readClipboard(QStringLiteral("TARGETS")));
    EXPECT_EQ(asked(owner), "TARGETS UTF8_STRING application/x-vellicor-first application/x-vellicor-stalls TARGETS");
}

// A value larger than one X request comes in parts (INCR): read whole within the byte budget,
// however long it takes while parts keep coming (the owner pausing before each, as a busy one
// does, for longer in all than it may stay silent), left out, and not fetched, beyond it.
TEST_F(ClipboardSnapshot, AValueInPartsIsReadWholeWithinTheByteBudgetAndLeftOutBeyondIt) {
    struct Case {
        const char* name;
        qint64 size;
        int pauseMs;  // before each part, by an owner of the tests' own; xclip's otherwise
        bool kept;
    };
    const QString type = QStringLiteral("application/x-vellicor-large");
    for (const Case& c : {Case{"5 MiB", 5ll << 20, 0, true}, Case{"50 MiB", 50ll << 20, 0, true},
                          Case{"six parts 1.2 s apart", 6 * 64 * 1024, 1200, true},
                          Case{"70 MiB", 70ll << 20, 0, false}}) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        ClipboardTools::ForeignOwner xclip;
        ClipboardTools::SelectionOwner slow;
        if (c.pauseMs > 0) {
            bytes = ClipboardTools::SelectionOwner::bytesOf(type, c.size);
            ASSERT_TRUE(slow.start({type}, {}, Selection::clipboard, {c.size, c.pauseMs}));
        } else {
            bytes = QByteArray(c.size, '\0');
            for (qsizetype i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i / 4096);
            ASSERT_TRUE(xclip.start(bytes, type));
        }
        const std::vector<PasteboardItem> snapshot = Pasteboard::general().items();
        if (c.kept) {
            ASSERT_EQ(snapshot.size(), 1u);
            EXPECT_TRUE(snapshot.front().data(type) == bytes) << snapshot.front().data(type).value_or(QByteArray()).size();
        } else {
            EXPECT_TRUE(snapshot.empty());
        }
    }
}

// A paste whose read of the user's clipboard gave up, at an owner that never answers or one
// that stops answering after its text, is reported as taken without the previous clipboard
// kept, never as preserved; what was read comes back. An owner that answers every type is the
// paste that preserved it.
TEST_F(ClipboardSnapshot, APasteWhoseReadOfTheClipboardGaveUpSaysThePreviousClipboardWasNotKept) {
    struct Row {
        const char* name;
        QStringList types;
        QString stall;
        PasteOutcome outcome;
        const char* notice;
        std::optional<QByteArray> textAfter;
    };
    const QString stalls = QStringLiteral("application/x-vellicor-stalls");
    const DeliveryDecision decision = DeliveryDecision::decide(true, true, LiveResultMode::finished, false);
    const Row rows[] = {
        {"an owner that never answers", {QStringLiteral("UTF8_STRING")}, QStringLiteral("TARGETS"),
         PasteOutcome::takenPreviousNotKept,
         "Text was sent to the current field, but the previous clipboard could not be kept in full, and the result "
         "was saved to History.",
         std::nullopt},
        {"an owner that stops answering after its text", {QStringLiteral("UTF8_STRING"), stalls}, stalls,
         PasteOutcome::takenPreviousNotKept,
         "Text was sent to the current field, but the previous clipboard could not be kept in full, and the result "
         "was saved to History.",
         QByteArray("UTF8_STRING data")},
        {"an owner that answers every type", {QStringLiteral("UTF8_STRING")}, {}, PasteOutcome::taken,
         "Text was sent to the current field, the previous clipboard was preserved, and the result was saved to "
         "History.",
         QByteArray("UTF8_STRING data")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClipboardTools::SelectionOwner owner;
        ASSERT_TRUE(owner.start(row.types, row.stall));
        ClipboardTools::PasteTarget field;
        ASSERT_TRUE(field.start());
        ClipboardManager manager;
        std::optional<PasteOutcome> outcome;
        manager.pasteText(QStringLiteral("transcript"), /*restorePreviousClipboard=*/true,
                          [&](PasteOutcome answered) { outcome = answered; });
        QString seen;
        EXPECT_TRUE(field.waitForText(QStringLiteral("transcript"), &seen)) << seen.toStdString();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, row.outcome);
        EXPECT_EQ(decision.messageAfter(*outcome).toStdString(), row.notice);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !manager.hasPendingRestore(); }));
        EXPECT_EQ(ClipboardTools::readClipboard(), row.textAfter);
    }
}

// A paste into xterm reads both selections before it writes them, within one budget: once
// the clipboard's owner used it up, the primary selection's owner is not asked at all.
TEST_F(ClipboardSnapshot, BothSelectionsOfOnePasteShareOneBudget) {
    ClipboardTools::SelectionOwner copied;
    ASSERT_TRUE(copied.start({QStringLiteral("UTF8_STRING")}, QStringLiteral("UTF8_STRING")));
    ClipboardTools::SelectionOwner highlighted;
    ASSERT_TRUE(highlighted.start({QStringLiteral("UTF8_STRING")}, {}, Selection::primary));
    ScriptedKeySynthesizer keys;
    FixedFocusedWindow focus;
    focus.focused = WindowClass{QStringLiteral("xterm"), QStringLiteral("XTerm")};
    ClipboardManager manager(nullptr, &keys, nullptr, &focus);

    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(manager.pasteText(QStringLiteral("transcript"), /*restorePreviousClipboard=*/true));
    EXPECT_LT(timer.elapsed(), kLongestSnapshotMs);
    EXPECT_EQ(keys.lastKeystroke, PasteKeystroke::shiftInsert);
    // The transcript took both selections: each owner has seen every request made before.
    EXPECT_TRUE(copied.waitUntilLost());
    EXPECT_TRUE(highlighted.waitUntilLost());
    EXPECT_EQ(asked(copied), "TARGETS UTF8_STRING");
    EXPECT_EQ(asked(highlighted), "");
}

}  // namespace
