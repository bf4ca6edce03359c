/*
 * Drives WatchFolderView against a real WatchFolderManager on a temporary folder and checks what
 * its widgets show: the toggle's text, the status label, the queued count, the coloured dot, and
 * the path box with its tooltip. Controls are found by object name or by exact button text, so
 * renaming either breaks these tests. The runner only keeps each job's completion, which lets a
 * test end jobs whenever and however it likes. screenshot() saves images only when
 * VELLICOR_SCREENSHOT_DIR names a folder.
 */
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>
#include <gtest/gtest.h>

#include "automation/WatchFolderManager.h"
#include "support/ScopedDefaults.h"
#include "support/StandInXdgOpen.h"
#include "support/TestEnvironment.h"
#include "ui/controls/Appearance.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/preferences/WatchFolderView.h"

namespace {

using namespace std::chrono_literals;

class WatchFolderPage : public ::testing::Test {
protected:
    // The folder is selected before the view is built, so the page starts with a Selected status.
    void SetUp() override {
        manager.setFileJobRunnerForTesting(recordingRunner());
        manager.useFolder(folder.path());
        view = std::make_unique<WatchFolderView>(manager);
        view->resize(620, 420);
    }
    // With VELLICOR_SCREENSHOT_DIR=<folder>, saves the page there for a person to look at.
    static void screenshot(QWidget& page, const QString& name) {
        const QString folder = qEnvironmentVariable("VELLICOR_SCREENSHOT_DIR");
        // With no variable set, or a folder that cannot be made, no image is saved and the test
        // carries on.
        if (folder.isEmpty() || !QDir().mkpath(folder)) return;
        page.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
    // Keeps each job's completion for the test to answer.
    WatchFolderManager::FileJobRunner recordingRunner() {
        // Every job is accepted, so no retry wait comes into play; the path is ignored.
        return [this](const QString&, std::function<void(bool)> completion) {
            completions.append(std::move(completion));
            return WatchFolderManager::JobStart::accepted;
        };
    }
    // Matches the whole visible text, ellipsis included; null when no button has it.
    QPushButton* button(const QString& text) const {
        for (QPushButton* candidate : view->findChildren<QPushButton*>())
            if (candidate->text() == text) return candidate;
        return nullptr;
    }
    // Found by object name rather than text, since its text switches between Start Watching and
    // Stop Watching.
    QPushButton* toggle() const { return view->findChild<QPushButton*>(QStringLiteral("toggleWatching")); }
    QString status() const { return view->findChild<QLabel*>(QStringLiteral("watchFolderStatus"))->text(); }
    QLabel* queued() const { return view->findChild<QLabel*>(QStringLiteral("watchFolderQueued")); }
    SymbolView* dot() const { return view->findChild<SymbolView*>(QStringLiteral("watchingDot")); }

    // Declared before manager so the defaults outlive it; view comes last and is destroyed first,
    // before the manager it shows.
    ScopedStandardDefaults defaults;
    QTemporaryDir folder{QDir::homePath() + QStringLiteral("/page-XXXXXX")};
    WatchFolderManager manager{WatchFolderManager::Timing{0.05, 0.15, 0.05}};
    QList<std::function<void(bool)>> completions;
    std::unique_ptr<WatchFolderView> view;
};

TEST_F(WatchFolderPage, FollowsTheManagerFromOffToWatchingAndBack) {
    ASSERT_NE(toggle(), nullptr);
    EXPECT_EQ(toggle()->text(), QStringLiteral("Start Watching"));
    EXPECT_FALSE(button(QStringLiteral("Retry Files"))->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("Selected ") + QFileInfo(folder.path()).fileName());
    // isVisibleTo(view) is measured against the page itself, so it works before the page is shown.
    EXPECT_FALSE(queued()->isVisibleTo(view.get()));
    // Here the dot's symbol is read from a property; its colour is checked from pixels in a later
    // test.
    EXPECT_EQ(dot()->property(SymbolIcon::kSymbolProperty).toString(), QStringLiteral("circle.fill"));

    toggle()->click();
    EXPECT_TRUE(manager.isWatching());
    EXPECT_EQ(toggle()->text(), QStringLiteral("Stop Watching"));
    EXPECT_TRUE(button(QStringLiteral("Retry Files"))->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("Watching ") + QFileInfo(folder.path()).fileName());
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("WatchFolderEnabled")));

    // Two waiting and one in flight: "3 queued", going down as files finish.
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return manager.queuedCount() == 3; }));
    EXPECT_TRUE(queued()->isVisibleTo(view.get()));
    EXPECT_EQ(queued()->text(), QStringLiteral("3 queued"));
    // Each completion updates the label before it returns.
    completions.takeFirst()(true);
    EXPECT_EQ(queued()->text(), QStringLiteral("2 queued"));
    completions.takeFirst()(true);
    // The last file fails: the count disappears and the status ends with the failure suffix.
    completions.takeFirst()(false);
    EXPECT_FALSE(queued()->isVisibleTo(view.get()));
    EXPECT_TRUE(status().endsWith(QStringLiteral(" — file kept")));

    // Stopping reports that the watch is off, not that a folder is selected.
    toggle()->click();
    EXPECT_FALSE(manager.isWatching());
    EXPECT_EQ(toggle()->text(), QStringLiteral("Start Watching"));
    EXPECT_EQ(status(), QStringLiteral("Watch folder is off"));
    EXPECT_FALSE(defaults.store.boolValue(QStringLiteral("WatchFolderEnabled"))) << "remembered across launches";
}

TEST_F(WatchFolderPage, AStartFailureShowsTheManagersTextAndTheTrashOptionIsBound) {
    QFile blocker(folder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path under a plain file cannot be opened, so the click's start fails and the toggle
    // keeps its start text.
    manager.useFolder(folder.filePath(QStringLiteral("file/inner")));
    toggle()->click();
    EXPECT_TRUE(status().startsWith(QStringLiteral("Cannot open folder: "))) << status().toStdString();
    EXPECT_EQ(toggle()->text(), QStringLiteral("Start Watching"));

    // The first checkbox found is taken as the trash option.
    auto* trash = view->findChild<QCheckBox*>();
    ASSERT_NE(trash, nullptr);
    EXPECT_FALSE(trash->isChecked());
    // The binding works both ways: clicking sets the manager and its saved setting, and setting
    // the manager unchecks the box.
    trash->click();
    EXPECT_TRUE(manager.moveToTrashAfterSuccess());
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("WatchFolderMoveToTrashAfterSuccess")));
    manager.setMoveToTrashAfterSuccess(false);
    EXPECT_FALSE(trash->isChecked());
}

TEST_F(WatchFolderPage, ChoosingAFolderWhileOffShowsItsFullPathSelectable) {
    // The path is never created; choosing while off only selects it.
    const QString longPath = folder.path() + QStringLiteral("/a-rather-long-folder-name-for-recordings/") +
                             QString(60, QLatin1Char('x')) + QStringLiteral("/Interviews 2026");
    manager.setFolderChooserForTesting([&](const QString&) { return std::optional<QString>(longPath); });
    button(QStringLiteral("Choose Folder…"))->click();
    EXPECT_FALSE(manager.isWatching());
    EXPECT_EQ(status(), QStringLiteral("Selected Interviews 2026"));
    auto* path = view->findChild<QPlainTextEdit*>(QStringLiteral("watchFolderPath"));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->toPlainText(), longPath);
    EXPECT_TRUE(path->isReadOnly());
    // Read-only but selectable by mouse, so the path can be copied.
    EXPECT_TRUE(path->textInteractionFlags() & Qt::TextSelectableByMouse);
    view->show();
    // The plain-text layout measures in lines.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] {
        // 2.0 lines or more means the long path has wrapped.
        return path->document()->documentLayout()->documentSize().height() >= 2.0;
    })) << "the long path wraps";
    // Three line spacings allow for the frame and margins around two lines of text.
    EXPECT_LE(path->height(), 3 * QFontMetrics(path->font()).lineSpacing()) << "at most two lines";

    // Every control is named for assistive tools.
    for (QWidget* control : view->findChildren<QWidget*>()) {
        // Only buttons and the path box are checked; labels are not.
        if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QPlainTextEdit*>(control)) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        }
    }
}

// A path longer than the box's two lines shows its end, the folder's own name, whenever the
// path is chosen or changed and whenever the box's width moves its line breaks; the whole
// path stays in the box's text and its tooltip.
TEST_F(WatchFolderPage, ALongPathShowsTheFoldersOwnName) {
    const QString parent = folder.path() + QStringLiteral("/Recordings of the whole quarter/") + QString(80, QLatin1Char('p')) +
                           QStringLiteral("/Interviews/Raw Audio");
    auto* path = view->findChild<QPlainTextEdit*>(QStringLiteral("watchFolderPath"));
    ASSERT_NE(path, nullptr);
    view->show();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(view.get()));
    // The name's first and last characters are drawn inside the box.
    const auto nameInView = [&](const QString& name) {
        QTextCursor first(path->document());
        // characterCount counts one extra paragraph separator, so count − 1 − name length is the
        // position just before the name's first character.
        first.setPosition(int(path->document()->characterCount() - 1 - name.size()));
        QTextCursor last(path->document());
        last.movePosition(QTextCursor::End);
        // Both cursor rectangles must lie inside the viewport, so the name has been scrolled into
        // view rather than cut off.
        const QRect box = path->viewport()->rect();
        return box.contains(path->cursorRect(first)) && box.contains(path->cursorRect(last));
    };
    const struct {
        const char* what;
        QString name;
        std::function<void()> act;
    } steps[] = {
        {"chosen", QStringLiteral("Take One"),
         [&] {
             manager.setFolderChooserForTesting([&](const QString&) { return std::optional<QString>(parent + QStringLiteral("/Take One")); });
             button(QStringLiteral("Choose Folder…"))->click();
         }},
        {"changed", QStringLiteral("Take Two"), [&] { manager.useFolder(parent + QStringLiteral("/Take Two")); }},
        {"narrower", QStringLiteral("Take Two"), [&] { view->resize(460, 420); }},
        {"wider", QStringLiteral("Take Two"), [&] { view->resize(700, 420); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const QString whole = parent + QLatin1Char('/') + step.name;
        // Waits for both the text and the scroll position, which may settle only after the change.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return path->toPlainText() == whole && nameInView(step.name); }))
            << path->toPlainText().toStdString();
        // The plain-text layout measures in lines.
        EXPECT_GE(path->document()->documentLayout()->documentSize().height(), 3.0) << "the path takes three lines or more";
        EXPECT_EQ(path->toolTip(), whole);
    }
}

// A failure (a failed file, a folder that cannot be read) shows the failure colour on the
// dot, never the watching green, in both looks.
TEST_F(WatchFolderPage, FailuresShowTheFailureColourOnTheDot) {
    // Called before the loop sets AppearanceMode, so each mode's colours come from the app's own
    // appearance.
    Appearance::install();
    const auto dotShows = [&](PreferencesStyle::NamedColor tone) {
        return TestEnvironment::waitUntil([&] {
            const QImage image = dot()->grab().toImage();
            // Samples only the dot's centre pixel.
            const QColor seen = image.pixelColor(image.width() / 2, image.height() / 2);
            const QColor expected = PreferencesStyle::color(tone, dot()->palette());
            const int distance = std::abs(seen.red() - expected.red()) + std::abs(seen.green() - expected.green()) +
                                 std::abs(seen.blue() - expected.blue());
            // The sum of the channel differences must stay under 24; for example 7 + 8 + 8 = 23
            // passes, while 8 in each channel (24) fails.
            return distance < 24;
        });
    };
    const auto shoot = [&](const QString& name) { screenshot(*view, name); };
    view->show();
    toggle()->click();
    // Mode 1 is named light and mode 2 dark in the screenshot names.
    for (const qint64 mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const QString look = mode == 1 ? QStringLiteral("light") : QStringLiteral("dark");
        defaults.store.set(QStringLiteral("AppearanceMode"), mode);
        // Each mode uses a new name, so the second pass does not meet the first pass's completed
        // fingerprint.
        const QString name = QStringLiteral("take-%1.wav").arg(mode);
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !completions.isEmpty(); }));
        completions.takeFirst()(true);
        EXPECT_TRUE(dotShows(PreferencesStyle::NamedColor::Green));
        shoot(QStringLiteral("watch-folder-completed-") + look);
        // Removing the file and writing seven bytes in its place gives a new fingerprint, so the
        // same name is queued again.
        ASSERT_TRUE(QFile::remove(folder.filePath(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("changed");
        file.close();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !completions.isEmpty(); }));
        completions.takeFirst()(false);
        EXPECT_EQ(status(), QStringLiteral("Failed ") + name + QStringLiteral(" — file kept"));
        EXPECT_TRUE(dotShows(PreferencesStyle::NamedColor::Red));
        EXPECT_EQ(dot()->accessibleName(), QStringLiteral("Failed"));
        shoot(QStringLiteral("watch-folder-failed-") + look);
    }
    // Removing the watched folder itself leaves nothing to read.
    ASSERT_TRUE(QDir(folder.path()).removeRecursively());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return status() == QStringLiteral("Unable to read watch folder"); }));
    EXPECT_TRUE(dotShows(PreferencesStyle::NamedColor::Red));
    shoot(QStringLiteral("watch-folder-unreadable-dark"));
    manager.stopWatching(true);
    // Once stopped, the dot shows the secondary colour, neither green nor red.
    EXPECT_TRUE(dotShows(PreferencesStyle::NamedColor::Secondary));
}

// A watched folder that was gone and is back, made again by hand or by "Reveal", is shown as
// watched again as soon as it is there, not only when the manager next looks for it.
TEST_F(WatchFolderPage, AFolderBackAfterItWasGoneIsShownAsWatched) {
    // The next look comes late: only the folder's return itself can end the failure in time.
    WatchFolderManager lateLooker{WatchFolderManager::Timing{0.05, 0.15, 0.05, 60.0, 60.0}};
    StandInXdgOpen xdgOpen(StandInXdgOpen::Behaviour::succeeds);  // nothing real opens on "revealed"
    lateLooker.setFileJobRunnerForTesting(recordingRunner());
    const QString inbox = folder.filePath(QStringLiteral("inbox"));
    lateLooker.useFolder(inbox);
    // A second page bound to lateLooker; the fixture's view stays bound to the fixture's manager.
    WatchFolderView page(lateLooker);
    page.resize(620, 420);
    const auto statusText = [&] { return page.findChild<QLabel*>(QStringLiteral("watchFolderStatus"))->text(); };
    const struct {
        const char* how;
        std::function<void()> makeAgain;
    } returns[] = {
        {"made again", [&] { ASSERT_TRUE(QDir().mkdir(inbox)); }},
        {"revealed", [&] { lateLooker.revealFolder(); }},
    };
    // Started after the page is built, so the page follows every change from here on.
    lateLooker.startWatching();
    ASSERT_EQ(statusText(), QStringLiteral("Watching inbox"));
    for (const auto& r : returns) {
        SCOPED_TRACE(r.how);
        // Each pass deletes the folder again; the second pass starts from the folder that the
        // first pass brought back.
        ASSERT_TRUE(QDir(inbox).removeRecursively());
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return statusText() == QStringLiteral("Unable to read watch folder"); }));
        r.makeAgain();
        // Well before the next look.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return statusText() == QStringLiteral("Watching inbox"); }, 30s))
            << statusText().toStdString();
        EXPECT_EQ(page.findChild<SymbolView*>(QStringLiteral("watchingDot"))->accessibleName(), QStringLiteral("Watching"));
        screenshot(page, QStringLiteral("watch-folder-back-") + QString::fromLatin1(r.how).replace(QLatin1Char(' '), QLatin1Char('-')));
        // And it is really watched: a file dropped there is transcribed.
        QFile file(inbox + QStringLiteral("/take.wav"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The two passes write contents of different sizes (10 and 8 bytes), so the second
        // take.wav has a new fingerprint even though the path is the same.
        file.write(r.how);
        file.close();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !completions.isEmpty(); }));
        completions.takeFirst()(true);
    }
    lateLooker.stopWatching(true);
}

// The folder dialog opens at the watch folder; before that folder exists, at the home folder
// (a dialog given a missing folder would open wherever the application was started).
TEST_F(WatchFolderPage, ChooseFolderOpensAtTheWatchFolderOrElseAtHome) {
    const struct {
        QString watchFolder;
        QString opensAt;
    } cases[] = {
        {folder.filePath(QStringLiteral("not made yet")), QDir::homePath()},
        {folder.path(), folder.path()},
    };
    for (const auto& c : cases) {
        manager.useFolder(c.watchFolder);
        QString openedAt;
        // The timer keeps firing every 20 ms while the modal dialog runs its own event loop, so it
        // is the timer that finds and rejects the dialog.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            // activeModalWidget is not a file dialog until the dialog is up, so earlier ticks do
            // nothing.
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                openedAt = dialog->directory().absolutePath();
                dialog->reject();
            }
        });
        answer.start(20);
        // click() returns only after the dialog has been rejected, so openedAt is set by the next
        // line.
        button(QStringLiteral("Choose Folder…"))->click();  // the real dialog, answered by the timer
        EXPECT_EQ(openedAt, c.opensAt) << c.watchFolder.toStdString();
        // Rejecting the dialog leaves the selected folder unchanged.
        EXPECT_EQ(manager.watchURL(), c.watchFolder) << "cancelled: nothing changes";
    }
}

}  // namespace
