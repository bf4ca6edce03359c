// Pictures of the General and Providers pages in light and dark, for a person to look at:
// runs only when VELLICOR_SCREENSHOT_DIR names a folder. Also checks that no label of the
// page is cut off at the window's default width.
#include "credentials/CredentialStore.h"
#include "fakes/MemorySecretStore.h"
#include "platform/OwnerAuthenticator.h"
#include "providers/ProviderCapabilities.h"
#include "settings/AppDefaults.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/controls/Appearance.h"
#include "ui/credentials/LockedCredentialEditor.h"
#include "ui/preferences/GeneralProvidersPage.h"
#include "ui/preferences/PreferencesView.h"
#include "ui/preferences/PreferencesWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// Reports that it can always evaluate and calls the completion at once, on the caller's thread,
// with no failure, so unlocking the key editor never waits on a prompt.
class AcceptingAuthenticator : public OwnerAuthenticator {
public:
    std::optional<Failure> cannotEvaluateReason() const override { return std::nullopt; }
    void evaluate(const QString&, QWidget*, Completion completion) override { completion(std::nullopt); }
};

class PageScreenshotsTest : public ::testing::Test {
protected:
    // The shared cache, store and authenticator are swapped in before any page exists. Saving an
    // OpenAI key first gives the providers page a saved key to read back, and the test stops
    // unless save returns a value that converts to false.
    void SetUp() override {
        registerAppDefaults();
        EngineReadinessCache::setSharedForTesting(&readiness);
        CredentialStore::setSharedForTesting(&credentials);
        ASSERT_FALSE(credentials.save(QStringLiteral("sk-screenshot-key-0000001"), APICredentialProvider::openAI));
        OwnerAuthenticator::setSharedForTesting(&authenticator);
        Appearance::install();
    }
    // Undoes SetUp in reverse: background work is joined before the shared objects are removed,
    // and readiness lookups must end before the cache member is unhooked and later destroyed.
    void TearDown() override {
        TestEnvironment::joinBackgroundWork();
        OwnerAuthenticator::setSharedForTesting(nullptr);
        CredentialStore::setSharedForTesting(nullptr);
        TestEnvironment::waitUntil([&] { return !readiness.isLookingUp(); });
        EngineReadinessCache::setSharedForTesting(nullptr);
    }

    ScopedStandardDefaults defaults;
    // The first function answers false at once for any provider; the other two always return true.
    EngineReadinessCache readiness{{[](APICredentialProvider, std::function<void(bool)> answer) { answer(false); },
                                    [] { return true; },
                                    [](const QLocale&) { return true; }}};
    MemorySecretStore secrets;
    // Declared after secrets, so the memory store it is given is built first and destroyed last.
    CredentialStore credentials{&secrets};
    AcceptingAuthenticator authenticator;
};

TEST_F(PageScreenshotsTest, PagesInLightAndDarkWithNoLabelCutOff) {
    const QString folder = qEnvironmentVariable("VELLICOR_SCREENSHOT_DIR");
    PreferencesView view;
    // Gives the languages list text to show; that label is skipped in the cut-off check below.
    view.setSelectedLanguages({QStringLiteral("Urdu"), QStringLiteral("French"), QStringLiteral("Chinese")});
    GeneralProvidersPage page(view);
    // The detail column's width in a window of the default size.
    const int width = PreferencesWindowController::kExpandedWidth - 205 - 16;
    // Entries that give only page, engine and name take hotkey 3 and result mode 0 from the member
    // defaults.
    const struct {
        int page;
        qint64 engine;
        const char* name;
        qint64 hotkey = 3;
        qint64 resultMode = 0;
    } shots[] = {{0, 1, "general"},
                 // The Menu key's warning in each result mode, and a held key's explanation.
                 {0, 1, "general-menu-final", 4, 0},
                 {0, 1, "general-menu-dontpaste", 4, 1},
                 {0, 1, "general-menu-preview", 4, 2},
                 {0, 1, "general-alt-preview", 5, 2},
                 {9, 0, "providers-gemini"},
                 {9, 2, "providers-meta"},
                 {9, 3, "providers-openai"},
                 {9, 4, "providers-localwhisper"}};
    // Mode 1 is saved as light and 2 as dark, as the file name below shows; every shot runs once
    // in each mode.
    for (const qint64 mode : {1, 2}) {
        defaults.store.set(QStringLiteral("AppearanceMode"), mode);
        for (const auto& shot : shots) {
            // All four settings are written before rebuild, which is what reads them into the
            // page.
            defaults.store.set(QStringLiteral("TranscriptionEngine"), shot.engine);
            defaults.store.set(QStringLiteral("SelectedShortcutIndex"), shot.hotkey);
            defaults.store.set(QStringLiteral("LiveResultMode"), shot.resultMode);
            defaults.store.set(QStringLiteral("SelectedPreferencesPage"), shot.page);
            page.rebuild();
            page.show();
            // What the page reads in the background (the saved key's mask, readiness) has come.
            ASSERT_TRUE(TestEnvironment::waitForBackgroundWork());
            // Only the providers-openai shot uses engine 3; the accepting authenticator lets
            // unlock finish, and saving the draft produces the status line to be captured.
            if (shot.engine == 3) {  // the key editor unlocked, with a status line
                auto* editor = page.section(QStringLiteral("openAIKey"))->findChild<LockedCredentialEditor*>();
                editor->model().unlock();
                ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor->model().isUnlocked(); }));
                editor->model().saveDraft();
                ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor->model().statusMessage().has_value(); }));
            }
            // QWidget::heightForWidth returns -1 for widgets without height-for-width, in which
            // case the size hint's height is used.
            page.resize(width, page.heightForWidth(width) > 0 ? page.heightForWidth(width) : page.sizeHint().height());
            QCoreApplication::processEvents();  // the layout follows in posted events
            // Wrapping, hidden and empty labels cannot be cut off this way; the others must fit
            // within one pixel, so a hint of 121 passes a width of 120 but 122 fails.
            for (QLabel* label : page.findChildren<QLabel*>()) {
                if (!label->isVisible() || label->wordWrap() || label->text().isEmpty()) continue;
                if (label->objectName() == QStringLiteral("languagesList")) continue;  // elided on purpose
                EXPECT_LE(label->sizeHint().width(), label->width() + 1)
                    << shot.name << ": " << label->text().toStdString();
            }
            // Checks run on every pass, but files are written only with a folder; mkpath creates
            // missing parents, giving files such as general-menu-final-dark.png.
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                page.grab().save(QDir(folder).filePath(
                    QStringLiteral("%1-%2.png").arg(QString::fromLatin1(shot.name), mode == 1 ? "light" : "dark")));
            }
        }
    }
}

}  // namespace
