// The support report preview: copy, save and close.
#include "delivery/ClipboardManager.h"
#include "fakes/FakePasteboard.h"
#include "fakes/RecordingDesktopOpener.h"
#include "support/StandInXdgOpen.h"
#include "support/TestEnvironment.h"
#include "ui/controls/AddressNotice.h"
#include "ui/diagnostics/SupportReportPreview.h"

#include <QAbstractButton>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Each test installs a fake pasteboard and a clipboard manager as the shared instances, and
// removes them in reverse order afterwards. Preview code therefore writes into the fake instead of
// the desktop clipboard.
class SupportReportPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Pasteboard::setGeneralForTesting(&pasteboard);
        ClipboardManager::setSharedForTesting(&clipboard);
    }
    void TearDown() override {
        ClipboardManager::setSharedForTesting(nullptr);
        Pasteboard::setGeneralForTesting(nullptr);
    }
    // Finds a button by its current label. Because the copy button relabels itself after a
    // successful copy, callers ask for the label they expect, and a null return means no button
    // has that label.
    QAbstractButton* button(SupportReportPreview& preview, const QString& text) {
        for (QAbstractButton* b : preview.findChildren<QAbstractButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    FakePasteboard pasteboard;
    ClipboardManager clipboard;
    const QString report = QStringLiteral("THE VELLICOR SUPPORT REPORT\nGenerated: now\n");
};

TEST_F(SupportReportPreviewTest, CopiedOnlyWhenTheClipboardTookTheText) {
    SupportReportPreview preview(report);
    EXPECT_GE(preview.minimumWidth(), 720);
    EXPECT_GE(preview.minimumHeight(), 560);
    // The fake rejects the next single write. The first click must therefore leave copied() false
    // and keep the "Copy Report" label so the user can retry.
    pasteboard.writesToRefuse = 1;
    button(preview, QStringLiteral("Copy Report"))->click();
    EXPECT_FALSE(preview.copied());
    ASSERT_TRUE(button(preview, QStringLiteral("Copy Report"))) << "still offers the copy";

    // This write is accepted, so copied() turns true and the button reads "Copied". Clicking it
    // again keeps copied() true.
    button(preview, QStringLiteral("Copy Report"))->click();
    EXPECT_TRUE(preview.copied());
    ASSERT_TRUE(button(preview, QStringLiteral("Copied")));
    button(preview, QStringLiteral("Copied"))->click();
    EXPECT_TRUE(preview.copied());
    EXPECT_EQ(pasteboard.data(QStringLiteral("text/plain")), report.toUtf8()) << "exactly the report, final line feed included";
}

TEST_F(SupportReportPreviewTest, SavingReplacesAFileAndCancellingKeepsTheMessage) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("The Vellicor Support Report.txt"));
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("an older, longer report that must disappear entirely\n");
    existing.close();

    SupportReportPreview preview(report);
    // No save message exists until a save has been attempted.
    EXPECT_FALSE(preview.saveMessage().has_value());
    // finishSave gets the path chosen in the save dialog. Here it replaces a longer existing file,
    // and the file read back must equal the report exactly, so no tail of the older text may
    // remain.
    preview.finishSave(path);
    EXPECT_EQ(preview.saveMessage(), QStringLiteral("Saved the report."));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), report.toUtf8());

    preview.finishSave(QString());  // the save dialog was cancelled
    EXPECT_EQ(preview.saveMessage(), QStringLiteral("Saved the report."));

    // A path under folders that don't exist fails to save. The message then starts with the
    // failure prefix and goes on with the reason.
    preview.finishSave(dir.filePath(QStringLiteral("no/such/folder/report.txt")));
    ASSERT_TRUE(preview.saveMessage().has_value());
    EXPECT_TRUE(preview.saveMessage()->startsWith(QStringLiteral("The report could not be saved: ")))
        << preview.saveMessage()->toStdString();
}

TEST_F(SupportReportPreviewTest, ReturnClosesTheSheet) {
    SupportReportPreview preview(report);
    preview.show();
    // Return accepts the dialog, which hides it with Accepted as the result.
    QTest::keyClick(&preview, Qt::Key_Return);
    EXPECT_FALSE(preview.isVisible());
    EXPECT_EQ(preview.result(), QDialog::Accepted);
}
// The support link goes to the desktop's xdg-open; where it fails (no browser set up), the
// link shows its address as selectable text.
TEST_F(SupportReportPreviewTest, TheSupportLinkShowsItsAddressWhenNoBrowserOpensIt) {
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "opened" : "not opened");
        RecordingDesktopOpener opener;
        StandInXdgOpen xdgOpen(opens ? StandInXdgOpen::Behaviour::succeeds : StandInXdgOpen::Behaviour::fails);
        SupportReportPreview preview(report);
        preview.show();
        QTest::mouseClick(button(preview, QStringLiteral("Open Brambleway Support")), Qt::LeftButton);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !opener.outcomes().isEmpty(); }, std::chrono::minutes(1)));
        ASSERT_EQ(xdgOpen.starts().size(), 1);
        // The same address as About's "Support".
        EXPECT_EQ(xdgOpen.starts().first().arguments, QStringList{QStringLiteral("https://www.brambleway.com/contacts")});
        // The address notice is looked up by object name. It appears only when opening failed, and
        // it must carry supportAddress(). It is accepted before the next pass.
        QPointer<AddressNotice> notice = preview.findChild<AddressNotice*>(QStringLiteral("WebAddressNotice"));
        if (opens) {
            EXPECT_EQ(notice, nullptr);
            continue;
        }
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->address(), SupportReportPreview::supportAddress());
        notice->accept();
    }
}

}  // namespace
