// The paste on GNOME: the application's windows on mutter's Xwayland, the field a native
// Wayland window of GTK 3 or Qt, the keys sent through mutter's remote-desktop keyboard. Mutter
// itself reads every new clipboard the moment its owner changes, and keeps a copy; that
// read is not the pasting window's, which reaches the application as a later read, made
// by mutter for the Wayland window when it pastes. The same table runs beside GNOME Shell with
// an extension of the tests' own that reads every new clipboard too, as clipboard history
// extensions do: mutter makes that read for it at once, beside its own.
#include "ClipboardTools.h"
#include "MutterRemoteDesktopKeys.h"
#include "delivery/ClipboardManager.h"
#include "fakes/FixedFocusedWindow.h"
#include "support/TestEnvironment.h"
#include "transcription/DeliveryDecision.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using ClipboardTools::readClipboard;

namespace {

// The last lines mutter wrote, for a failure to show what it was doing.
QByteArray mutterLogEnd() {
    QFile log(qEnvironmentVariable("VELLICOR_TEST_MUTTER_LOG"));
    if (!log.open(QIODevice::ReadOnly)) return "(no log)";
    const qint64 kTail = 4000;
    log.seek(std::max<qint64>(0, log.size() - kTail));
    return log.read(kTail);
}

// How many times GNOME Shell's clipboard reading extension has read a text of `length`
// characters; none without GNOME Shell.
int shellExtensionReads(qsizetype length) {
    if (!qEnvironmentVariableIsSet("VELLICOR_TEST_SHELL_REPORT")) return 0;
    QFile report(qEnvironmentVariable("VELLICOR_TEST_SHELL_REPORT"));
    if (!report.open(QIODevice::ReadOnly)) return 0;
    const QByteArray read = "read " + QByteArray::number(length);
    int count = 0;
    for (const QByteArray& line : report.readAll().split('\n')) count += line == read;
    return count;
}

class GnomeClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestEnvironment::hasService("VELLICOR_TEST_MUTTER_BUS"))
            GTEST_SKIP() << "needs " << qEnvironmentVariable("VELLICOR_TEST_QPA").toStdString();
    }
};

// A GTK 3 or Qt field that takes the paste 8 s late gets the transcript, and then the user's
// clipboard comes back; one that takes it 27 s late gets the transcript too, which then stays on
// the clipboard, as the notice says. Neither gets the user's previous clipboard, which mutter's
// read of the transcript, or the one it makes for GNOME Shell's extension, would have brought
// back at once had it counted as the paste.
TEST_F(GnomeClipboard, MuttersReadOfEveryClipboardIsNotThePastingWindow) {
    using Toolkit = ClipboardTools::PasteTarget::Toolkit;
    struct Row {
        const char* name;
        Toolkit toolkit;
        const char* lateSeconds;
        PasteOutcome outcome;
        const char* noticeStart;
        bool previousComesBack;
    };
    const Row rows[] = {
        {"a GTK 3 field pastes 8 s late", Toolkit::gtk3OnWayland, "8", PasteOutcome::taken,
         "Text was sent to the current field", true},
        // Mutter's own read is all there is, which may be a window's: the notice says so.
        {"a GTK 3 field pastes 27 s late", Toolkit::gtk3OnWayland, "27", PasteOutcome::unattributed,
         "Within 20 seconds a program read the text", false},
        {"a Qt field pastes 8 s late", Toolkit::qtOnWayland, "8", PasteOutcome::taken,
         "Text was sent to the current field", true},
    };
    const QString text = QStringLiteral("Dictated on GNOME.");
    const DeliveryDecision decision = DeliveryDecision::decide(true, true, LiveResultMode::finished, false);
    MutterRemoteDesktopKeys keys(qEnvironmentVariable("VELLICOR_TEST_MUTTER_BUS"));
    keys.prepare();  // the seat's keyboard: without one, no Wayland window has the focus
    ASSERT_EQ(keys.route(), PasteKeyRoute::portalGranted);
    FixedFocusedWindow unknownWindow;  // GNOME names no window to the application: Ctrl+V
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Mutter reads the user's copy by itself, as it will read the transcript. It misses an
        // owner now and then (seen right after another owner went away), and reads late on a
        // busy machine: the user copies again every 5 s, for up to a minute.
        std::optional<ClipboardTools::SelectionOwner> user;
        QElapsedTimer copying;
        copying.start();
        int copies = 0;
        while (!user && copying.elapsed() < 60'000) {
            user.emplace();
            ++copies;
            ASSERT_TRUE(user->start({QStringLiteral("UTF8_STRING")}));
            if (!TestEnvironment::waitUntil([&] { return user->reads().contains(QStringLiteral("UTF8_STRING")); }, 5s))
                user.reset();
        }
        ASSERT_TRUE(user) << "mutter read none of " << copies << " copies in a minute; its log ends:\n"
                          << mutterLogEnd().toStdString();
        ClipboardTools::PasteTarget field;
        ASSERT_TRUE(field.start(row.toolkit, {QStringLiteral("--late-paste"), QString::fromLatin1(row.lateSeconds)}));
        ClipboardManager manager(nullptr, &keys, nullptr, &unknownWindow);

        const bool besideShell = qEnvironmentVariableIsSet("VELLICOR_TEST_SHELL_REPORT");
        const int shellReadsBefore = shellExtensionReads(text.size());
        std::optional<PasteOutcome> outcome;
        manager.pasteText(text, /*restorePreviousClipboard=*/true, [&](PasteOutcome answered) { outcome = answered; });
        QString seen;
        EXPECT_TRUE(field.waitForText(text, &seen, 40s)) << seen.toStdString();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome.has_value(); }, 40s));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !manager.hasPendingRestore(); }));
        // GNOME Shell's extension read the transcript as it came, long before the field.
        if (besideShell) {
            EXPECT_GT(shellExtensionReads(text.size()), shellReadsBefore);
        }
        EXPECT_EQ(readClipboard(), row.previousComesBack ? QByteArray("UTF8_STRING data") : text.toUtf8());
        EXPECT_EQ(*outcome, row.outcome);
        EXPECT_TRUE(decision.messageAfter(*outcome).startsWith(QLatin1String(row.noticeStart)))
            << decision.messageAfter(*outcome).toStdString();
    }
}

}  // namespace
