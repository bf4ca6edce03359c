/*
 * Drives the audio and vocabulary preferences page end to end through the PagesTest fixture. It
 * covers the microphone meter's start and stop against a sound server, the menu's reaction to an
 * unplugged device, and the vocabulary editor's saving, importing and exporting. SetUp collects
 * log lines and replaces the file chooser with one that returns openPath or savePath; an empty
 * path means a cancelled panel. TearDown stops the shared recorder's monitoring and resets both
 * process-wide hooks before the base teardown.
 */
#include "PagesFixture.h"
#include "PulseTestSupport.h"

#include "capture/AudioRecorder.h"
#include "platform/Log.h"
#include "ui/preferences/AudioInputLevelMeter.h"
#include "ui/preferences/MicrophoneSection.h"
#include "ui/preferences/VocabularySection.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Collects every menu item's text so that waits can check whether a device has appeared or gone.
QStringList menuRows(QComboBox* menu) {
    QStringList rows;
    for (int i = 0; i < menu->count(); ++i) rows.append(menu->itemText(i));
    return rows;
}

class AudioVocabularyPage : public PagesTest {
protected:
    void SetUp() override {
        PagesTest::SetUp();
        Log::setSinkForTesting([this](const QString& line) { logLines.append(line); });
        VocabularySection::setFileChooserForTesting([this](bool save) { return save ? savePath : openPath; });
    }
    void TearDown() override {
        // Stops monitoring first, so a test that fails midway doesn't leave the shared recorder
        // running into the next one.
        AudioRecorder::shared().stopMonitoring();
        VocabularySection::setFileChooserForTesting({});
        Log::setSinkForTesting(nullptr);
        PagesTest::TearDown();
    }
    // A missing key reads as an empty list.
    QStringList stored() const { return store.stringArray(QStringLiteral("CustomVocabulary")).value_or(QStringList()); }
    // Writes the bytes into the temporary folder and returns the path, ready to assign to
    // openPath.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    QString openPath;
    QString savePath;
    QStringList logLines;
};

TEST_F(AudioVocabularyPage, MeterRunsOnlyWhileThePageIsShown) {
    // Tests that need the sound server skip when PULSE_SERVER isn't available.
    if (!TestEnvironment::hasService("PULSE_SERVER")) GTEST_SKIP() << "needs the harness's sound server";
    PulseTestSupport::PrivateMicrophone microphone(QStringLiteral("prefsmeter"), QStringLiteral("PrefsMeterMic"));
    PreferencesView& v = showView(1);
    auto* section = find<MicrophoneSection>();
    ASSERT_NE(section, nullptr);
    AudioRecorder& recorder = AudioRecorder::shared();
    EXPECT_EQ(section->meterButton()->text(), QStringLiteral("Start Meter"));
    EXPECT_EQ(section->meterStateLabel()->text(), QStringLiteral("Meter Off"));
    EXPECT_EQ(section->verdictLabel()->text(), QStringLiteral("Too Quiet"));
    EXPECT_FALSE(recorder.isMonitoring()) << "opening the page never starts the meter";

    // Choose the private microphone from the menu, as the user would.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return menuRows(section->microphoneMenu()).contains(microphone.description); }));
    const int row = section->microphoneMenu()->findText(microphone.description);
    section->microphoneMenu()->setCurrentIndex(row);
    // setCurrentIndex doesn't emit activated, so the test emits it itself. The store check right
    // after shows that the choice is saved.
    emit section->microphoneMenu()->activated(row);
    EXPECT_EQ(store.string(QStringLiteral("SelectedMicrophoneID")), microphone.sourceName);

    section->meterButton()->click();
    // The button already reads Stop while the start is pending, before monitoring has begun.
    EXPECT_EQ(section->meterButton()->text(), QStringLiteral("Stop Meter")) << "starting";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder.isMonitoring(); }));
    EXPECT_EQ(section->meterStateLabel()->text(), QStringLiteral("Meter On"));
    EXPECT_TRUE(section->meter()->isActive());
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return section->statusLabel()->text() == QStringLiteral("Listening to ") + microphone.description; }));

    // Leaving the page stops the meter; coming back shows it off.
    v.selectPage(2);
    // Switching to another page ends monitoring and also clears the view's meter request.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !recorder.isMonitoring(); }));
    EXPECT_FALSE(v.microphoneMeterRequested());
    v.selectPage(1);
    // Lets the page refresh its labels after it is shown again.
    QCoreApplication::processEvents();
    EXPECT_EQ(section->meterButton()->text(), QStringLiteral("Start Meter"));
    EXPECT_EQ(section->meterStateLabel()->text(), QStringLiteral("Meter Off"));
    EXPECT_FALSE(section->meter()->isActive());

    // Two quick presses leave it off.
    section->meterButton()->click();
    section->meterButton()->click();
    // The second press comes while the first start is still pending. Once that start's queued work
    // has run, monitoring must still be off.
    ASSERT_TRUE(TestEnvironment::waitForPostedWork());  // what the start left for the main queue has run
    EXPECT_FALSE(recorder.isMonitoring());
    EXPECT_EQ(section->meterButton()->text(), QStringLiteral("Start Meter"));
}

TEST_F(AudioVocabularyPage, MicrophoneUnpluggedWhileThePageIsOpenLeavesTheList) {
    if (!TestEnvironment::hasService("PULSE_SERVER")) GTEST_SKIP() << "needs the harness's sound server";
    PulseTestSupport::PrivateMicrophone microphone(QStringLiteral("prefsunplug"), QStringLiteral("PrefsUnplugMic"));
    // Stored before the page opens, so that the menu selects the device on its first load.
    store.set(QStringLiteral("SelectedMicrophoneID"), microphone.sourceName);
    showView(1);
    auto* section = find<MicrophoneSection>();
    QComboBox* menu = section->microphoneMenu();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return menuRows(menu).contains(microphone.description); }));
    EXPECT_EQ(menu->itemText(0), QStringLiteral("System Default Microphone"));
    EXPECT_EQ(menu->currentText(), microphone.description);

    microphone.unplugMicrophone();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !menuRows(menu).contains(microphone.description); }));
    EXPECT_EQ(menu->currentIndex(), -1) << "the stored microphone is no longer listed: no row is marked";
    EXPECT_EQ(store.string(QStringLiteral("SelectedMicrophoneID")), microphone.sourceName) << "and it stays stored";
}

TEST_F(AudioVocabularyPage, VocabularyIsSavedAsTypedAndMergedOnImport) {
    store.set(QStringLiteral("CustomVocabulary"), QStringList{QStringLiteral("zeta"), QStringLiteral("Alpha")});
    PreferencesView& v = showView(1);
    auto* section = find<VocabularySection>();
    ASSERT_NE(section, nullptr);
    // The editor shows the stored terms one per line, in stored order and not sorted.
    EXPECT_EQ(section->editor()->toPlainText(), QStringLiteral("zeta\nAlpha"));

    section->editor()->setPlainText(QStringLiteral("alpha\n\n  beta  \nalpha"));
    // Each edit saves at once. Terms are trimmed and blanks dropped, but repeats stay, while the
    // editor keeps the raw text.
    EXPECT_EQ(stored(), (QStringList{"alpha", "beta", "alpha"}));
    EXPECT_EQ(section->editor()->toPlainText(), QStringLiteral("alpha\n\n  beta  \nalpha")) << "the text stays as typed";

    // A file with a byte-order mark and CRLF lines.
    openPath = writeFile(QStringLiteral("in.csv"), QByteArray("\xEF\xBB\xBF" "Gamma, \"q\" \r\nbeta,,\r\n"));
    section->importButton()->click();
    const QStringList merged{"\"q\"", "Gamma", "alpha", "beta"};
    EXPECT_EQ(stored(), merged);
    EXPECT_EQ(section->editor()->toPlainText(), merged.join(QLatin1Char('\n')));
    // The view's vocabInput mirrors the editor text after an import.
    EXPECT_EQ(v.vocabInput(), merged.join(QLatin1Char('\n')));

    // Not UTF-8, or cut inside a character: nothing changes, one line on standard output.
    for (const QByteArray& bad : {QByteArray("K\xf6ln"), QByteArray("caf\xE9")}) {
        openPath = writeFile(QStringLiteral("bad.csv"), bad);
        const qsizetype before = logLines.size();
        section->importButton()->click();
        EXPECT_EQ(stored(), merged) << bad.toHex().toStdString();
        EXPECT_EQ(section->editor()->toPlainText(), merged.join(QLatin1Char('\n')));
        // Each failed read adds exactly one log line and leaves both the list and the editor as
        // they were.
        ASSERT_EQ(logLines.size(), before + 1) << bad.toHex().toStdString();
        EXPECT_TRUE(logLines.last().startsWith(QStringLiteral("Failed to read CSV: ")));
    }

    // A cancelled panel does nothing.
    openPath.clear();
    section->importButton()->click();
    EXPECT_EQ(stored(), merged);

    savePath = dir.filePath(QStringLiteral("out.csv"));
    section->exportButton()->click();
    QFile out(savePath);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // The stored list is exported as one comma-joined line, and the quotes in "q" are written as
    // they are.
    EXPECT_EQ(out.readAll(), QByteArray("\"q\",Gamma,alpha,beta"));
    savePath = dir.filePath(QStringLiteral("missing/folder/out.csv"));
    section->exportButton()->click();
    EXPECT_TRUE(logLines.last().startsWith(QStringLiteral("Failed to write CSV: ")));
    EXPECT_EQ(stored(), merged) << "a failed export leaves the list alone";

    // The hint follows the engine chosen elsewhere.
    store.set(QStringLiteral("TranscriptionEngine"), 4);
    EXPECT_EQ(section->hintLabel()->text(),
              QStringLiteral("Local Whisper uses these as private, on-device spelling and context hints."));
    store.set(QStringLiteral("TranscriptionEngine"), 7);
    EXPECT_TRUE(section->hintLabel()->text().startsWith(QStringLiteral("Add difficult names")));
}

}  // namespace
