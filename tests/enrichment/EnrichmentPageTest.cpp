// The AI Enrichment page: its texts for every choice, the controls the keys allow, the
// confirmation before enrichment is switched on, and the page links.
#include "fakes/MemorySecretStore.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"

#include "credentials/CredentialStore.h"
#include "platform/NotificationCenter.h"
#include "providers/ProviderCapabilities.h"
#include "ui/controls/IconTextLabel.h"
#include "ui/preferences/EnrichmentPreferencesView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {
using Page = EnrichmentPreferencesView;
using PreferencesStyle::NamedColor;

// Embedded verbatim in the expected warning for choice 0 below.
const QString kAutomaticPrice = QStringLiteral(
    "Automatic uses Gemini or OpenAI. A short enrichment is usually a fraction of one cent; its estimated charge "
    "appears in Log.");

// Checks the static text functions without building a widget. Judging by the expectations, each
// Inputs value reads as choice, engine id, Gemini key present, OpenAI key present. Choice 9
// resolves like an automatic choice. Choice 2 without an OpenAI key is unavailable even though a
// Gemini key exists. Engine 42, which has no option, falls back to the generic wording for the
// speech engine.
TEST(EnrichmentPageTexts, FollowTheChoiceTheKeysAndTheEngine) {
    // Engine titles come from the option table rather than from literals, so renaming an engine
    // does not break the expected readiness sentences.
    const QString apple = TranscriptionEngineOption::find(1)->title;
    const QString gemini = TranscriptionEngineOption::find(0)->title;
    const struct {
        Page::Inputs in;
        bool available;
        QString description;
        QString readiness;
    } cases[] = {
        {{0, 1, false, false}, false, "an enrichment provider",
         "Enrichment is unavailable with this selection. Connect the required Gemini or OpenAI API key in Providers."},
        {{0, 1, true, true}, true, "Gemini or OpenAI, with automatic failover",
         "Ready: after " + apple + " finishes, transcript text will be analyzed by Gemini or OpenAI, with automatic failover."},
        {{0, 0, false, true}, true, "OpenAI", "Ready: after " + gemini + " finishes, transcript text will be analyzed by OpenAI."},
        {{9, 0, true, false}, true, "Gemini", "Ready: after " + gemini + " finishes, transcript text will be analyzed by Gemini."},
        {{2, 1, true, false}, false, "OpenAI",
         "Enrichment is unavailable with this selection. Connect the required Gemini or OpenAI API key in Providers."},
        {{1, 42, true, false}, true, "Gemini",
         "Ready: after the selected speech engine finishes, transcript text will be analyzed by Gemini."},
    };
    // The description is streamed into an availability failure so that a broken case can be told
    // apart from the others.
    for (const auto& c : cases) {
        EXPECT_EQ(Page::isEnrichmentAvailable(c.in), c.available) << c.description.toStdString();
        EXPECT_EQ(Page::enrichmentProviderDescription(c.in), c.description);
        EXPECT_EQ(Page::enrichmentReadinessText(c.in), c.readiness);
    }

    // Engine 4 with choice 1 and a Gemini key gives the EXTRA PAID REQUEST form naming the engine.
    // Engine 3 with choice 2 and only an OpenAI key gives the plainer separate-request form with
    // the OpenAI estimate.
    EXPECT_EQ(Page::enrichmentChargeNote({1, 4, true, false}),
              "EXTRA PAID REQUEST: " + TranscriptionEngineOption::find(4)->title +
                  " transcription is free, but each enrichment sends the finished text to Gemini and may add a charge. "
                  "Gemini 3.8 Flash list estimate: $0.75/M input tokens and $3.75/M output tokens through December 2026.");
    EXPECT_EQ(Page::enrichmentChargeNote({2, 3, false, true}),
              "Enrichment is a separate text request and may add a charge beyond the transcription cost. GPT-5 mini list "
              "estimate: $0.25/M input tokens and $2.00/M output tokens.");
    // The tone depends only on the engine id: ids 1 and 4 are red and id 5 is orange.
    EXPECT_EQ(Page::chargeNoteTone(1), NamedColor::Red);
    EXPECT_EQ(Page::chargeNoteTone(4), NamedColor::Red);
    EXPECT_EQ(Page::chargeNoteTone(5), NamedColor::Orange);
    EXPECT_EQ(Page::enableWarningMessage(0),
              "Each completed transcription will trigger a separate Gemini or OpenAI request that may cost money. " +
                  kAutomaticPrice + " Only the finished transcript text is sent; audio is not sent for enrichment.");
}

// Each test gets a fresh page over an in-memory secret store and scoped default settings, so
// stored keys and choices do not carry over between tests.
class EnrichmentPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared credential store is swapped in before the page is built, because the page
        // reads keys through it when it refreshes.
        CredentialStore::setSharedForTesting(&credentials);
        page = std::make_unique<Page>();
        page->resize(640, 900);
        // Blocks until the first refresh, so every test starts with the page reflecting the empty
        // key store.
        showAndRefresh();
    }
    void TearDown() override {
        // The page is destroyed before the shared store is cleared, so the page never outlives the
        // store it was built against.
        page.reset();
        CredentialStore::setSharedForTesting(nullptr);
    }
    void showAndRefresh() {
        // The spy is attached before acting, so a refresh emitted synchronously during show() or
        // refreshProviderConnections() is still counted.
        QSignalSpy refreshed(page.get(), &Page::providerConnectionsRefreshed);
        // The first call shows the page, which starts its own refresh. Later calls request a
        // refresh directly, because the page is already visible.
        if (page->isVisible()) page->refreshProviderConnections();
        else page->show();
        // An ASSERT inside a helper only returns from the helper. gtest still records the failure,
        // but the calling test keeps running.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return refreshed.count() > 0; }));
    }
    void saveKey(APICredentialProvider provider, const QString& key) {
        QSignalSpy refreshed(page.get(), &Page::providerConnectionsRefreshed);
        // An empty key deletes the entry instead of saving an empty string. Either way the helper
        // waits for the refresh that the credential change triggers on the page.
        if (key.isEmpty()) credentials.deleteKey(provider);
        else credentials.save(key, provider);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return refreshed.count() > 0; }));
    }
    // Looks up a widget by object name. A missing widget is recorded with its name, but the null
    // pointer is still returned to the caller.
    template <typename T>
    T* find(const char* name) const {
        T* widget = page->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QStandardItem* providerRow(int row) const {
        // The cast relies on the picker's model being a QStandardItemModel, which lets tests read
        // each row's enabled flag and text.
        return static_cast<QStandardItemModel*>(find<QComboBox>("EnrichmentProviderPicker")->model())->item(row);
    }

    // Declared first, so the scoped settings exist before the credential store is built and are
    // restored only after the store is destroyed.
    ScopedStandardDefaults defaults;
    MemorySecretStore secrets;
    // Must stay declared after secrets, because members are initialised in declaration order and
    // this one takes the address of secrets.
    CredentialStore credentials{&secrets};
    std::unique_ptr<Page> page;
};

TEST_F(EnrichmentPageTest, WithoutKeysEverythingIsDisabledAndTheProvidersLinkShows) {
    EXPECT_FALSE(find<QCheckBox>("EnrichmentEnabledToggle")->isEnabled());
    EXPECT_FALSE(find<QWidget>("EnrichmentSectionToggles")->isEnabled());
    EXPECT_FALSE(find<QComboBox>("EnrichmentProviderPicker")->isEnabled());
    auto* readiness = find<IconTextLabel>("EnrichmentReadiness");
    EXPECT_EQ(readiness->tone(), NamedColor::Orange);
    EXPECT_EQ(readiness->symbol(), "exclamationmark.triangle.fill");
    EXPECT_TRUE(find<QPushButton>("OpenProvidersButton")->isVisible());
    EXPECT_FALSE(find<QWidget>("EnrichmentChargePanel")->isVisible());

    QObject observer;
    QStringList posted;
    // An empty name subscribes to any notification, so the exact list checked below also shows
    // that the two buttons post nothing else.
    NotificationCenter::defaultCenter().addObserver(QString(), &observer, [&](const Notification& n) { posted << n.name; });
    QTest::mouseClick(find<QPushButton>("OpenProvidersButton"), Qt::LeftButton);
    // The results link opens the Log preferences, matching the price text's pointer to Log.
    QTest::mouseClick(find<QPushButton>("OpenEnrichmentResultsButton"), Qt::LeftButton);
    EXPECT_EQ(posted, QStringList({"OpenProviderPreferences", "OpenLogPreferences"}));
}

TEST_F(EnrichmentPageTest, AChosenProviderWithoutItsKeyStaysSelectedAndUnavailable) {
    // The choice is written before the key is saved, so the refresh triggered by saveKey reads
    // choice 2 while only a Gemini key exists.
    defaults.store.set(QStringLiteral("EnrichmentProvider"), 2);
    saveKey(APICredentialProvider::gemini, QStringLiteral("AIza-page"));
    auto* picker = find<QComboBox>("EnrichmentProviderPicker");
    EXPECT_TRUE(picker->isEnabled());
    // The picker keeps showing the stored choice even though its row is disabled, and its label
    // says that the key is missing.
    EXPECT_EQ(picker->currentIndex(), 2);
    EXPECT_EQ(picker->currentText(), QStringLiteral("OpenAI — API key required"));
    EXPECT_FALSE(providerRow(2)->isEnabled());
    EXPECT_TRUE(providerRow(0)->isEnabled());
    EXPECT_EQ(providerRow(1)->text(), QStringLiteral("Gemini — Connected"));
    EXPECT_FALSE(find<QCheckBox>("EnrichmentEnabledToggle")->isEnabled());
    // A refresh must not rewrite the setting to a provider that is connected.
    EXPECT_EQ(defaults.store.integer(QStringLiteral("EnrichmentProvider")), 2) << "the page never changes the choice";

    // activated is emitted directly to mimic a user's pick; setCurrentIndex would not emit it.
    picker->activated(1);  // the user picks Gemini
    // Compared as a qint64 variant, so the page must store the raw id as a 64-bit integer.
    EXPECT_EQ(defaults.store.object(QStringLiteral("EnrichmentProvider")), QVariant(qint64(1)));
    // A Gemini key exists, so the readiness line turns green as soon as Gemini is chosen.
    EXPECT_EQ(find<IconTextLabel>("EnrichmentReadiness")->tone(), NamedColor::Green);
}

TEST_F(EnrichmentPageTest, SwitchingOnNeedsTheConfirmationAndOffDoesNot) {
    saveKey(APICredentialProvider::openAI, QStringLiteral("sk-page"));
    auto* toggle = find<QCheckBox>("EnrichmentEnabledToggle");
    ASSERT_TRUE(toggle->isEnabled());

    // The first click only opens the alert. The shown state stays off until the user confirms.
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_NE(page->enableWarning(), nullptr);
    EXPECT_FALSE(toggle->isChecked()) << "shown value stays the stored one while the alert is up";
    EXPECT_EQ(page->enableWarning()->windowTitle(), QStringLiteral("Enable Paid AI Enrichment?"));
    EXPECT_EQ(page->enableWarning()->text(), Page::enableWarningMessage(0));
    // Cancelling leaves both the setting and the checkbox off.
    page->enableWarning()->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    EXPECT_FALSE(defaults.store.boolValue(QStringLiteral("EnrichmentEnabled")));
    EXPECT_FALSE(toggle->isChecked());

    QTest::mouseClick(toggle, Qt::LeftButton);
    // Waits for the alert instead of asserting at once, so it may appear on a later turn of the
    // event loop.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return page->enableWarning() != nullptr; }));
    // Confirming writes the setting, checks the box and enables the section toggles together.
    page->enableWarning()->findChild<QPushButton*>(QStringLiteral("EnableEnrichmentButton"))->click();
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("EnrichmentEnabled")));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(find<QWidget>("EnrichmentSectionToggles")->isEnabled());

    // Switching off takes effect immediately, with no alert.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(defaults.store.boolValue(QStringLiteral("EnrichmentEnabled")));
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(EnrichmentPageTest, ChargePanelNamesTheFreeEngineInRed) {
    // Engine 1, a stored enabled flag and a Gemini key together make the charge panel visible with
    // the red extra-request wording.
    defaults.store.set(QStringLiteral("TranscriptionEngine"), 1);
    defaults.store.set(QStringLiteral("EnrichmentEnabled"), true);
    saveKey(APICredentialProvider::gemini, QStringLiteral("AIza-charge"));
    EXPECT_TRUE(find<QWidget>("EnrichmentChargePanel")->isVisible());
    auto* note = find<IconTextLabel>("EnrichmentChargeNote");
    EXPECT_TRUE(note->text().startsWith("EXTRA PAID REQUEST: " + TranscriptionEngineOption::find(1)->title));
    EXPECT_EQ(note->tone(), NamedColor::Red);
    // Changing only the engine setting, with no key change or explicit refresh, retones the note;
    // engine 0 gives orange.
    defaults.store.set(QStringLiteral("TranscriptionEngine"), 0);
    EXPECT_EQ(note->tone(), NamedColor::Orange);
}

// Losing the last key disables the switch but does not uncheck it or clear the stored flag, so the
// setting survives until a key returns. The charge panel is hidden meanwhile.
TEST_F(EnrichmentPageTest, RemovingTheLastKeyLeavesTheSwitchOnButDisabled) {
    saveKey(APICredentialProvider::gemini, QStringLiteral("AIza-last"));
    defaults.store.set(QStringLiteral("EnrichmentEnabled"), true);
    auto* toggle = find<QCheckBox>("EnrichmentEnabledToggle");
    EXPECT_TRUE(toggle->isEnabled());
    // An empty key makes saveKey delete the Gemini entry.
    saveKey(APICredentialProvider::gemini, QString());
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("EnrichmentEnabled")));
    EXPECT_FALSE(find<QWidget>("EnrichmentChargePanel")->isVisible());
}

TEST_F(EnrichmentPageTest, SectionTogglesWriteTheirSettings) {
    saveKey(APICredentialProvider::gemini, QStringLiteral("AIza-sections"));
    defaults.store.set(QStringLiteral("EnrichmentEnabled"), true);
    auto* keyPoints = find<QCheckBox>("EnrichmentSection.keyPoints");
    EXPECT_EQ(find<QCheckBox>("EnrichmentSection.summary")->text(), QStringLiteral("Summary"));
    // Under the scoped defaults, key points start unchecked.
    EXPECT_FALSE(keyPoints->isChecked());
    // click() writes the matching EnrichmentType.* setting.
    keyPoints->click();
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("EnrichmentType.keyPoints")));
    // The binding also works the other way: a change in settings updates the checkbox.
    defaults.store.set(QStringLiteral("EnrichmentType.summary"), false);
    EXPECT_FALSE(find<QCheckBox>("EnrichmentSection.summary")->isChecked());
}

}  // namespace
